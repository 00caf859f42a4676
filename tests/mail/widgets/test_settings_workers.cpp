// The mail settings workers: their texts, their single finished from their own thread, the
// scan activations against the private Dovecot, and the errors of the services they call.
#include "account_entries.h"
#include "../connectors/token_file_tampering.h"
#include "dovecot_server.h"
#include "foundation/mail_secrets_store.h"
#include "foundation/zorva_storage_runtime.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "mail/connectors/microsoft/mail_microsoft_account_service.h"
#include "mail/lifecycle/mail_account_lifecycle.h"
#include "mail/widgets/settings_styles.h"
#include "mail/widgets/settings_workers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTest>
#include <QThread>

#include <boost/json.hpp>

#include <atomic>
#include <stdexcept>

using namespace mail_accounts_settings_ui;
namespace lifecycle = mail_account_lifecycle;
namespace registry = mail_accounts_registry;
using test_support::DovecotServer;

namespace {

// Asks the storage layer for the path it writes to, so that the tests delete and damage the very
// file the registry uses.
QString registry_path() {
  return zorva_storage_runtime::write_path_for_managed_file(registry::REGISTRY_FILE_NAME);
}

// Runs one worker the way the owners do and records where its finished was emitted and received.
struct WorkerRun {
  // Counted and not just flagged, because the tests must see a second finished if a worker emits
  // one.
  int finished_count = 0;
  QThread* emitted_on = nullptr;
  QThread* received_on = nullptr;
  QList<QVariant> arguments;
};

// Starts the worker, turns the event loop until its result has arrived and its thread has left the
// slots, then returns the record. `arguments` holds the values of the signal in order, whatever
// their number and types, so one helper serves workers with different signals.
template <typename Worker>
WorkerRun run_worker(Worker* worker) {
  QObject owner;
  zorva_qt_managed_task::ManagedTaskSlots slots;
  // Shared by the two handlers, so the record stays alive as long as either of them exists, even
  // if the wait below runs out.
  auto run = std::make_shared<WorkerRun>();
  // A direct connection runs in the thread that emits, which is what has to be recorded; a queued
  // one would give the receiver's. It is made before the start, or a quick worker could finish
  // unseen.
  QObject::connect(worker, &Worker::finished, worker, [run] { run->emitted_on = QThread::currentThread(); },
                   Qt::DirectConnection);
  start_settings_worker(QStringLiteral("settings_test"), &owner, slots, worker, [run](auto... values) {
    // Runs for each delivery. The fold expression after it appends the values one by one, from
    // left to right.
    ++run->finished_count;
    run->received_on = QThread::currentThread();
    (run->arguments.append(QVariant::fromValue(values)), ...);
  });
  // Both conditions are needed: the result can arrive while the thread is still ending. After 30
  // seconds a warning is given, and finished_count is still 0 if no result came.
  if (!QTest::qWaitFor([&] { return run->finished_count > 0 && slots.thread.isNull(); }, 30000))
    qWarning("worker did not end");
  QCoreApplication::processEvents();  // a second finished, queued before the thread ended
  return *run;
}

// A store whose every call throws.
class BrokenStore final : public mail_secrets_store::MailSecretsStore {
 protected:
  void write_password(const QString&, const QString&, const QString&) override { throw std::runtime_error("panne"); }
  // Throws where an absent password would give an empty optional. The two cases must remain
  // distinct, since an absent password has a text of its own in the activations.
  std::optional<QString> read_password(const QString&, const QString&) override { throw std::runtime_error("panne"); }
  bool remove_password(const QString&, const QString&) override { throw std::runtime_error("panne"); }
};

}  // namespace

// The workers run on real threads. Some tests go through to the Dovecot server; others replace a
// service function in a copy of services_ to fix the answer. The server and the store live for the
// whole run, while the registry file is deleted before each test.
class TestSettingsWorkers : public QObject {
  Q_OBJECT

  DovecotServer dovecot_;
  // Not emptied between tests, so a test that needs an account without a password must delete it
  // itself.
  mail_secrets_store::InMemoryMailSecretsStore store_;
  // Filled once in initTestCase. A test that replaces a function does so in its own copy, which
  // keeps the others on the real services.
  MailSettingsServices services_;

  // A registered IMAP account on Dovecot, its scan status set to `status`.
  QString register_dovecot_account(const QString& password, const QString& status) {
    // Goes through the real registration, which puts the entry in the registry and the password in
    // store_. The password is not tried on the server here; the test with a wrong one depends on
    // that.
    const lifecycle::AccountOperationResult result = lifecycle::secure_register_imap_account_v0(
        {.email = QString::fromLatin1(DovecotServer::USER),
         .username = QString::fromLatin1(DovecotServer::USER),
         .imap_host = QString::fromLatin1(DovecotServer::HOST),
         .imap_port = static_cast<int>(dovecot_.tls_port()),
         .imap_ssl = true,
         .provider_preset = QStringLiteral("generic"),
         .password = password},
        lifecycle_options_of(services_));
    if (!result.ok) qWarning("registration refused: %s", qPrintable(result.code));
    const QString id = result.entry->account_id;
    // Set after the registration, so that each test starts from a status it knows and can tell
    // whether the activation changed it.
    registry::update_account_scan_status(id, status);
    return id;
  }

 private Q_SLOTS:
  // Runs once, before the first init. The server has to be up before its certificate path and
  // ports are used.
  void initTestCase() {
    QVERIFY2(dovecot_.start(), qPrintable(dovecot_.error()));
    services_.store = &store_;
    // The server's certificate comes from a private authority that the system does not know.
    // Without this, the TLS checks would refuse the connection before any login.
    services_.environment.engine.ca_certificates = QSslCertificate::fromPath(dovecot_.ca_certificate_path());
  }
  void init() { QFile::remove(registry_path()); }

  // The code is trimmed and its case ignored before the lookup: "  Identity_Mismatch " finds the
  // mismatch text and "INVALID_GRANT" the refused one.
  void gmail_reconnect_texts_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("text");
    const QString refused = QStringLiteral("Connexion Google refusée ou expirée. Réessayez la reconnexion.");
    const QString generic = QStringLiteral("Reconnexion Gmail impossible. Réessayez.");
    QTest::newRow("missing") << "credentials_missing"
                             << "Autorisation Google absente. Relancez la reconnexion Gmail.";
    QTest::newRow("mismatch, padded capitals")
        << "  Identity_Mismatch " << "Le compte Google connecté ne correspond pas au compte à reconnecter.";
    QTest::newRow("auth") << "authentication_failed" << refused;
    QTest::newRow("grant") << "INVALID_GRANT" << refused;
    // The expected text comes from the service itself, so these two rows check that the message is
    // passed on and leave its wording to the service.
    QTest::newRow("service text") << "oauth_timeout"
                                  << mail_gmail_account_service::error_message_for_code("oauth_timeout");
    QTest::newRow("service text 2") << "legacy_token_conflict"
                                    << mail_gmail_account_service::error_message_for_code("legacy_token_conflict");
    // Unknown and empty codes end in the same general sentence, so the user is never shown a raw
    // code.
    QTest::newRow("unlisted") << "boom" << generic;
    QTest::newRow("empty") << "" << generic;
    QTest::newRow("cancelled is unlisted here") << "cancelled" << generic;
  }
  void gmail_reconnect_texts() {
    QFETCH(QString, code);
    QFETCH(QString, text);
    QCOMPARE(gmail_reconnect_user_message(code), text);
  }

  // Covers three real connections: a good login, a refused one and the Bridge route. In each case
  // exactly one finished must arrive.
  void test_workers_end_once_from_their_thread() {
    const QString user = QString::fromLatin1(DovecotServer::USER);
    const QString host = QString::fromLatin1(DovecotServer::HOST);
    const WorkerRun good = run_worker(new ImapTestWorker(
        ImapConnectionConfig{host, dovecot_.tls_port(), true, user, QString::fromUtf8(DovecotServer::PASSWORD)},
        services_));
    QCOMPARE(good.finished_count, 1);
    // The signal leaves from the worker's thread but is handled in the test's own, so an owner's
    // handler may touch widgets.
    QVERIFY(good.emitted_on != QThread::currentThread());
    QCOMPARE(good.received_on, QThread::currentThread());
    QVERIFY(good.arguments.at(0).value<ImapTestResultPtr>()->success);

    // A refused login is an ordinary result with a code, delivered by the same signal as a
    // success.
    const WorkerRun wrong = run_worker(
        new ImapTestWorker(ImapConnectionConfig{host, dovecot_.tls_port(), true, user, QStringLiteral("faux")},
                           services_));
    QCOMPARE(wrong.finished_count, 1);
    const ImapTestResultPtr refused = wrong.arguments.at(0).value<ImapTestResultPtr>();
    QVERIFY(!refused->success);
    QCOMPARE(refused->error_code, QStringLiteral("authentication_failed"));

    // The Bridge path: plain connection upgraded by STARTTLS.
    const WorkerRun proton = run_worker(new ProtonTestWorker(
        {.host = host, .port = dovecot_.plain_port(), .username = user,
         .password = QString::fromUtf8(DovecotServer::PASSWORD)},
        services_));
    QCOMPARE(proton.finished_count, 1);
    QVERIFY(proton.arguments.at(0).value<ImapTestResultPtr>()->success);
  }

  void throwing_services_still_finish() {
    MailSettingsServices throwing = services_;
    // An exception that left the worker's thread would end the program. The worker has to turn it
    // into a result, and the owner still gets its single finished.
    throwing.imap_test = [](const ImapConnectionConfig&) -> ImapTestResult { throw std::runtime_error("x"); };
    throwing.proton_test = [](const ProtonTestInputs&) -> ImapTestResult { throw std::runtime_error("x"); };
    // The host is never contacted: the replaced functions throw before any connection.
    const ImapConnectionConfig config{QStringLiteral("h"), 993, true, QStringLiteral("u"), QStringLiteral("p")};
    for (const WorkerRun& run : {run_worker(new ImapTestWorker(config, throwing)),
                                 run_worker(new ProtonTestWorker({.host = "h"}, throwing))}) {
      QCOMPARE(run.finished_count, 1);
      const ImapTestResultPtr result = run.arguments.at(0).value<ImapTestResultPtr>();
      // The exception's own "x" does not reach the result; the code and its usual message take its
      // place.
      QCOMPARE(result->error_code, QStringLiteral("unknown_error"));
      QCOMPARE(result->error_message, mail_imap_account_service::error_message_for_code("unknown_error"));
    }

    BrokenStore broken;
    MailSettingsServices broken_store = services_;
    broken_store.store = &broken;
    // Not in the registry. The worker takes the account as given, and the failure comes from the
    // store.
    const auto entry = account_entries::account_of(R"({"account_id": "imap_x", "provider": "imap"})");
    const WorkerRun activation = run_worker(new ImapScanActivationWorker(entry, broken_store));
    QCOMPARE(activation.finished_count, 1);
    QCOMPARE(activation.arguments.at(0).toBool(), false);
    // The text after the prefix varies with the exception, so the prefix alone is compared.
    QVERIFY(activation.arguments.at(1).toString().startsWith(QStringLiteral("Erreur inattendue : ")));

    // An invalid registry file: the storage error's own text.
    const QString id = register_dovecot_account(QString::fromUtf8(DovecotServer::PASSWORD), "pending_activation");
    // Damaged after the registration, which needs a registry it can read and write. Truncating
    // leaves nothing of the former content.
    QFile file(registry_path());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("{ pas du json");
    file.close();
    const WorkerRun invalid =
        run_worker(new ImapScanActivationWorker(account_entries::account_of(boost::json::object{{"account_id", id.toStdString()}}), services_));
    QCOMPARE(invalid.finished_count, 1);
    QCOMPARE(invalid.arguments.at(0).toBool(), false);
    QVERIFY(!invalid.arguments.at(1).toString().isEmpty());
    // A storage error is worded for the user already, so it must arrive without the prefix given
    // to unexpected exceptions such as the broken store's above.
    QVERIFY(!invalid.arguments.at(1).toString().startsWith(QStringLiteral("Erreur inattendue")));
  }

  void activation_without_password_connects_nowhere_data() {
    QTest::addColumn<bool>("proton");
    QTest::addColumn<QString>("text");
    QTest::newRow("imap") << false << "Mot de passe absent du Trousseau sécurisé.";
    QTest::newRow("proton") << true << "Mot de passe Bridge absent du Trousseau sécurisé.";
  }
  // A listening server stands where the mail server should be. If the worker tried to connect
  // before looking for the password, the spy would count it.
  void activation_without_password_connects_nowhere() {
    QFETCH(bool, proton);
    QFETCH(QString, text);
    QTcpServer server;
    // No port is given, so the system picks a free one, which serverPort() returns further on.
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QSignalSpy connections(&server, &QTcpServer::newConnection);
    const QString id = register_dovecot_account(QString::fromUtf8(DovecotServer::PASSWORD), "pending_activation");
    // The registration has just stored a password; deleting it leaves a complete entry whose
    // password is missing.
    store_.delete_mail_password(id);
    // A copy in memory: the changed address and port go to the worker and are not written to the
    // registry.
    mail_accounts_registry::MailAccount entry = *registry::get_account_by_id(id);
    entry.imap_host = "127.0.0.1";
    entry.imap_port = server.serverPort();
    const WorkerRun run = proton ? run_worker(new ProtonScanActivationWorker(entry, services_))
                                 : run_worker(new ImapScanActivationWorker(entry, services_));
    QCOMPARE(run.arguments.at(0).toBool(), false);
    QCOMPARE(run.arguments.at(1).toString(), text);
    QCoreApplication::processEvents();  // a connection the worker made, announced to this thread
    QCOMPARE(connections.count(), 0);
    // The refusal also leaves the stored status as it was, so the account can be activated later.
    QCOMPARE(registry::get_account_by_id(id)->scan_status,
             QStringLiteral("pending_activation"));
  }

  void invalid_entries_are_refused() {
    // An id made of spaces counts as none. The two workers after it receive a default entry with
    // no id at all, and each names its own provider in the refusal.
    const WorkerRun imap = run_worker(new ImapScanActivationWorker(account_entries::account_of(boost::json::object{{"account_id", "  "}}), services_));
    QCOMPARE(imap.arguments.at(1).toString(), QStringLiteral("Compte IMAP invalide."));
    const WorkerRun gmail = run_worker(new GmailScanActivationWorker(mail_accounts_registry::MailAccount{}, services_));
    QCOMPARE(gmail.arguments.at(1).toString(), QStringLiteral("Compte Gmail invalide."));
    const WorkerRun microsoft = run_worker(new MicrosoftScanActivationWorker(mail_accounts_registry::MailAccount{}, services_));
    QCOMPARE(microsoft.arguments.at(1).toString(), QStringLiteral("Compte Microsoft invalide."));
  }

  void imap_activation_changes_only_the_scan_status() {
    const QString id = register_dovecot_account(QString::fromUtf8(DovecotServer::PASSWORD), "pending_activation");
    // The whole entry as it was before, kept for the comparison at the end.
    const mail_accounts_registry::MailAccount before = *registry::get_account_by_id(id);
    const WorkerRun run = run_worker(new ImapScanActivationWorker(before, services_));
    QCOMPARE(run.arguments.at(0).toBool(), true);
    QCOMPARE(run.arguments.at(1).toString(), QStringLiteral("Connexion vérifiée\nAnalyse IMAP disponible"));
    mail_accounts_registry::MailAccount after = *registry::get_account_by_id(id);
    QCOMPARE(after.scan_status, QStringLiteral("ready"));
    // The single expected difference is cancelled here, so the equality that follows covers the
    // remaining fields without naming them.
    after.scan_status = before.scan_status;
    QVERIFY(after == before);
  }

  void imap_activation_with_a_wrong_password_keeps_the_status() {
    // The account registers with the wrong password, and the server refuses it at the activation.
    const QString id = register_dovecot_account(QStringLiteral("faux"), "pending_activation");
    const WorkerRun run = run_worker(new ImapScanActivationWorker(*registry::get_account_by_id(id), services_));
    QCOMPARE(run.arguments.at(0).toBool(), false);
    QCOMPARE(run.arguments.at(1).toString(),
             mail_imap_account_service::error_message_for_code("authentication_failed"));
    // The status is written after a successful connection; a failed one must not mark the account
    // as ready.
    QCOMPARE(registry::get_account_by_id(id)->scan_status, QStringLiteral("pending_activation"));
  }

  void proton_activation_inputs() {
    // The entry's Bridge settings as the test receives them: no port gives 0, the user name
    // falls back to the address, STARTTLS follows imap_ssl.
    std::optional<ProtonTestInputs> seen;
    MailSettingsServices recording = services_;
    // Runs on the worker's thread and writes into the test's variable. Reading it afterwards is
    // sound because run_worker waits for that thread to end.
    recording.proton_test = [&seen](const ProtonTestInputs& inputs) {
      seen = inputs;
      // Fails with a code and an empty message, so the sentence expected at the end must have been
      // chosen from the code.
      return ImapTestResult{false, QStringLiteral("network_unreachable"), QString()};
    };
    // Filed under the account id, which is how the activation finds the password it passes to the
    // test.
    store_.set_mail_password(QStringLiteral("proton_a"), QStringLiteral("pont"));
    const WorkerRun run = run_worker(new ProtonScanActivationWorker(
        account_entries::account_of(boost::json::object{{"account_id", "proton_a"}, {"email", "a@proton.me"}, {"imap_host", "127.0.0.1"},
                            {"imap_ssl", true}}),
        recording));
    // Checked first: if the activation stopped before the test, the optional would be empty and
    // the lines below could not read it.
    QVERIFY(seen.has_value());
    QCOMPARE(seen->port, 0);
    QCOMPARE(seen->username, QStringLiteral("a@proton.me"));
    QCOMPARE(seen->password, QStringLiteral("pont"));
    QVERIFY(seen->starttls);
    QCOMPARE(run.arguments.at(1).toString(),
             QStringLiteral("Connexion à Proton Mail Bridge impossible. Vérifiez que Proton Mail Bridge est ouvert "
                            "et que les paramètres IMAP sont corrects."));
  }

  void proton_activation_against_the_bridge_port() {
    const QString id = register_dovecot_account(QString::fromUtf8(DovecotServer::PASSWORD), "pending_activation");
    // Changed in memory to reach the server's plain port. The entry keeps its id, under which the
    // password is stored.
    mail_accounts_registry::MailAccount entry = *registry::get_account_by_id(id);
    entry.imap_port = dovecot_.plain_port();
    entry.imap_ssl = false;
    const WorkerRun run = run_worker(new ProtonScanActivationWorker(entry, services_));
    QCOMPARE(run.arguments.at(0).toBool(), true);
    QCOMPARE(run.arguments.at(1).toString(), QStringLiteral("Connexion vérifiée\nAnalyse Proton disponible"));
  }

  void gmail_activation_texts_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("grant") << "invalid_grant" << "Connexion Google refusée ou expirée. Réessayez la reconnexion.";
    QTest::newRow("unlisted") << "quota" << "Reconnexion Gmail impossible. Réessayez.";
  }
  // Both Google steps are replaced, so nothing leaves the machine. The token step succeeds, and
  // the refusal then comes from the read-only test with the row's code.
  void gmail_activation_texts() {
    QFETCH(QString, code);
    QFETCH(QString, text);
    MailSettingsServices gmail = services_;
    gmail.lifecycle.gmail.ensure_token_ready = [](const QString&) { return lifecycle::AccountCheckResult{true, {}}; };
    // `code` is captured by value because the function is called on the worker's thread.
    gmail.lifecycle.gmail.test_readonly = [code](const QString&, const QString&) {
      return lifecycle::AccountCheckResult{false, code};
    };
    const WorkerRun run = run_worker(new GmailScanActivationWorker(
        account_entries::account_of(boost::json::object{{"account_id", "gmail_a"}, {"provider", "gmail"}, {"email", "a@gmail.com"}}), gmail));
    QCOMPARE(run.finished_count, 1);
    QCOMPARE(run.arguments.at(0).toBool(), false);
    QCOMPARE(run.arguments.at(1).toString(), text);
  }

  // This worker hands over the bare code and leaves the wording to its owner, while the activation
  // workers give finished text.
  void microsoft_test_gives_its_code() {
    MailSettingsServices microsoft = services_;
    microsoft.lifecycle.microsoft.test_readonly = [](const QString&, const QString&) {
      return lifecycle::AccountCheckResult{false, QStringLiteral("authentication_failed")};
    };
    const WorkerRun run = run_worker(new MicrosoftTestWorker(
        account_entries::account_of(boost::json::object{{"account_id", "microsoft_a"}, {"provider", "microsoft"}, {"email", "a@outlook.fr"}}),
        microsoft));
    QCOMPARE(run.finished_count, 1);
    QCOMPARE(run.arguments.at(0).toBool(), false);
    QCOMPARE(run.arguments.at(1).toString(), QStringLiteral("authentication_failed"));
  }

  // A token file that fails its authentication reaches the card as an expired authorization,
  // from the connection test and from the activation alike.
  void refused_token_file_reads_as_an_expired_authorization_data() {
    // Two kinds of damage that must read alike: content changed at the same length, and content
    // that ends too early.
    QTest::addColumn<token_file_tampering::Damage>("damage");
    QTest::newRow("one byte altered") << token_file_tampering::Damage::altered_byte;
    QTest::newRow("cut short") << token_file_tampering::Damage::cut_short;
  }
  void refused_token_file_reads_as_an_expired_authorization() {
    QFETCH(token_file_tampering::Damage, damage);
    const QString id = QStringLiteral("microsoft:avocat@example.test");
    // A good file is saved first, so the damage is the only reason for the refusal. The same
    // store_ is passed here and used by the workers.
    mail_microsoft_account_service::save_account_tokens(id, {{"access_token", "jeton"}, {"refresh_token", "renouvellement"}},
                                                        &store_);
    // An empty return means that no file was damaged, and the rest of the test would then prove
    // nothing.
    QVERIFY(!token_file_tampering::damage_token_file(id, damage).isEmpty());
    const mail_accounts_registry::MailAccount entry{.account_id = id, .provider = "microsoft", .email = "avocat@example.test"};
    // The connection test gives the code and the activation gives the sentence for the user. They
    // run in turn on the same file, so the first must leave it refused for the second.
    const WorkerRun test = run_worker(new MicrosoftTestWorker(entry, services_));
    QCOMPARE(test.arguments.at(0).toBool(), false);
    QCOMPARE(test.arguments.at(1).toString(), QStringLiteral("authorization_expired"));
    const WorkerRun activation = run_worker(new MicrosoftScanActivationWorker(entry, services_));
    QCOMPARE(activation.arguments.at(0).toBool(), false);
    QCOMPARE(activation.arguments.at(1).toString(), QStringLiteral("Autorisation Microsoft expirée. Réessayez."));
  }

  void microsoft_activation_texts_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("text");
    // Same rule as for Gmail: " Authentication_Failed " is trimmed and lowered before its text is
    // looked up.
    QTest::newRow("padded capitals") << " Authentication_Failed "
                                     << mail_microsoft_account_service::error_message_for_code("authentication_failed");
    // A code the activation does not know, such as "quota", is shown with the text of
    // connection_failed.
    QTest::newRow("unlisted: connection_failed")
        << "quota" << mail_microsoft_account_service::error_message_for_code("connection_failed");
  }
  void microsoft_activation_texts() {
    QFETCH(QString, code);
    QFETCH(QString, text);
    MailSettingsServices microsoft = services_;
    // Lets the activation pass its token check, so that it reaches the replaced test and the row's
    // code.
    microsoft.lifecycle.microsoft.has_valid_token = [](const QString&) { return true; };
    microsoft.lifecycle.microsoft.test_readonly = [code](const QString&, const QString&) {
      return lifecycle::AccountCheckResult{false, code};
    };
    const WorkerRun run = run_worker(new MicrosoftScanActivationWorker(
        account_entries::account_of(boost::json::object{{"account_id", "microsoft_a"}, {"provider", "microsoft"}, {"email", "a@outlook.fr"}}),
        microsoft));
    QCOMPARE(run.finished_count, 1);
    QCOMPARE(run.arguments.at(0).toBool(), false);
    QCOMPARE(run.arguments.at(1).toString(), text);
  }

  void released_worker_reaches_nobody() {
    // A test answering after the owner let it go: the owner's handler never runs, the thread is
    // kept until it ends.
    std::atomic_bool started{false};
    // Atomic, like `started`, because the test's thread and the worker's both use it.
    std::atomic_bool release{false};
    MailSettingsServices slow = services_;
    // Captures the two flags by reference and waits in a loop, so the worker can outlive its
    // owner. The test must not return before that thread has ended, which the wait near the end
    // ensures.
    slow.imap_test = [&](const ImapConnectionConfig&) {
      started = true;
      while (!release) QThread::msleep(5);
      return ImapTestResult{true};
    };
    // A plain int is enough: the handler, if it ran, would run in this thread.
    int handled = 0;
    {
      QObject owner;
      zorva_qt_managed_task::ManagedTaskSlots slots;
      start_settings_worker(QStringLiteral("imap_test"), &owner, slots,
                            new ImapTestWorker({"h", 993, true, "u", "p"}, slow),
                            [&handled](const ImapTestResultPtr&) { ++handled; });
      // Waits until the worker is inside the test, so that the release meets a running call and
      // not one that has yet to begin.
      QTRY_VERIFY(started);
      // The call cannot end before `release` is set, so these 10 milliseconds are sure to run out
      // and the thread has to be kept aside.
      release_settings_worker(&owner, slots, std::chrono::milliseconds(10));
      // The slots are free at once although the thread still runs, so the owner could start
      // another worker or be destroyed.
      QVERIFY(slots.thread.isNull());
    }
    // Set after the block, when the owner and its slots no longer exist, so the result comes too
    // late for them.
    release = true;
    QTRY_COMPARE(zorva_qt_managed_task::kept_thread_count(), 0);
    QCoreApplication::processEvents();  // the late result's queued delivery, had it a receiver
    QCOMPARE(handled, 0);
  }

  void styles_follow_the_palette() {
    const Palette colors;
    QVERIFY(primary_btn_style(colors).contains(QLatin1String(colors.primary)));
    QVERIFY(secondary_btn_style(colors).contains(QLatin1String(colors.card)));
    QVERIFY(destructive_btn_style(colors).contains(QLatin1String(colors.red)));
    // With this palette the styles must use their own fallback colours: #C0392B for the
    // destructive button, #168BFF for the primary one and #172033 for the label's text.
    const Palette empty{.primary = "", .card = "", .text = "", .red = ""};
    QVERIFY(destructive_btn_style(empty).contains(QLatin1String("#C0392B")));
    QVERIFY(primary_btn_style(empty).contains(QLatin1String("#168BFF")));
    // Created without a parent, so nothing else owns it and the test deletes it itself.
    QLabel* label = make_label(QStringLiteral("Titre"), empty, {.point_size = 14, .bold = true});
    QCOMPARE(label->font().pointSize(), 14);
    QVERIFY(label->font().bold());
    QVERIFY(label->wordWrap());
    QVERIFY(label->styleSheet().contains(QLatin1String("#172033")));
    delete label;
  }
};

// Creates the application object before the test object. The event loop that run_worker turns and
// the label above both need it.
QTEST_MAIN(TestSettingsWorkers)
#include "test_settings_workers.moc"

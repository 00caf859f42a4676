// The add-account wizard with real widgets: the provider list and the navigation, the
// prepare-only path, and the password flows end to end (IMAP and Proton Mail Bridge against the
// private Dovecot, the guided providers with a recording test), their checks and their texts.
#include "dovecot_server.h"
#include "scripted_imap_server.h"
#include "wizard_fixture.h"

#include "foundation/mail_secrets_store.h"
#include "foundation/zorva_qt_managed_task.h"
#include "mail/accounts/mail_provider_guidance_model_v1.h"
#include "mail/widgets/setup_wizard.h"
#include "queued_turns.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QSpinBox>
#include <QSslCertificate>
#include <QTimer>

#include <atomic>
#include <mutex>

using namespace mail_accounts_settings_ui;
using test_support::DovecotServer;
using wizard_fixture::Driver;
using W = MailAccountSetupWizard;
namespace registry = mail_accounts_registry;
namespace catalogue = mail_provider_guidance_model_v1;

namespace {

const QString USER = QString::fromLatin1(DovecotServer::USER);
// Decoded as UTF-8, unlike the user name: Latin-1 would turn each byte of a non-ASCII character
// into a character of its own, and the wizard would then type another password than the one the
// server knows.
const QString PASSWORD = QString::fromUtf8(DovecotServer::PASSWORD);

// What a recording test function received, and what it answers.
struct RecordedTest {
  // Guards every other field. The wizard calls the function on a worker thread while the test
  // thread sets the answer or counts the calls.
  std::mutex mutex;
  // One entry per call, in call order, so its size is also the number of tests that were really
  // run.
  std::vector<ImapConnectionConfig> configs;
  // The answer: success, error code and message.
  bool success = true;
  QString code, message;

  // The returned function captures this, so the struct must outlive every wizard that holds it; as
  // a member of the test class it does. The answer is read at call time, so answer() also takes
  // effect on a function handed out earlier.
  ImapTestFunction function() {
    return [this](const ImapConnectionConfig& config) {
      const std::lock_guard lock(mutex);
      configs.push_back(config);
      return ImapTestResult{success, code, message};
    };
  }
  // Replaces the whole answer under one lock, so a call never sees a new code with an old message.
  // The defaults matter: answer(true) also clears the code and message left by a previous failure.
  void answer(bool answer_success, const QString& answer_code = {}, const QString& answer_message = {}) {
    const std::lock_guard lock(mutex);
    success = answer_success;
    code = answer_code;
    message = answer_message;
  }
  int count() {
    const std::lock_guard lock(mutex);
    return static_cast<int>(configs.size());
  }
};

// Builds one provider record. An empty choice_id or section leaves the key out instead of storing
// an empty text, which is how a test gets a record without identifier or without section:
// choice("", "Sans identifiant", "guided", "imap") has no "choice_id" at all.
boost::json::object choice(const char* choice_id, const char* label, const char* section, const char* provider) {
  boost::json::object record{{"label", label}, {"provider", provider}, {"auth_method", "imap_password"},
                             {"requires_email", true}};
  if (*choice_id) record["choice_id"] = choice_id;
  if (*section) record["catalog_section"] = section;
  return record;
}

}  // namespace

// Qt Test runs init() before each test and before each data row, so every case starts with no
// registry file, an empty secrets store and a recording function that answers success. The Dovecot
// server is the one thing shared by the whole run.
class TestSetupWizard : public QObject {
  Q_OBJECT

  DovecotServer dovecot_;
  // Owned here and only pointed to by services_.store and its copies, so a wizard must be gone
  // before init() replaces the store.
  std::unique_ptr<mail_secrets_store::InMemoryMailSecretsStore> store_;
  MailSettingsServices services_;
  RecordedTest recorded_;

  // Works on a copy: services_ keeps its own test function, so the Dovecot tests that follow still
  // connect for real. The copy carries the store pointer of the moment, so it is taken inside a
  // test, after init().
  MailSettingsServices recording_services() {
    MailSettingsServices services = services_;
    services.imap_test = recorded_.function();
    return services;
  }

  // Types the address (and the user name when given) on page 4, then the password on page 5,
  // and presses "Tester la connexion".
  void fill_and_test(const Driver& driver, const QString& email, const QString& password,
                     const QString& username = {}) {
    driver.type("imap_email", email);
    // Typed after the address, because typing an address can rewrite the user name field; the
    // other order could lose the given name.
    if (!username.isEmpty()) driver.type("imap_username", username);
    driver.click_next();
    driver.type("password", password);
    driver.click_next();
    // The first two presses leave the settings page and the password page; this third one is made
    // on the test page and starts the connection test. It returns while the test may still be
    // running, so callers follow with wait_idle() before looking at the outcome.
    driver.click_next();
  }

  // Spins the event loop while waiting, which is what lets the worker's result reach the wizard; a
  // plain sleep would block its delivery. The 30 seconds are a ceiling, not a delay: it returns as
  // soon as the wizard is idle.
  void wait_idle(W& wizard) { QVERIFY(QTest::qWaitFor([&] { return !wizard.is_busy(); }, 30000)); }

 private Q_SLOTS:
  void initTestCase() {
    // Started once for all tests. The private server's certificate is signed by its own authority,
    // so that authority is handed to the mail engine below; without it the TLS connections would
    // be refused.
    QVERIFY2(dovecot_.start({.message_count = 8}), qPrintable(dovecot_.error()));
    services_.environment.engine.ca_certificates = QSslCertificate::fromPath(dovecot_.ca_certificate_path());
  }
  void init() {
    QFile::remove(wizard_fixture::registry_path());
    store_ = std::make_unique<mail_secrets_store::InMemoryMailSecretsStore>();
    // The assignment above has just destroyed the previous test's store, so the pointer must be
    // renewed at once.
    services_.store = store_.get();
    // Must come before the lock below: answer() takes the same mutex, and std::mutex cannot be
    // locked twice by one thread.
    recorded_.answer(true);
    const std::lock_guard lock(recorded_.mutex);
    recorded_.configs.clear();
  }

  // ----- frame and navigation

  void next_button_texts_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("finished");
    // The rows give plain literals for this column; Qt Test converts them from UTF-8 to QString,
    // so the accents and the ellipsis compare correctly.
    QTest::addColumn<QString>("text");
    QTest::newRow("welcome") << W::PAGE_WELCOME << false << false << "Continuer";
    QTest::newRow("provider") << W::PAGE_PROVIDER << false << false << "Suivant";
    QTest::newRow("identity") << W::PAGE_IDENTITY << false << false << "Suivant";
    QTest::newRow("summary") << W::PAGE_SUMMARY << false << false << "Préparer la connexion";
    // Same page as the row above: only the finished flag turns the text into "Fermer". The summary
    // page does not change when its work is done, while the other flows move to a success page.
    QTest::newRow("summary finished") << W::PAGE_SUMMARY << false << true << "Fermer";
    QTest::newRow("imap settings") << W::PAGE_IMAP_CONFIG << false << false << "Suivant";
    QTest::newRow("password") << W::PAGE_IMAP_PASSWORD << false << false << "Suivant";
    QTest::newRow("test") << W::PAGE_IMAP_TEST << false << false << "Tester la connexion";
    QTest::newRow("test busy") << W::PAGE_IMAP_TEST << true << false << "Connexion en cours…";
    QTest::newRow("imap success") << W::PAGE_IMAP_SUCCESS << false << true << "Fermer";
    QTest::newRow("microsoft") << W::PAGE_MS_CONNECT << false << false << "Se connecter avec Microsoft";
    QTest::newRow("microsoft busy") << W::PAGE_MS_CONNECT << true << false << "Connexion Microsoft en cours…";
    QTest::newRow("microsoft success") << W::PAGE_MS_SUCCESS << false << true << "Fermer";
    QTest::newRow("gmail") << W::PAGE_GMAIL_CONNECT << false << false << "Se connecter avec Google";
    QTest::newRow("gmail busy") << W::PAGE_GMAIL_CONNECT << true << false << "Connexion Google en cours…";
    QTest::newRow("gmail success") << W::PAGE_GMAIL_SUCCESS << false << true << "Fermer";
  }
  void next_button_texts() {
    QFETCH(int, page);
    QFETCH(bool, busy);
    QFETCH(bool, finished);
    QFETCH(QString, text);
    // Calls the text function directly, without a wizard, so the busy and finished states need no
    // real connection, Microsoft or Google sign-in included.
    QCOMPARE(next_button_text(page, busy, finished), text);
  }

  void provider_list_groups_sections_and_never_selects_a_title() {
    MailSettingsServices services = services_;
    // Deliberately not in display order: the record without section comes first here but must end
    // in the last row, under the advanced title. The section "ailleurs" is unknown, so its record
    // must not appear. That gives two titles and three records, five rows.
    services.choices = boost::json::array{choice("imap_generic", "Sans section", "", "imap"),
                                          choice("inconnu", "Section inconnue", "ailleurs", "imap"),
                                          choice("", "Sans identifiant", "guided", "imap"),
                                          choice("ionos", "Guidé", "guided", "imap")};
    W wizard(nullptr, {}, {}, services);
    wizard.show();
    Driver driver(wizard);
    QListWidget* list = driver.list();
    // guided title, its two records in order, the advanced title, the record without section.
    QCOMPARE(list->count(), 5);
    QCOMPARE(list->item(0)->text(), QStringLiteral("Messageries guidées"));
    // No flag at all, so a title can be neither selected nor enabled. The flags only stop the
    // user's input, though; a call to setCurrentRow() can still land on a title, which is tested
    // further down.
    QCOMPARE(list->item(0)->flags(), Qt::NoItemFlags);
    QCOMPARE(driver.row_of(QStringLiteral("Sans identifiant")), 1);
    QCOMPARE(driver.row_of(QStringLiteral("Guidé")), 2);
    QCOMPARE(list->item(3)->text(), QStringLiteral("Configuration avancée"));
    QCOMPARE(driver.row_of(QStringLiteral("Sans section")), 4);
    QCOMPARE(driver.row_of(QStringLiteral("Section inconnue")), -1);

    driver.click_next();
    QCOMPARE(wizard.current_page(), W::PAGE_PROVIDER);
    QCOMPARE(list->currentRow(), 1);  // the first provider row, not the title
    QVERIFY(driver.next()->isEnabled());
    QVERIFY(driver.back()->isVisible());

    // Row 2 is made current first so that the restored row differs from row 1, the default;
    // otherwise falling back to the first provider would look the same as restoring the previous
    // one.
    list->setCurrentRow(2);
    list->setCurrentRow(3);  // a title: the previous provider comes back
    QCOMPARE(list->currentRow(), 2);
    QVERIFY(driver.next()->isEnabled());

    // A real click on a title ends differently from the setCurrentRow() above: nothing stays
    // current, and "Suivant" is disabled, since going on without a provider would have no meaning.
    // The click goes to the viewport because item rectangles are in its coordinates.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    QCOMPARE(list->currentRow(), -1);
    QVERIFY(!driver.next()->isEnabled());
    QVERIFY(list->selectedItems().isEmpty());
  }

  void back_follows_the_flow_path() {
    W wizard(nullptr, {}, {}, recording_services());
    wizard.show();
    Driver driver(wizard);
    QVERIFY(!driver.back()->isVisible());
    QVERIFY(driver.choose(QStringLiteral("Autre compte IMAP")));
    QCOMPARE(wizard.current_page(), W::PAGE_IMAP_CONFIG);
    driver.click(driver.back());
    QCOMPARE(wizard.current_page(), W::PAGE_PROVIDER);
    // The provider is still selected after coming back, so one press is enough to return to the
    // settings page without choosing again.
    driver.click_next();
    driver.type("imap_email", USER);
    driver.type("imap_host", QStringLiteral("imap.example.test"));
    driver.click_next();
    driver.type("password", QStringLiteral("secret"));
    // Leaving the password page only opens the test page; no test runs until the next press. That
    // is why Back is still offered here.
    driver.click_next();
    QCOMPARE(wizard.current_page(), W::PAGE_IMAP_TEST);
    driver.click(driver.back());
    QCOMPARE(wizard.current_page(), W::PAGE_IMAP_PASSWORD);
    driver.click(driver.back());
    QCOMPARE(wizard.current_page(), W::PAGE_IMAP_CONFIG);
    // Two presses: from the settings to the provider list, then to the welcome page, where Back
    // disappears. The identity and summary pages belong to the other path and are not crossed.
    driver.click(driver.back());
    driver.click(driver.back());
    QCOMPARE(wizard.current_page(), W::PAGE_WELCOME);
    QVERIFY(!driver.back()->isVisible());
  }

  void prepare_only_path_writes_nothing_and_returns_the_request() {
    MailSettingsServices services = services_;
    // A provider word without a password flow here, so the wizard goes to the identity page
    // instead of the IMAP settings.
    services.choices = boost::json::array{choice("exemple", "Exemple Mail", "guided", "exemple")};
    W wizard(nullptr, {}, {}, services);
    wizard.show();
    Driver driver(wizard);
    QVERIFY(driver.choose(QStringLiteral("Exemple Mail")));
    QCOMPARE(wizard.current_page(), W::PAGE_IDENTITY);
    // Pressed with the address still empty: the error must appear, and typing the address below
    // must clear it.
    driver.click_next();
    QCOMPARE(driver.child<QLabel>("identity_error")->text(),
             QStringLiteral("Saisissez une adresse mail valide (ex. %1).").arg(catalogue::setup_example_email()));
    driver.type("identity_email", QStringLiteral("  Maitre@Cabinet.FR "));
    QVERIFY(driver.child<QLabel>("identity_error")->text().isEmpty());
    driver.click_next();
    QCOMPARE(wizard.current_page(), W::PAGE_SUMMARY);
    QCOMPARE(driver.next()->text(), QStringLiteral("Préparer la connexion"));
    // The request is prepared without leaving the summary page: the confirmation appears, the
    // button becomes "Fermer" and Back is hidden, so the prepared request can no longer be
    // changed.
    driver.click_next();
    QVERIFY(driver.child<QLabel>("summary_confirmation")->isVisible());
    QCOMPARE(driver.next()->text(), QStringLiteral("Fermer"));
    QVERIFY(!driver.back()->isVisible());
    QCOMPARE(wizard.prepared_request()->email, QStringLiteral("maitre@cabinet.fr"));
    QCOMPARE(wizard.prepared_request()->provider, QStringLiteral("exemple"));
    QVERIFY(!QFile::exists(wizard_fixture::registry_path()));

    // The entry point, driven while its dialog runs modally.
    QTimer::singleShot(0, [] {
      auto* modal = qobject_cast<W*>(QApplication::activeModalWidget());
      QVERIFY(modal);
      Driver running(*modal);
      running.choose(QStringLiteral("Exemple Mail"));
      running.type("identity_email", QStringLiteral("associe@cabinet.fr"));
      // Three presses: the first leaves the identity page, the second prepares the request, the
      // third closes the dialog. Without the last one the entry point would never return.
      running.click_next();
      running.click_next();
      running.click_next();  // "Fermer"
    });
    int added = 0;
    const std::optional<SetupRequest> request =
        open_mail_account_setup_wizard(nullptr, {}, [&added] { ++added; }, services);
    QVERIFY(request);
    QCOMPARE(request->email, QStringLiteral("associe@cabinet.fr"));
    // The callback announces a registered account; a prepared request is not one, so it must stay
    // silent.
    QCOMPARE(added, 0);
    QVERIFY(!QFile::exists(wizard_fixture::registry_path()));
  }

  // ----- IMAP flow against Dovecot

  void generic_imap_flow_registers_a_connected_active_account() {
    int added = 0;
    W wizard(nullptr, {}, [&added] { ++added; }, services_);
    wizard.show();
    Driver driver(wizard);
    QVERIFY(driver.choose(QStringLiteral("Autre compte IMAP")));
    // The leading space and the capital check that the user name follows the normalised address,
    // not the raw text: the field must show exactly the name Dovecot expects.
    driver.type("imap_email", QStringLiteral(" Avocat@Example.test"));
    QCOMPARE(driver.child<QLineEdit>("imap_username")->text(), USER);  // follows the address
    // Host and port are set before fill_and_test(), which types the address again and then leaves
    // this page.
    driver.type("imap_host", QString::fromLatin1(DovecotServer::HOST));
    driver.child<QSpinBox>("imap_port")->setValue(dovecot_.tls_port());
    fill_and_test(driver, QStringLiteral(" Avocat@Example.test"), PASSWORD);
    QVERIFY(!driver.back()->isVisible());
    wait_idle(wizard);

    QCOMPARE(wizard.current_page(), W::PAGE_IMAP_SUCCESS);
    QCOMPARE(added, 1);
    QCOMPARE(driver.on_page(W::PAGE_IMAP_SUCCESS, "success_message")->text(),
             QStringLiteral("Compte ajouté et activé. Zorva actualise la messagerie en lecture seule."));
    QCOMPARE(driver.on_page(W::PAGE_IMAP_SUCCESS, "success_detail")->text(),
             QStringLiteral("IMAP — avocat@example.test\nConnexion vérifiée."));
    QCOMPARE(driver.next()->text(), QStringLiteral("Fermer"));
    // Once registered, the password must live in the store alone, so the hidden field is emptied
    // too.
    QVERIFY(driver.child<QLineEdit>("password")->text().isEmpty());

    const mail_accounts_registry::MailAccount entry = *wizard.registered_account();
    const QString id = wizard_fixture::text_of(entry, "account_id");
    QCOMPARE(wizard_fixture::text_of(entry, "connection_status"), QStringLiteral("connected"));
    QCOMPARE(wizard_fixture::text_of(entry, "scan_status"), QStringLiteral("ready"));
    // The registry entry holds only a reference, equal to the account id, and the same id finds
    // the password in the store below. The raw bytes of the file are then searched to show the
    // password itself was not written there.
    QCOMPARE(wizard_fixture::text_of(entry, "secret_ref"), id);
    QCOMPARE(wizard_fixture::text_of(*registry::get_active_account(), "account_id"), id);
    QCOMPARE(store_->get_mail_password(id), std::optional<QString>(PASSWORD));
    QVERIFY(!wizard_fixture::registry_bytes().contains(QByteArray(DovecotServer::PASSWORD)));

    // "Annuler" after the registration: nothing returned, the account stays.
    driver.click(driver.child<QPushButton>("cancel_button"));
    QCOMPARE(wizard.result(), int(QDialog::Rejected));
    QVERIFY(registry::account_exists(id));
  }

  void wrong_password_shows_the_contextual_text_and_stores_nothing() {
    W wizard(nullptr, {}, {}, services_);
    wizard.show();
    Driver driver(wizard);
    QVERIFY(driver.choose(QStringLiteral("Autre compte IMAP")));
    driver.type("imap_host", QString::fromLatin1(DovecotServer::HOST));
    driver.child<QSpinBox>("imap_port")->setValue(dovecot_.tls_port());
    // The right user name with a wrong password, so the refusal comes from Dovecot's
    // authentication and not from the wizard's own checks.
    fill_and_test(driver, USER, QStringLiteral("mauvais"));
    wait_idle(wizard);
    QCOMPARE(wizard.current_page(), W::PAGE_IMAP_TEST);
    QCOMPARE(driver.error_on(W::PAGE_IMAP_TEST),
             catalogue::contextual_auth_error_v1(QStringLiteral("imap_generic"), QStringLiteral("authentication_failed")));
    // Empty because the connection itself failed. When only the registration fails, this line
    // keeps "Connexion vérifiée." beside the error.
    QVERIFY(driver.on_page(W::PAGE_IMAP_TEST, "status_line")->text().isEmpty());
    QVERIFY(!wizard.registered_account());
    QVERIFY(registry::list_accounts().empty());
    QVERIFY(store_->entries().isEmpty());
    QVERIFY(driver.next()->isEnabled());  // another test may follow
  }

  void proton_flow_tests_the_bridge_and_registers() {
    W wizard(nullptr, {}, {}, services_);
    wizard.show();
    Driver driver(wizard);
    QVERIFY(driver.choose(QStringLiteral("Proton Mail")));
    QCOMPARE(driver.child<QLineEdit>("imap_host")->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(driver.child<QSpinBox>("imap_port")->value(), 1143);
    QCOMPARE(driver.child<QCheckBox>("imap_ssl")->text(), QStringLiteral("STARTTLS (uniquement si indiqué par Bridge)"));
    QVERIFY(!driver.child<QCheckBox>("imap_ssl")->isChecked());
    QCOMPARE(driver.child<QLineEdit>("imap_display_name")->text(), QStringLiteral("Proton"));

    driver.type("imap_email", USER);
    // A remote Proton host is refused on the settings page, before any password is asked for: the
    // flow talks only to the Bridge on the local machine.
    driver.type("imap_host", QStringLiteral("imap.proton.me"));
    driver.click_next();
    QCOMPARE(driver.child<QLabel>("imap_error")->text(),
             QStringLiteral("Utilisez l'hôte IMAP local affiché par Proton Mail Bridge, pas un serveur proton.me."));
    driver.type("imap_host", QString::fromLatin1(DovecotServer::HOST));
    driver.child<QSpinBox>("imap_port")->setValue(dovecot_.plain_port());
    // For this provider the box means STARTTLS, so the connection starts in clear text and is then
    // upgraded. It therefore goes with plain_port(), where the generic flow uses tls_port().
    driver.child<QCheckBox>("imap_ssl")->setChecked(true);  // STARTTLS
    driver.click_next();
    QCOMPARE(driver.on_page(W::PAGE_IMAP_PASSWORD, "page_title")->text(), QStringLiteral("Mot de passe Bridge"));
    driver.type("password", PASSWORD);
    driver.click_next();
    driver.click_next();
    wait_idle(wizard);
    QCOMPARE(wizard.current_page(), W::PAGE_IMAP_SUCCESS);
    QCOMPARE(driver.on_page(W::PAGE_IMAP_SUCCESS, "success_message")->text(),
             QStringLiteral("Compte Proton ajouté et activé. Zorva actualise la messagerie en lecture seule."));
    QCOMPARE(driver.on_page(W::PAGE_IMAP_SUCCESS, "success_detail")->text(),
             QStringLiteral("Proton — avocat@example.test\nBridge 127.0.0.2:%1\nConnexion vérifiée.")
                 .arg(dovecot_.plain_port()));
    QCOMPARE(wizard_fixture::text_of(*wizard.registered_account(), "provider"), QStringLiteral("proton"));
  }

  // ----- guided flows

  void guided_flows_normalise_and_register_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("typed_password");
    QTest::addColumn<QString>("tested_password");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("detail");
    // Shared end of the success texts; each row adds only its own "Compte ..." beginning, which
    // need not match the provider's label in the list.
    const QString closing = QStringLiteral(" ajouté et activé. Zorva actualise la messagerie en lecture seule.");
    // All white space goes, inside as well as outside, the tab included: " abcd efgh\tijkl mnop "
    // is tested as "abcdefghijklmnop".
    QTest::newRow("yahoo: spaces removed") << "Yahoo Mail" << "maitre@yahoo.fr" << " abcd efgh\tijkl mnop "
                                           << "abcdefghijklmnop" << "maitre@yahoo.fr" << "imap.mail.yahoo.com"
                                           << "Compte Yahoo" + closing << "Yahoo Mail — maitre@yahoo.fr";
    QTest::newRow("icloud: local part, hyphens removed")
        << "iCloud Mail" << "Maitre@iCloud.com" << "abcd-efgh-ijkl-mnop" << "abcdefghijklmnop" << "maitre"
        << "imap.mail.me.com" << "Compte iCloud" + closing << "iCloud Mail — maitre@icloud.com";
    // Only the ends are trimmed here: the inner spaces of "mot de passe" belong to the password,
    // and removing them as for Yahoo would break the login.
    QTest::newRow("infomaniak: trimmed") << "Infomaniak Mail" << "maitre@ik.me" << "  mot de passe  "
                                         << "mot de passe" << "maitre@ik.me" << "mail.infomaniak.com"
                                         << "Compte Infomaniak" + closing << "Infomaniak Mail — maitre@ik.me";
    // The hyphen in "secret-1" stays, unlike in the iCloud row: the clean-up depends on the
    // provider.
    QTest::newRow("orange: mailbox password") << "Orange Mail" << "maitre@orange.fr" << " secret-1 " << "secret-1"
                                              << "maitre@orange.fr" << "imap.orange.fr"
                                              << "Compte Orange Mail" + closing << "Orange Mail — maitre@orange.fr";
  }
  void guided_flows_normalise_and_register() {
    QFETCH(QString, label);
    QFETCH(QString, email);
    QFETCH(QString, typed_password);
    QFETCH(QString, tested_password);
    QFETCH(QString, username);
    QFETCH(QString, host);
    QFETCH(QString, message);
    QFETCH(QString, detail);
    W wizard(nullptr, {}, {}, recording_services());
    wizard.show();
    Driver driver(wizard);
    QVERIFY(driver.choose(label));
    // Host and encryption are locked and the advanced box is hidden, so the values compared below
    // can only come from the provider's preset.
    QVERIFY(driver.child<QLineEdit>("imap_host")->isReadOnly());
    QVERIFY(!driver.child<QCheckBox>("imap_ssl")->isEnabled());
    QVERIFY(!driver.child<QCheckBox>("imap_advanced")->isVisible());
    fill_and_test(driver, email, typed_password);
    wait_idle(wizard);
    QCOMPARE(wizard.current_page(), W::PAGE_IMAP_SUCCESS);
    QCOMPARE(recorded_.count(), 1);
    // Read without the mutex: the wizard is idle and the single call has been counted, so no
    // worker is adding to the list any more.
    const ImapConnectionConfig config = recorded_.configs.front();
    QCOMPARE(config.host, host);
    QCOMPARE(config.port, 993);
    QVERIFY(config.use_ssl);
    QCOMPARE(config.username, username);
    QCOMPARE(config.password, tested_password);
    QCOMPARE(driver.on_page(W::PAGE_IMAP_SUCCESS, "success_message")->text(), message);
    QCOMPARE(driver.on_page(W::PAGE_IMAP_SUCCESS, "success_detail")->text(),
             detail + QStringLiteral("\nConnexion vérifiée."));
    const QString id = wizard_fixture::text_of(*wizard.registered_account(), "account_id");
    // The store must hold the cleaned password that passed the test, not the text as typed;
    // otherwise later connections would use a password that was never checked.
    QCOMPARE(store_->get_mail_password(id), std::optional<QString>(tested_password));
  }

  void guided_test_failures_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // The contextual text wins over the test's own message: "refus" must not be shown.
    QTest::newRow("authentication: the Yahoo text")
        << "authentication_failed" << "refus"
        << catalogue::contextual_auth_error_v1(QStringLiteral("yahoo"), QStringLiteral("authentication_failed"));
    // The code is compared without regard to case: "Connection_Timeout" must give the same text as
    // "connection_timeout".
    QTest::newRow("timeout: contextual too")
        << "Connection_Timeout" << "délai"
        << catalogue::contextual_auth_error_v1(QStringLiteral("yahoo"), QStringLiteral("connection_timeout"));
    QTest::newRow("server_refused: the test's message") << "server_refused" << "Le serveur a refusé." << "Le serveur a refusé.";
    // Same code as the row above but an empty message, so the general IMAP text for the code takes
    // its place and the error is never blank.
    QTest::newRow("no message: the IMAP text")
        << "server_refused" << "" << mail_imap_account_service::error_message_for_code(QStringLiteral("server_refused"));
  }
  void guided_test_failures() {
    QFETCH(QString, code);
    QFETCH(QString, message);
    QFETCH(QString, shown);
    recorded_.answer(false, code, message);
    W wizard(nullptr, {}, {}, recording_services());
    wizard.show();
    Driver driver(wizard);
    QVERIFY(driver.choose(QStringLiteral("Yahoo Mail")));
    fill_and_test(driver, QStringLiteral("maitre@yahoo.fr"), QStringLiteral("abcd efgh ijkl mnop"));
    wait_idle(wizard);
    QCOMPARE(driver.error_on(W::PAGE_IMAP_TEST), shown);
    QVERIFY(registry::list_accounts().empty());
  }

  void settings_page_checks_in_order() {
    W wizard(nullptr, {}, {}, recording_services());
    wizard.show();
    Driver driver(wizard);
    const auto error = [&] { return driver.child<QLabel>("imap_error")->text(); };

    QVERIFY(driver.choose(QStringLiteral("iCloud Mail")));
    // For iCloud the user name is always derived from the address: even a name typed by hand is
    // replaced as soon as the address changes.
    driver.type("imap_username", QStringLiteral("a-la-main"));
    driver.type("imap_email", QStringLiteral("Maitre@gmail.com"));
    QCOMPARE(driver.child<QLineEdit>("imap_username")->text(), QStringLiteral("maitre"));  // overwrites
    driver.click_next();
    QCOMPARE(error(), QStringLiteral("Utilisez une adresse iCloud (@icloud.com, @me.com ou @mac.com)."));
    driver.type("imap_email", QStringLiteral("x"));
    QVERIFY(error().isEmpty());  // typing clears it

    driver.click(driver.back());
    QVERIFY(driver.choose(QStringLiteral("Autre compte IMAP")));
    driver.type("imap_email", QStringLiteral("clerc@example.test"));
    // For the generic account a name typed by hand ends the link: the next address leaves "clerc"
    // alone, and only the button copies the address again.
    driver.type("imap_username", QStringLiteral("clerc"));
    driver.type("imap_email", QStringLiteral("associe@example.test"));
    QCOMPARE(driver.child<QLineEdit>("imap_username")->text(), QStringLiteral("clerc"));  // no longer follows
    driver.click(driver.child<QPushButton>("use_email_button"));
    QCOMPARE(driver.child<QLineEdit>("imap_username")->text(), QStringLiteral("associe@example.test"));
    // The host alone triggers this refusal; the address and the user name are valid at this point.
    driver.type("imap_host", QStringLiteral("pro1.mail.ovh.net"));
    driver.click_next();
    QCOMPARE(error(), mail_account_setup_model::ovh_unsupported_offer_message_v1());

    // An address already registered under the same provider word, before any password.
    registry::save_registry(boost::json::object{
        {"version", 1}, {"active_account_id", ""},
        {"accounts", boost::json::array{{{"provider", "imap"}, {"email", "associe@example.test"},
                                          {"account_id", "imap:associe@example.test"}}}}});
    // A neutral host first, or the OVH refusal would hide the check for an existing account.
    driver.type("imap_host", QStringLiteral("imap.example.test"));
    driver.click_next();
    QCOMPARE(error(), QStringLiteral("Ce compte est déjà configuré."));
    QCOMPARE(wizard.current_page(), W::PAGE_IMAP_CONFIG);

    // IONOS: the server is locked until "Paramètres avancés".
    driver.click(driver.back());
    QVERIFY(driver.choose(QStringLiteral("IONOS")));
    auto* advanced = driver.child<QCheckBox>("imap_advanced");
    QVERIFY(advanced->isVisible());
    QVERIFY(driver.child<QLineEdit>("imap_host")->isReadOnly());
    QVERIFY(driver.child<QPushButton>("imap_help_button")->isVisible());
    advanced->setChecked(true);
    QVERIFY(!driver.child<QLineEdit>("imap_host")->isReadOnly());
    QVERIFY(driver.child<QCheckBox>("imap_ssl")->isEnabled());
    advanced->setChecked(false);
    QVERIFY(driver.child<QLineEdit>("imap_host")->isReadOnly());
    // Ports out of range cannot be typed.
    auto* port = driver.child<QSpinBox>("imap_port");
    // Typed as keystrokes because setValue() would just clamp the number, while typing goes
    // through the spin box's validator. The values are the nearest ones outside 1 to 65535. The
    // advanced box is ticked again first, since it was cleared above.
    for (const char* typed : {"0", "65536"}) {
      advanced->setChecked(true);
      port->clear();
      QTest::keyClicks(port, QString::fromLatin1(typed));
      QVERIFY(port->value() >= 1 && port->value() <= 65535);
    }
  }

  void password_page_and_refused_registration() {
    W wizard(nullptr, {}, {}, recording_services());
    wizard.show();
    Driver driver(wizard);
    QVERIFY(driver.choose(QStringLiteral("Yahoo Mail")));
    driver.type("imap_email", QStringLiteral("maitre@yahoo.fr"));
    driver.click_next();
    QCOMPARE(driver.on_page(W::PAGE_IMAP_PASSWORD, "page_title")->text(), QStringLiteral("Mot de passe d'application Yahoo"));
    const QList<QLabel*> labels = driver.on_page<QWidget>(W::PAGE_IMAP_PASSWORD, "password")->parentWidget()->findChildren<QLabel*>();
    // The notice is looked up by its text among the labels around the password field. Its wording
    // is a promise to the user: memory during the test, the system keychain only after success.
    QVERIFY(std::any_of(labels.begin(), labels.end(), [](QLabel* label) {
      return label->text() == QStringLiteral("Le secret reste en mémoire le temps du test, puis sera enregistré dans "
                                             "le trousseau de clés du système uniquement en cas de succès.");
    }));
    auto* password = driver.child<QLineEdit>("password");
    auto* show = driver.child<QPushButton>("show_password_button");
    driver.click(show);
    QCOMPARE(password->echoMode(), QLineEdit::Normal);
    QCOMPARE(show->text(), QStringLiteral("Masquer"));
    driver.click(show);
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QCOMPARE(show->text(), QStringLiteral("Afficher"));

    // White space only counts as no password; the wizard must stay on this page and say so.
    driver.type("password", QStringLiteral("   \t "));
    driver.click_next();
    QCOMPARE(driver.child<QLabel>("password_error")->text(), QStringLiteral("Le mot de passe est requis."));
    driver.type("password", QStringLiteral("abcd efgh ijkl mnop"));
    driver.click_next();
    QCOMPARE(wizard.current_page(), W::PAGE_IMAP_TEST);

    // The registry file turns invalid while the wizard is open: the registration is refused
    // with the storage text, the password field is emptied and nothing is stored.
    {
      // The inner block closes the file, and so writes it out, before the wizard reads it.
      QFile file(wizard_fixture::registry_path());
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("{ pas du json");
    }
    // The recorded test answers success, so this press gets past the connection and fails only at
    // the registration. That is why the status line says the connection was verified while an
    // error is shown on the same page.
    driver.click_next();
    wait_idle(wizard);
    QCOMPARE(wizard.current_page(), W::PAGE_IMAP_TEST);
    QVERIFY(!driver.error_on(W::PAGE_IMAP_TEST).isEmpty());
    QCOMPARE(driver.on_page(W::PAGE_IMAP_TEST, "status_line")->text(), QStringLiteral("Connexion vérifiée."));
    QVERIFY(password->text().isEmpty());
    QVERIFY(store_->entries().isEmpty());
    // The emptied field makes a retry impossible without typing the password again: the press
    // gives the error and the count stays at 1, so no test ran with an empty password.
    driver.click_next();
    QCOMPARE(driver.error_on(W::PAGE_IMAP_TEST), QStringLiteral("Le mot de passe est requis."));
    QCOMPARE(recorded_.count(), 1);
  }

  void busy_test_hides_back_and_cancel_releases_the_worker() {
    // Both are captured by reference in the test function, so the worker must have finished before
    // they go out of scope.
    std::atomic_bool release{false};
    std::atomic_int calls{0};
    MailSettingsServices services = services_;
    services.imap_test = [&](const ImapConnectionConfig&) {
      ++calls;
      // Blocks the worker for as long as release is false, which holds the wizard in its busy
      // state for the checks below.
      release.wait(false);
      return ImapTestResult{true};
    };
    int added = 0;
    // On the heap so that the test can destroy it itself, then look for effects that come after
    // its end.
    auto* wizard = new W(nullptr, {}, [&added] { ++added; }, services);
    wizard->show();
    Driver driver(*wizard);
    QVERIFY(driver.choose(QStringLiteral("Autre compte IMAP")));
    driver.type("imap_host", QStringLiteral("imap.example.test"));
    fill_and_test(driver, USER, QStringLiteral("secret"));
    QVERIFY(wizard->is_busy());
    QVERIFY(!driver.back()->isVisible());
    QVERIFY(!driver.next()->isEnabled());
    QCOMPARE(driver.next()->text(), QStringLiteral("Connexion en cours…"));
    QVERIFY(driver.child<QPushButton>("cancel_button")->isEnabled());
    QMetaObject::invokeMethod(driver.next(), "click");  // a second press while busy does nothing
    // The worker starts on its own thread, so the call may come a little later. Waiting for it
    // makes sure the function is really entered before it is released.
    QTRY_COMPARE(calls.load(), 1);

    // "Annuler" between the test's success and its registration: the test returns as the press
    // comes, before this thread can take its result; released, nothing registered.
    QElapsedTimer clock;
    clock.start();
    // The value must change before the notification: a woken wait() reads it again and goes back
    // to sleep if it is still false.
    release = true;
    release.notify_all();
    driver.click(driver.child<QPushButton>("cancel_button"));
    QCOMPARE(wizard->result(), int(QDialog::Rejected));
    // Cancelling may wait for the worker, but a worker that has been released ends quickly, so the
    // press must not hold the interface for long.
    QVERIFY(clock.elapsed() < 2500);
    QVERIFY(driver.child<QLineEdit>("password")->text().isEmpty());
    delete wizard;  // a late result reaches nobody
    // Gives anything still queued its turn before the checks; without it they could pass only
    // because a late result had not yet been delivered.
    QVERIFY(test_support::run_queued_turns(3));
    QCOMPARE(added, 0);
    QVERIFY(registry::list_accounts().empty());
    QCOMPARE(calls.load(), 1);
  }

  void silent_server_is_let_go_after_the_wait() {
    std::atomic_bool stop{false};
    // Accepts the connection and then says nothing until stop is set, so the real IMAP test hangs
    // waiting for a greeting. The short sleeps let the session notice stop soon.
    test_support::ScriptedImapServer silent([&stop](test_support::ScriptedImapSession&, int) {
      while (!stop.load()) QThread::msleep(20);
    });
    MailSettingsServices services = services_;
    // The release wait is much shorter than the test's own timeout, 100 ms against 1000 ms: on
    // "Annuler" the worker is still waiting for the server, so the wizard has to give up on it.
    services.worker_release_wait = std::chrono::milliseconds(100);
    services.imap_test_timeout_ms = 1000;
    W wizard(nullptr, {}, {}, services);
    wizard.show();
    Driver driver(wizard);
    QVERIFY(driver.choose(QStringLiteral("Autre compte IMAP")));
    driver.type("imap_host", QStringLiteral("127.0.0.1"));
    driver.child<QSpinBox>("imap_port")->setValue(silent.port());
    driver.child<QCheckBox>("imap_ssl")->setChecked(false);
    fill_and_test(driver, USER, QStringLiteral("secret"));
    // Cancelling before the connection is made would test another case; here the worker is already
    // waiting on the silent server.
    QTRY_COMPARE(silent.accepted(), 1);
    // The count covers more than this wizard, so the check compares it with its earlier value
    // instead of expecting exactly 1.
    const int kept_before = zorva_qt_managed_task::kept_thread_count();
    QElapsedTimer clock;
    clock.start();
    driver.click(driver.child<QPushButton>("cancel_button"));
    // A lower bound: the wizard must first give the worker its full 100 ms to finish before
    // letting it go.
    QVERIFY(clock.elapsed() >= services.worker_release_wait.count());
    QCOMPARE(zorva_qt_managed_task::kept_thread_count(), kept_before + 1);  // the test, still waiting
    // An IMAP client waits for the server's greeting before it logs in, so the password must not
    // have been sent.
    QVERIFY(!silent.received().contains("secret"));
    // Lets the server's session end; then the kept thread is awaited, so that it does not run on
    // into the end of the process or into another test's thread count.
    stop = true;
    QVERIFY(zorva_qt_managed_task::drain_kept_threads(std::chrono::milliseconds(10000)));
  }
};

// Provides main() with a QApplication, which the widgets need. The moc include after it is
// required because a class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestSetupWizard)
#include "test_setup_wizard.moc"

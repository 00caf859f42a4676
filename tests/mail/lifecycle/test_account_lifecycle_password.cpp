// Registration, reconnection, change of settings and label of password accounts over real
// registry files and a password store held in memory that fails on demand.

#include "lifecycle_fixture.h"
#include "mail/accounts/mail_account_setup_model.h"
#include "mail/accounts/mail_provider_guidance_model_v1.h"
#include "output_capture.h"

#include <QTest>

using namespace lifecycle_fixture;
using lifecycle::AccountOperationResult;
using lifecycle::GuidedAccountFields;
using lifecycle::LifecycleOptions;
using lifecycle::ServerAccountFields;

using Registration = std::function<AccountOperationResult(const LifecycleOptions&)>;
// Lets a std::function travel as a test data column. It has to stand at global scope and ahead of
// the first addColumn<Registration>().
Q_DECLARE_METATYPE(Registration)

namespace {

const QString IMAP_ID = QStringLiteral("imap:cabinet@exemple.fr");
// Quotes, a backslash, an accent and a trailing blank: characters that escaping or trimming would
// alter. The stored password must match it exactly.
const QString AWKWARD = QStringLiteral("gu\"il'le\\mets é ");

// Valid fields with blanks and capitals around the address and the host on purpose. The account
// they produce must still have the id IMAP_ID, so the registration has to normalise them.
ServerAccountFields imap_fields(const QString& preset = {}) {
  return {.email = QStringLiteral(" Cabinet@Exemple.FR "),
          .imap_host = QStringLiteral(" imap.exemple.fr "),
          .imap_port = 993,
          .imap_ssl = true,
          .provider_preset = preset,
          .password = QStringLiteral("Secret-IMAP-1")};
}

// The port is a JSON value so that rows can pass a number, text, a boolean or an array, as a form
// might send them.
ServerAccountFields with_port(boost::json::value port) {
  ServerAccountFields fields = imap_fields();
  fields.imap_port = std::move(port);
  return fields;
}

ServerAccountFields with_host(const QString& host) {
  ServerAccountFields fields = imap_fields();
  fields.imap_host = host;
  return fields;
}

// The port is given as text here, so the accepted Proton row also covers the conversion from
// "1143".
ServerAccountFields proton_fields(const QString& host) {
  return {.email = QStringLiteral("avocat@proton.me"),
          .imap_host = host,
          .imap_port = boost::json::value("1143"),
          .password = QStringLiteral("pont-local-42")};
}

// Wraps a registration so that a data row can hold it and run it later. The fields are captured by
// value, since the _data function has returned by the time the test calls it.
Registration imap(ServerAccountFields fields) {
  return [fields](const LifecycleOptions& options) { return lifecycle::secure_register_imap_account_v0(fields, options); };
}

Registration proton(ServerAccountFields fields) {
  return [fields](const LifecycleOptions& options) {
    return lifecycle::secure_register_proton_account_v0(fields, options);
  };
}

// Takes the operation as a function pointer, so Yahoo, iCloud and Infomaniak share one wrapper.
// Everything is captured by copy for the same reason as in imap().
Registration guided(AccountOperationResult (*operation)(const GuidedAccountFields&, const LifecycleOptions&),
                    const QString& email, const QString& password) {
  return [=](const LifecycleOptions& options) {
    return operation({.email = email, .password = password}, options);
  };
}

// For the providers that share a single operation and are told apart by the word passed as its
// first argument.
Registration mailbox(const QString& provider, const QString& email, const QString& password) {
  return [=](const LifecycleOptions& options) {
    return lifecycle::secure_register_mailbox_provider_v0(provider, {.email = email, .password = password}, options);
  };
}

// The registered line of a captured output.
QString registered_line(const QByteArray& output) {
  const QStringList lines = test_support::lines_starting_with(output, "[ACCOUNT] action=registered");
  // Anything other than exactly one line gives an empty string, so a missing or a repeated event
  // fails the caller's contains() check.
  return lines.size() == 1 ? lines.front() : QString();
}

}  // namespace

// Registrations travel through the data tables as functions and run against store_, whose flags
// and after_write hook choose the step that fails. Each test then compares three things that must
// stay consistent: the answer, the registry file and the password map. Log output is captured as
// well, since no password may appear in it.
class AccountLifecyclePasswordTest : public QObject {
  Q_OBJECT

  ScriptedStore store_;
  // Hands over the address of store_, so flags set on it between two calls take effect on the next
  // one.
  LifecycleOptions options() { return {.store = &store_}; }

  // An IMAP account registered and then given a scan status of its own.
  void seed_imap_account(const QString& scan_status = QStringLiteral("ready")) {
    QVERIFY(lifecycle::secure_register_imap_account_v0(imap_fields(), options()).ok);
    // Has to follow the registration, which itself sets the scan status to "ready".
    QVERIFY(registry::update_account_scan_status(IMAP_ID, scan_status));
  }

 private Q_SLOTS:
  void init() {
    reset_registry();
    // Also drops the after_write hook and every failure flag, so a row never inherits the failure
    // of the one before.
    store_ = ScriptedStore();
  }

  void registrations_data() {
    // Refused rows fill only the first two columns. registrations() therefore must not fetch the
    // others until it has returned for a refusal.
    QTest::addColumn<Registration>("registration");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("account_id");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("result_word");
    QTest::addColumn<QString>("auth_method");
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("stored");

    const QString ok;
    const QString invalid = QStringLiteral("invalid_configuration");
    // The preset is trimmed and put in lower case, so " IONOS " is saved as "ionos". It also
    // supplies the label, as none was typed, and the word logged as the result.
    QTest::newRow("imap ionos without label") << imap(imap_fields(" IONOS ")) << ok << IMAP_ID << "IONOS" << "ionos"
                                             << "imap_password" << "ionos" << "Secret-IMAP-1";
    QTest::newRow("imap without preset") << imap(imap_fields()) << ok << IMAP_ID << "IMAP" << "imap" << "imap_password"
                                         << "" << "Secret-IMAP-1";
    ServerAccountFields awkward = imap_fields();
    // The label loses its outer blanks but the password keeps its trailing one. The blank username
    // must not be saved as such, which registrations() checks on the entry.
    awkward.password = AWKWARD;
    awkward.display_name = QStringLiteral("  Associé   ");
    awkward.username = QStringLiteral("  ");
    QTest::newRow("awkward password kept as typed") << imap(awkward) << ok << IMAP_ID << "Associé" << "imap"
                                                    << "imap_password" << "" << AWKWARD;
    ServerAccountFields long_values = imap_fields();
    // 10,004 characters including a line break, beside a label of 500: neither may be cut or
    // altered on the way to the store and the registry.
    long_values.password = QString(10000, QLatin1Char('x')) + QStringLiteral("\nfin");
    long_values.display_name = QString(500, QLatin1Char('L'));
    QTest::newRow("long label, long password with a line break")
        << imap(long_values) << ok << IMAP_ID << QString(500, QLatin1Char('L')) << "imap" << "imap_password" << ""
        << long_values.password;
    // Text is accepted as a port once trimmed, provided it is a whole number: " 993 " passes,
    // while "993.0" and "abc" below do not.
    QTest::newRow("port with blanks") << imap(with_port(boost::json::value(" 993 "))) << ok << IMAP_ID << "IMAP" << "imap"
                                      << "imap_password" << "" << "Secret-IMAP-1";
    QTest::newRow("port abc") << imap(with_port(boost::json::value("abc"))) << invalid;
    // 0 and 65536 lie just outside the valid range of 1 to 65535. The boolean and the array below
    // check that other JSON types are not converted to a number.
    QTest::newRow("port 0") << imap(with_port(0)) << invalid;
    QTest::newRow("port 65536") << imap(with_port(65536)) << invalid;
    QTest::newRow("port 993.0 as text") << imap(with_port(boost::json::value("993.0"))) << invalid;
    QTest::newRow("port true") << imap(with_port(true)) << invalid;
    QTest::newRow("port array") << imap(with_port(boost::json::array{993})) << invalid;
    QTest::newRow("empty host") << imap(with_host("")) << invalid;
    QTest::newRow("blank host") << imap(with_host("   ")) << invalid;
    ServerAccountFields no_password = imap_fields();
    no_password.password.clear();
    QTest::newRow("empty password") << imap(no_password) << invalid;
    ServerAccountFields no_at = imap_fields();
    no_at.email = QStringLiteral("cabinet.exemple.fr");
    QTest::newRow("address without at sign") << imap(no_at) << invalid;
    ServerAccountFields marker_label = imap_fields();
    // A label containing a word such as "token" is refused, and like every refused row it must
    // leave no password in the store.
    marker_label.display_name = QStringLiteral("Mon token perso");
    QTest::newRow("label holding a marker word") << imap(marker_label) << invalid;

    // Proton accounts are reached through a bridge on the local machine, so the public hosts are
    // refused whatever their case, and the loopback address is accepted.
    QTest::newRow("proton public host") << proton(proton_fields("imap.proton.me")) << invalid;
    QTest::newRow("proton older public host in capitals") << proton(proton_fields("PROTONMAIL.COM")) << invalid;
    QTest::newRow("proton loopback bridge") << proton(proton_fields("127.0.0.1")) << ok << "proton:avocat@proton.me"
                                            << "Proton" << "bridge" << "proton_bridge" << "" << "pont-local-42";

    QTest::newRow("yahoo app password without blanks")
        << guided(lifecycle::secure_register_yahoo_account_v0, "jean@yahoo.fr", " abcd efgh\tijkl mnop ") << ok
        << "yahoo:jean@yahoo.fr" << "Yahoo Mail" << "imap_app_password" << "imap_app_password" << "yahoo"
        << "abcdefghijklmnop";
    QTest::newRow("icloud app password without blanks and hyphens")
        << guided(lifecycle::secure_register_icloud_account_v0, "Jean@iCloud.com", "abcd-efgh-ijkl-mnop ") << ok
        << "icloud:jean@icloud.com" << "iCloud Mail" << "imap_app_password" << "imap_app_password" << "icloud"
        << "abcdefghijklmnop";
    QTest::newRow("infomaniak device password trimmed")
        << guided(lifecycle::secure_register_infomaniak_account_v0, "jean@ik.me", " appareil 7 ") << ok
        << "infomaniak:jean@ik.me" << "Infomaniak Mail" << "imap_device_password" << "imap_device_password"
        << "infomaniak" << "appareil 7";
    QTest::newRow("orange") << mailbox("orange", "jean@orange.fr", " dédié ") << ok << "orange:jean@orange.fr"
                            << "Orange Mail" << "imap_dedicated_password" << "imap_dedicated_password" << "orange"
                            << "dédié";
    for (const char* word : {"free", "laposte", "bbox", "gandi", "ovh"}) {
      const QString provider = QString::fromLatin1(word);
      // The expected label comes from the guidance model instead of being repeated here. A missing
      // spec gives an empty expected label rather than a null dereference.
      const auto* spec = mail_provider_guidance_model_v1::spec_by_choice_id(provider);
      // The provider word is passed in capitals with blanks around it, so " FREE " has to be
      // recognised as "free".
      QTest::newRow(word) << mailbox(" " + provider.toUpper() + " ", "jean@" + provider + ".fr", "boite") << ok
                          << provider + ":jean@" + provider + ".fr" << (spec ? spec->label : QString())
                          << "imap_mailbox_password" << "imap_password" << provider << "boite";
    }
    // Yahoo is a known provider with an operation of its own, so the shared one must refuse it
    // even though the address and password are filled in.
    QTest::newRow("yahoo is not a mailbox-password provider") << mailbox("Yahoo", "jean@yahoo.fr", "boite") << invalid;
    QTest::newRow("hidden provider sfr") << mailbox("sfr", "jean@sfr.fr", "boite") << invalid;
  }

  // Every accepted registration stores the family's form of the password, writes an entry
  // holding no password, makes it active and logs its result; a refused one writes nothing.
  void registrations() {
    QFETCH(Registration, registration);
    QFETCH(QString, code);
    test_support::OutputCapture capture;
    const AccountOperationResult result = registration(options());
    // Capturing ends before the first comparison, so text printed by a failing check cannot end up
    // in the output examined below.
    const QByteArray output = capture.finish();
    QCOMPARE(result.code, code);
    if (!code.isEmpty()) {
      QVERIFY(!result.ok);
      // A refusal returns no entry, leaves the store empty and does not even create the registry
      // file.
      QVERIFY(!result.entry);
      QVERIFY(store_.passwords.isEmpty());
      QVERIFY(!QFile::exists(registry_path()));
      return;
    }
    QFETCH(QString, account_id);
    QFETCH(QString, label);
    QFETCH(QString, result_word);
    QFETCH(QString, auth_method);
    QFETCH(QString, preset);
    QFETCH(QString, stored);
    QVERIFY(result.ok);
    const mail_accounts_registry::MailAccount entry = entry_of(account_id);
    QCOMPARE(*result.entry, entry);
    QCOMPARE(text_of(entry, "display_name"), label);
    QCOMPARE(text_of(entry, "auth_method"), auth_method);
    // Tells an absent preset from one saved as empty text, which text_of() alone could not do.
    QCOMPARE(entry.provider_preset.has_value(), !preset.isEmpty());
    QCOMPARE(text_of(entry, "provider_preset"), preset);
    QCOMPARE(text_of(entry, "secret_ref"), account_id);
    QCOMPARE(text_of(entry, "connection_status"), QStringLiteral("connected"));
    QCOMPARE(text_of(entry, "scan_status"), QStringLiteral("ready"));
    // A registration counts as a successful connection test, so both times must be the same.
    QCOMPARE(text_of(entry, "last_connection_test_at"), text_of(entry, "last_successful_connection_at"));
    QVERIFY(!entry.username || !entry.username->trimmed().isEmpty());
    QCOMPARE(active_id(), account_id);
    // The map holds this one password only, in the form given by the "stored" column rather than
    // as typed.
    QCOMPARE(store_.passwords, (QMap<QString, QString>{{account_id, stored}}));
    // Neither the registry file nor the log may contain the password; the entry refers to it
    // through secret_ref, which is the account id.
    QVERIFY(!registry_bytes().contains(stored.toUtf8()));
    QVERIFY(!output.contains(stored.toUtf8()));
    QVERIFY2(registered_line(output).contains("result=" + result_word), output.constData());
  }

  void preset_families_use_the_preset_server_data() {
    QTest::addColumn<Registration>("registration");
    QTest::addColumn<QString>("account_id");
    QTest::addColumn<QString>("username");
    QTest::newRow("yahoo") << guided(lifecycle::secure_register_yahoo_account_v0, "jean@yahoo.fr", "a b")
                           << "yahoo:jean@yahoo.fr" << "jean@yahoo.fr";
    QTest::newRow("icloud") << guided(lifecycle::secure_register_icloud_account_v0, "jean@icloud.com", "a-b")
                            << "icloud:jean@icloud.com" << "jean";
    QTest::newRow("free") << mailbox("free", "jean@free.fr", "p") << "free:jean@free.fr" << "jean@free.fr";
  }
  void preset_families_use_the_preset_server() {
    QFETCH(Registration, registration);
    QFETCH(QString, account_id);
    QFETCH(QString, username);
    QVERIFY(registration(options()).ok);
    const mail_accounts_registry::MailAccount entry = entry_of(account_id);
    // The expected server is read from the preset model, so a change of host or port there needs
    // no edit here.
    const boost::json::object preset =
        mail_account_setup_model::imap_preset_defaults(text_of(entry, "provider_preset"));
    QCOMPARE(text_of(entry, "imap_host"), text_of(preset, "imap_host"));
    QCOMPARE(text_of(entry, "imap_port"), text_of(preset, "imap_port"));
    QCOMPARE(text_of(entry, "username"), username);
  }

  // The duplicate test comes first: nothing is written anywhere, whatever else is wrong.
  void an_existing_id_answers_duplicate_before_any_check() {
    QVERIFY(lifecycle::secure_register_imap_account_v0(imap_fields(), options()).ok);
    const QByteArray before = registry_bytes();
    // Counts the store calls so far; the refused attempt must not add one, not even a read.
    const int calls = store_.calls;
    // A bad port and an empty password would each give "invalid_configuration" on their own.
    // Getting "duplicate" shows which check runs first.
    ServerAccountFields again = with_port(boost::json::value("abc"));
    again.password.clear();
    QCOMPARE(lifecycle::secure_register_imap_account_v0(again, options()).code, QStringLiteral("duplicate"));
    QCOMPARE(store_.calls, calls);
    QCOMPARE(registry_bytes(), before);
    QCOMPARE(store_.passwords.value(IMAP_ID), QStringLiteral("Secret-IMAP-1"));
  }

  void a_new_account_becomes_active_over_another() {
    QVERIFY(lifecycle::secure_register_imap_account_v0(imap_fields(), options()).ok);
    QVERIFY(guided(lifecycle::secure_register_yahoo_account_v0, "jean@yahoo.fr", "abcd")(options()).ok);
    QCOMPARE(active_id(), QStringLiteral("yahoo:jean@yahoo.fr"));
    QCOMPARE(registry::list_accounts().size(), std::size_t(2));
  }

  void store_failures_data() {
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("code");
    QTest::newRow("write refused") << "write" << "keychain_error";
    QTest::newRow("read-back refused") << "read" << "keychain_error";
    // The write reports success but nothing can be read afterwards. The registration reads the
    // password back to catch this, and treats it like a refused write.
    QTest::newRow("nothing reads back") << "forget" << "keychain_error";
    QTest::newRow("registry save fails after the write") << "save" << "unknown_error";
    QTest::newRow("save fails and the password cannot be deleted") << "save_and_delete" << "unknown_error";
  }
  // A failure after the password was written deletes it again; the registry stays as it was;
  // a deletion that fails itself still answers, with an event that holds no secret.
  void store_failures() {
    QFETCH(QString, failure);
    QFETCH(QString, code);
    // Registers another account before any failure is set, so the registry has content that the
    // failed attempt could damage.
    QVERIFY(guided(lifecycle::secure_register_yahoo_account_v0, "autre@yahoo.fr", "abcd")(options()).ok);
    const QByteArray before = registry_bytes();
    store_.fail_write = failure == QLatin1String("write");
    store_.fail_read = failure == QLatin1String("read");
    store_.forget_writes = failure == QLatin1String("forget");
    if (failure.startsWith(QLatin1String("save")))
      store_.after_write = [this, failure] {
        make_registry_saves_fail();
        store_.fail_delete = failure == QLatin1String("save_and_delete");
      };

    test_support::OutputCapture capture;
    const AccountOperationResult result = lifecycle::secure_register_imap_account_v0(imap_fields(), options());
    const QByteArray output = capture.finish();
    QCOMPARE(result.code, code);
    QVERIFY(!result.entry);
    QVERIFY(!output.contains("Secret-IMAP-1"));
    QCOMPARE(test_support::lines_starting_with(output, "[ACCOUNT] action=registered").size(), 0);
    const QStringList rollback = test_support::lines_starting_with(output, "[ACCOUNT] action=rollback_failed");
    if (failure == QLatin1String("save_and_delete")) {
      // The password could not be taken back, so it is still in the store and one event names the
      // provider. The answer remains the code of the failed save.
      QCOMPARE(rollback.size(), 1);
      QVERIFY(rollback.front().contains("provider=imap"));
      QCOMPARE(store_.passwords.value(IMAP_ID), QStringLiteral("Secret-IMAP-1"));
      return;
    }
    QCOMPARE(rollback.size(), 0);
    QVERIFY(!store_.passwords.contains(IMAP_ID));
    // The rows whose saves were made to fail stop here; the byte comparison applies to the
    // failures of the store itself.
    if (failure.startsWith(QLatin1String("save"))) return;
    QCOMPARE(registry_bytes(), before);
  }

  void a_refused_entry_deletes_the_password_again() {
    ServerAccountFields fields = imap_fields();
    // The address, host, port and password are all valid here, so only the label can cause the
    // refusal.
    fields.display_name = QStringLiteral("Identifiants secret");
    QCOMPARE(lifecycle::secure_register_imap_account_v0(fields, options()).code,
             QStringLiteral("invalid_configuration"));
    // The store was used before the refusal came, so the empty map below means that the password
    // was written and then deleted, not that it was never written.
    QVERIFY(store_.calls > 0);
    QVERIFY(store_.passwords.isEmpty());
    QVERIFY(!QFile::exists(registry_path()));
  }

  void reconnections_and_changes_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("account_id");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("host");
    // An empty code marks a row that must succeed.
    QTest::addColumn<QString>("code");
    const QString email = QStringLiteral("cabinet@exemple.fr");
    QTest::newRow("reconnect with another address")
        << "reconnect" << IMAP_ID << "autre@exemple.fr" << "neuf" << "imap.exemple.fr" << "identity_mismatch";
    QTest::newRow("reconnect a yahoo account")
        << "reconnect" << "yahoo:jean@yahoo.fr" << "jean@yahoo.fr" << "neuf" << "imap.mail.yahoo.com"
        << "not_supported_yet";
    // The same Yahoo account gets two different answers: reconnecting it is "not_supported_yet",
    // while changing it is "account_not_found".
    QTest::newRow("change a yahoo account")
        << "modify" << "yahoo:jean@yahoo.fr" << "jean@yahoo.fr" << "neuf" << "imap.mail.yahoo.com"
        << "account_not_found";
    QTest::newRow("reconnect an unknown account")
        << "reconnect" << "imap:personne@exemple.fr" << "personne@exemple.fr" << "neuf" << "h" << "account_not_found";
    QTest::newRow("reconnect as the proton operation")
        << "reconnect_proton" << IMAP_ID << email << "neuf" << "imap.exemple.fr" << "not_supported_yet";
    // A reconnection needs a password. A change does not, and the row without one further down
    // succeeds and keeps the stored password.
    QTest::newRow("reconnect without password")
        << "reconnect" << IMAP_ID << email << "" << "imap.exemple.fr" << "invalid_configuration";
    QTest::newRow("reconnect with a bad port")
        << "reconnect_bad_port" << IMAP_ID << email << "neuf" << "imap.exemple.fr" << "invalid_configuration";
    QTest::newRow("reconnect with blanks around the id and a capital address")
        << "reconnect" << "  " + IMAP_ID + " " << " Cabinet@exemple.fr" << "neuf" << "imap2.exemple.fr" << "";
    QTest::newRow("change without password") << "modify" << IMAP_ID << email << "" << "imap2.exemple.fr" << "";
    QTest::newRow("change with a password") << "modify" << IMAP_ID << email << "neuf" << "imap2.exemple.fr" << "";
  }
  // Refusals write nothing; a reconnection sets "ready", a change keeps the scan status, and
  // only a typed password replaces the stored one.
  void reconnections_and_changes() {
    QFETCH(QString, operation);
    QFETCH(QString, account_id);
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, host);
    QFETCH(QString, code);
    // A scan status other than "ready" is needed to tell a reconnection, which sets "ready", from
    // a change, which must leave the status alone.
    seed_imap_account(QStringLiteral("pending_activation"));
    // The target of the Yahoo rows; in the other rows it is a bystander.
    QVERIFY(guided(lifecycle::secure_register_yahoo_account_v0, "jean@yahoo.fr", "abcd")(options()).ok);
    const QByteArray before = registry_bytes();
    const auto stored_before = store_.passwords;

    // Port and encryption differ from the registered 993 and true, so the checks below can see
    // that they were saved. The blank label must leave the existing "IMAP" in place.
    ServerAccountFields fields{.email = email, .imap_host = host, .imap_port = 1993, .imap_ssl = false,
                               .display_name = QStringLiteral("   "), .password = password};
    if (operation == QLatin1String("reconnect_bad_port")) fields.imap_port = boost::json::value("abc");
    const AccountOperationResult result =
        operation.startsWith(QLatin1String("reconnect_proton"))
            ? lifecycle::secure_reconnect_proton_account_v0(account_id, fields, options())
        : operation.startsWith(QLatin1String("reconnect"))
            ? lifecycle::secure_reconnect_imap_account_v0(account_id, fields, options())
            : lifecycle::secure_modify_imap_account_v0(account_id, fields, options());
    QCOMPARE(result.code, code);
    if (!code.isEmpty()) {
      QCOMPARE(registry_bytes(), before);
      QCOMPARE(store_.passwords, stored_before);
      return;
    }
    const mail_accounts_registry::MailAccount entry = entry_of(IMAP_ID);
    QCOMPARE(*result.entry, entry);
    QCOMPARE(text_of(entry, "account_id"), IMAP_ID);
    QCOMPARE(text_of(entry, "imap_host"), host);
    QCOMPARE(text_of(entry, "imap_port"), QStringLiteral("1993"));
    // text_of() renders a false value as "False", with a capital.
    QCOMPARE(text_of(entry, "imap_ssl"), QStringLiteral("False"));
    QCOMPARE(text_of(entry, "display_name"), QStringLiteral("IMAP"));
    QCOMPARE(text_of(entry, "connection_status"), QStringLiteral("connected"));
    QCOMPARE(text_of(entry, "scan_status"),
             operation == QLatin1String("reconnect") ? QStringLiteral("ready") : QStringLiteral("pending_activation"));
    QCOMPARE(store_.passwords.value(IMAP_ID), password.isEmpty() ? QStringLiteral("Secret-IMAP-1") : password);
  }

  void a_proton_reconnection_refuses_the_public_host() {
    QVERIFY(lifecycle::secure_register_proton_account_v0(proton_fields("127.0.0.1"), options()).ok);
    // Mixed case and a subdomain of the public host, which must be refused as at registration. The
    // new password must not reach the store, as the last check shows.
    ServerAccountFields fields = proton_fields("mail.Proton.me");
    fields.password = QStringLiteral("nouveau");
    QCOMPARE(lifecycle::secure_reconnect_proton_account_v0("proton:avocat@proton.me", fields, options()).code,
             QStringLiteral("invalid_configuration"));
    QCOMPARE(store_.passwords.value("proton:avocat@proton.me"), QStringLiteral("pont-local-42"));
  }

  void a_replaced_password_stays_when_a_later_step_fails() {
    seed_imap_account();
    ServerAccountFields fields = imap_fields();
    fields.password = QStringLiteral("remplacé");
    // An empty optional stands for a save that failed, without touching the registry files.
    const auto refused_save = [](const QString&, const lifecycle::ConnectionSettingsChange&) {
      return std::optional<mail_accounts_registry::MailAccount>{};
    };
    // Only this one step is replaced, so the password is still written to the store before the
    // failure.
    const LifecycleOptions failing_save{.store = &store_, .success_steps = {.apply_reconnect_success = refused_save}};
    QCOMPARE(lifecycle::secure_reconnect_imap_account_v0(IMAP_ID, fields, failing_save).code,
             QStringLiteral("unknown_error"));
    // Unlike a registration, a reconnection does not take the new password back when a later step
    // fails: the old one was already overwritten.
    QCOMPARE(store_.passwords.value(IMAP_ID), QStringLiteral("remplacé"));

    // A refused write stops the reconnection earlier and is told apart by its own code.
    store_.fail_write = true;
    QCOMPARE(lifecycle::secure_reconnect_imap_account_v0(IMAP_ID, fields, options()).code,
             QStringLiteral("keychain_error"));
  }

  void label_changes() {
    seed_imap_account();
    QVERIFY(lifecycle::update_account_display_name_v0(IMAP_ID, QStringLiteral(" Associés ")).ok);
    QCOMPARE(text_of(entry_of(IMAP_ID), "display_name"), QStringLiteral("Associés"));

    test_support::OutputCapture capture;
    // A blank label is accepted and keeps the current one. The call still succeeds, returns the
    // entry and logs one update.
    const AccountOperationResult blanks = lifecycle::update_account_display_name_v0(" " + IMAP_ID, QStringLiteral("  "));
    const QByteArray output = capture.finish();
    QVERIFY(blanks.ok);
    QCOMPARE(text_of(*blanks.entry, "display_name"), QStringLiteral("Associés"));
    QCOMPARE(test_support::lines_starting_with(output, "[ACCOUNT] action=label_updated").size(), 1);

    const QByteArray before = registry_bytes();
    // The same rule as at registration: a label containing a word such as "secret" is refused.
    QCOMPARE(lifecycle::update_account_display_name_v0(IMAP_ID, QStringLiteral("Compte secret")).code,
             QStringLiteral("invalid_configuration"));
    QCOMPARE(lifecycle::update_account_display_name_v0(QStringLiteral("imap:x@y.fr"), QStringLiteral("A")).code,
             QStringLiteral("account_not_found"));
    // A blank id is invalid input, whereas the unknown id above is reported as not found. None of
    // the three refusals may change the registry file.
    QCOMPARE(lifecycle::update_account_display_name_v0(QStringLiteral("  "), QStringLiteral("A")).code,
             QStringLiteral("invalid_configuration"));
    QCOMPARE(registry_bytes(), before);
  }
};

QTEST_GUILESS_MAIN(AccountLifecyclePasswordTest)
#include "test_account_lifecycle_password.moc"

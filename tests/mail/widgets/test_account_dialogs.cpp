// Reconnection and change of an account from its card with real dialogs: IMAP and Proton Mail
// Bridge against the private Dovecot (plain port with STARTTLS standing for the Bridge), the
// local label of the OAuth accounts, and the Gmail and Microsoft reconnections against the
// loopback sign-in stand-ins with their browsers.
#include "account_entries.h"
#include "../connectors/token_file_tampering.h"
#include "dovecot_server.h"
#include "google_stand_in.h"
#include "microsoft_stand_in.h"
#include "tab_fixture.h"

#include "foundation/mail_secrets_store.h"
#include "mail/connectors/gmail/mail_gmail_account_service.h"
#include "mail/connectors/microsoft/mail_microsoft_account_service.h"
#include "mail/connectors/oauth/microsoft_oauth.h"
#include "mail/widgets/account_dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QSpinBox>
#include <QSslCertificate>
#include <QTemporaryDir>

using namespace mail_accounts_settings_ui;
using namespace tab_fixture;
using test_support::BrowserStandIn;
using test_support::DovecotServer;
using Kind = test_support::BrowserStep::Kind;
namespace gmail = mail_gmail_account_service;
namespace model = mail_account_setup_model;
namespace registry = mail_accounts_registry;

namespace {

const QString USER = QString::fromLatin1(DovecotServer::USER);
const QString PASSWORD = QString::fromUtf8(DovecotServer::PASSWORD);

// Fills a dialog's fields, presses its action button and waits for the dialog to end or show an
// error; gives the dialog's result.
struct DialogScript {
  // The names are the fields' object names; one that the dialog lacks ends the run with -1.
  QMap<QString, QString> texts;  // field name -> text typed
  int port = 0;                  // 0: left as shown
  // When false, the fields are filled but nothing is pressed and the dialog counts as cancelled.
  bool press = true;
  QString error;                 // the error line when the dialog stayed open

  // Uses show() instead of exec(), so the function keeps control and can type, click and wait in
  // sequence. It gives -1 when a field is missing or nothing happens within 30 seconds, which is
  // neither Accepted nor Rejected.
  int run(QDialog& dialog) {
    dialog.show();
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
      auto* field = dialog.findChild<QLineEdit*>(it.key());
      if (!field) return -1;
      field->setText(it.value());
    }
    if (port) dialog.findChild<QSpinBox*>(QStringLiteral("port"))->setValue(port);
    if (!press) return int(QDialog::Rejected);
    // The dialogs do not share one name for their main button, so the second name is tried when
    // the first is absent.
    auto* action = dialog.findChild<QPushButton*>(QStringLiteral("action_button"));
    if (!action) action = dialog.findChild<QPushButton*>(QStringLiteral("save_button"));
    QTest::mouseClick(action, Qt::LeftButton);
    auto* error_line = dialog.findChild<QLabel*>(QStringLiteral("error_line"));
    // Waiting handles events, which lets the result of a background connection test reach the
    // dialog. The wait ends on the first of two signs: the dialog closed, or its error line got a
    // text.
    if (!QTest::qWaitFor([&] { return !dialog.isVisible() || (error_line && !error_line->text().isEmpty()); }, 30000))
      return -1;
    // On success this copies an empty line, which also wipes the error of an earlier run.
    if (error_line) error = error_line->text();
    // A dialog still open has shown an error and counts as rejected; one that closed by itself
    // gives its own result.
    const int result = dialog.isVisible() ? int(QDialog::Rejected) : dialog.result();
    // Closes a dialog left open by an error, so that it does not stay on screen for the next step
    // of the test.
    dialog.done(result);
    return result;
  }
};

}  // namespace

// Clicks the buttons of real account cards and checks what each operation leaves behind: the
// registry, the password store, the card's feedback and the recorder's log. The servers live for
// the whole suite, while init() renews the home directory, the store, the recorder, the boxes and
// the script for each test. A test saves the accounts, fills script_, builds the panel from
// services() and clicks. IMAP, Proton and label dialogs are finished when the click returns; OAuth
// reconnections go on in the background, so those tests wait for the tab to be idle.
class TestAccountDialogs : public QObject {
  Q_OBJECT

  DovecotServer dovecot_;
  std::unique_ptr<test_support::GoogleStandIn> google_;
  std::unique_ptr<microsoft_stand_in::MicrosoftSignInStandIn> microsoft_;
  std::unique_ptr<QTemporaryDir> home_;
  // Keeps passwords in memory, away from the system's keyring. The services hold a plain pointer
  // to it, so a panel must be gone before init() replaces the store; the tests keep their panels
  // in local variables for that.
  std::unique_ptr<mail_secrets_store::InMemoryMailSecretsStore> store_;
  Recorder recorder_;
  Boxes boxes_;
  DialogScript script_;
  // Atomic so that the replaced connection test may count from a thread other than the test's.
  std::atomic_int imap_tests_{0};

  // Builds new services at each call from the state of the moment, including the callback port, so
  // it belongs after init(). Tests with a local variable of the same name have to write
  // this->services().
  MailSettingsServices services() {
    MailSettingsServices services;
    services.store = store_.get();
    services.environment.engine.ca_certificates = QSslCertificate::fromPath(dovecot_.ca_certificate_path());
    services.environment.google = {.authorization = google_->authorization_url(),
                                   .token = google_->token_url(),
                                   .gmail_api = google_->base_url(),
                                   .ca_certificates = google_->ca_certificates()};
    services.environment.microsoft = microsoft_->endpoints(dovecot_);
    // The Microsoft browser consents by default. No Google browser is set here; the Gmail tests
    // that need one install their own.
    services.open_microsoft_browser = microsoft_->browser(microsoft_stand_in::Consent::given);
    boxes_.install(services);
    // Routes the dialogs to the script. It reads script_ only when a dialog opens, so a test can
    // change the script between two clicks. A test with its own run_dialog must set it after
    // calling services(), which overwrites it.
    boxes_.run_dialog = [this](QDialog& dialog) { return script_.run(dialog); };
    return services;
  }

  std::unique_ptr<MailAccountsSettingsPanel> panel(const MailSettingsServices& services) {
    return show_panel(recorder_, services);
  }

  // The six accounts with the IMAP one on Dovecot's TLS port with its password stored, and the
  // Gmail and Microsoft ones named after the stand-ins' users.
  void save_dovecot_accounts(const QString& oauth_email = USER) {
    // The indexes below follow the order of six_accounts(); the Yahoo account and the disabled one
    // stay as they are.
    boost::json::array accounts = six_accounts(dovecot_.tls_port());
    accounts[0].as_object()["username"] = DovecotServer::USER;
    accounts[0].as_object()["email"] = DovecotServer::USER;
    // The id has to follow the new address, because cards, registry entries and stored passwords
    // are all looked up by id.
    accounts[0].as_object()["account_id"] = ("imap:" + USER).toStdString();
    accounts[0].as_object()["imap_host"] = DovecotServer::HOST;
    accounts[1].as_object()["email"] = oauth_email.toStdString();
    accounts[1].as_object()["account_id"] = ("gmail:" + oauth_email).toStdString();
    accounts[2].as_object()["email"] = oauth_email.toStdString();
    accounts[2].as_object()["account_id"] = ("microsoft:" + oauth_email).toStdString();
    // The Proton account keeps its own id and address; only its login and its server settings now
    // lead to Dovecot.
    accounts[3].as_object()["imap_port"] = dovecot_.plain_port();
    accounts[3].as_object()["imap_host"] = DovecotServer::HOST;
    accounts[3].as_object()["username"] = DovecotServer::USER;
    accounts[3].as_object()["imap_ssl"] = true;
    save_accounts(accounts, "imap:" + USER);
    // Only the IMAP account gets a stored password, so a Proton reconnection has to type one.
    store_->set_mail_password("imap:" + USER, PASSWORD);
  }
  const QString imap_id() const { return "imap:" + USER; }

 private Q_SLOTS:
  void initTestCase() {
    // Dovecot comes first, because the Microsoft endpoints later ask it for its TLS port and CA
    // certificate.
    QVERIFY2(dovecot_.start(), qPrintable(dovecot_.error()));
    google_ = std::make_unique<test_support::GoogleStandIn>();
    QVERIFY(google_->valid());
    microsoft_ = std::make_unique<microsoft_stand_in::MicrosoftSignInStandIn>();
  }
  void init() {
    home_ = wizard_fixture::fresh_sign_in_home(*google_);
    QVERIFY(home_);
    store_ = std::make_unique<mail_secrets_store::InMemoryMailSecretsStore>();
    // A new port for each test keeps the redirects of two sign-ins apart.
    microsoft_->new_callback_port();
    // The three objects are assigned in place, so their addresses do not change from one test to
    // the next.
    recorder_ = Recorder();
    boxes_ = Boxes();
    script_ = DialogScript();
  }
  // No redirect thread of this test may still be running when the next one starts.
  void cleanup() { microsoft_->join(); }

  // ----- the test rule of a change

  void modify_test_rule_data() {
    // Each row is compared with the account built in modify_test_rule(): user avocat on
    // imap.example.test. Only a change that affects the connection calls for a test.
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("ssl");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("needed");
    QTest::newRow("nothing changed") << "avocat" << "imap.example.test" << 993 << true << "" << false;
    // Spaces around the user name and host do not count as a change, and a password made only of
    // blanks counts as none typed.
    QTest::newRow("padded values") << " avocat " << " imap.example.test " << 993 << true << "   " << false;
    // One character of password is enough to need a test, even with the same server settings.
    QTest::newRow("password") << "avocat" << "imap.example.test" << 993 << true << "x" << true;
    QTest::newRow("user name") << "avocate" << "imap.example.test" << 993 << true << "" << true;
    QTest::newRow("host") << "avocat" << "mail.example.test" << 993 << true << "" << true;
    // From here each row alters a single server setting, so a comparison that forgot that setting
    // fails on its own row.
    QTest::newRow("port") << "avocat" << "imap.example.test" << 143 << true << "" << true;
    QTest::newRow("tls") << "avocat" << "imap.example.test" << 993 << false << "" << true;
  }
  void modify_test_rule() {
    QFETCH(QString, username);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, ssl);
    QFETCH(QString, password);
    QFETCH(bool, needed);
    // The account has no port or TLS value. The first row still expects 993 with TLS to be
    // unchanged, so the context has to supply those as defaults.
    const auto context = model::ReconnectAccountContext::from_account(account_entries::account_of(boost::json::object{
        {"account_id", "imap:a@example.test"}, {"provider", "imap"}, {"email", "a@example.test"},
        {"username", "avocat"}, {"imap_host", "imap.example.test"}}));
    QVERIFY(context);
    QCOMPARE(imap_modify_requires_connection_test(*context, username, host, port, ssl, password), needed);
  }

  // ----- changes

  void label_only_change_saves_without_test() {
    save_dovecot_accounts();
    MailSettingsServices services = this->services();
    // This replacement refuses every connection. If the change of label ran a test, the counter
    // would show it and the new label would not be saved.
    services.imap_test = [this](const ImapConnectionConfig&) {
      ++imap_tests_;
      return ImapTestResult{false, QStringLiteral("unknown_error")};
    };
    script_.texts = {{"display_name", QStringLiteral("Cabinet Lyon")}};
    auto tab = panel(services);
    // The click runs the dialog's script before it returns, so the results can be checked at once
    // without waiting.
    QTest::mouseClick(button(tab->card_for(imap_id()), "Modifier"), Qt::LeftButton);
    QCOMPARE(imap_tests_.load(), 0);
    QCOMPARE(wizard_fixture::text_of(*registry::get_account_by_id(imap_id()), "display_name"),
             QStringLiteral("Cabinet Lyon"));
    QCOMPARE(tab->card_for(imap_id())->feedback(), QStringLiteral("Compte IMAP modifié."));
    QCOMPARE(recorder_.log, QStringList{"changed"});
  }

  void port_change_tests_with_the_stored_password() {
    save_dovecot_accounts();
    // The change to the plain port (upgraded by STARTTLS) is tested with the stored password,
    // for real.
    script_.port = dovecot_.plain_port();
    auto tab = panel(services());
    // Installed after services(), which sets its own run_dialog. TLS is unticked before the script
    // enters the port, so the port typed by the script is the final one.
    boxes_.run_dialog = [this](QDialog& dialog) {
      dialog.findChild<QCheckBox*>(QStringLiteral("ssl"))->setChecked(false);
      return script_.run(dialog);
    };
    QTest::mouseClick(button(tab->card_for(imap_id()), "Modifier"), Qt::LeftButton);
    QVERIFY2(script_.error.isEmpty(), qPrintable(script_.error));
    // A missing port reads as 0 and fails the comparison.
    QCOMPARE(registry::get_account_by_id(imap_id())->imap_port.value_or(0), int(dovecot_.plain_port()));
    // The password field was left empty, so the stored password must have been used and kept.
    QCOMPARE(store_->get_mail_password(imap_id()).value_or(QString()), PASSWORD);
    QCOMPARE(recorder_.log, QStringList{"changed"});

    // Without a stored password the change stops before any test.
    store_->delete_mail_password(imap_id());
    // The account is now saved on the plain port, so going back to the TLS port is again a change
    // that needs a test, this time with no password to run it.
    script_.port = dovecot_.tls_port();
    QTest::mouseClick(button(tab->card_for(imap_id()), "Modifier"), Qt::LeftButton);
    QCOMPARE(script_.error, QStringLiteral("Mot de passe requis pour tester la nouvelle configuration."));
    // The refused change leaves the port saved by the first one.
    QCOMPARE(registry::get_account_by_id(imap_id())->imap_port.value_or(0), int(dovecot_.plain_port()));
  }

  void failed_change_marks_nothing() {
    save_dovecot_accounts();
    // The registry is compared byte for byte, so a status or error code written by the failed
    // attempt would be seen. A failed reconnection differs: it does mark the account.
    const QByteArray before = wizard_fixture::registry_bytes();
    script_.texts = {{"password", QStringLiteral("faux")}};
    auto tab = panel(services());
    QTest::mouseClick(button(tab->card_for(imap_id()), "Modifier"), Qt::LeftButton);
    QVERIFY(!script_.error.isEmpty());
    QCOMPARE(wizard_fixture::registry_bytes(), before);
    QCOMPARE(store_->get_mail_password(imap_id()).value_or(QString()), PASSWORD);
    // No change was saved, so the host must not be told of one.
    QVERIFY(recorder_.log.isEmpty());
  }

  void label_dialog() {
    save_dovecot_accounts();
    auto tab = panel(services());
    const QString gmail_id = "gmail:" + USER;
    // "Annuler" saves nothing.
    script_.press = false;
    script_.texts = {{"display_name", QStringLiteral("Associé")}};
    const QByteArray before = wizard_fixture::registry_bytes();
    QTest::mouseClick(button(tab->card_for(gmail_id), "Modifier"), Qt::LeftButton);
    QCOMPARE(wizard_fixture::registry_bytes(), before);
    QVERIFY(recorder_.log.isEmpty());
    // The title proves that the dialog opened, so the unchanged registry is not due to a click
    // that did nothing.
    QVERIFY(boxes_.shown.contains("dialog|Modifier — " + registry::provider_display_name("gmail")));
    // The script still holds the same text, so this second pass differs only in pressing the
    // button.
    script_.press = true;
    QTest::mouseClick(button(tab->card_for(gmail_id), "Modifier"), Qt::LeftButton);
    QCOMPARE(wizard_fixture::text_of(*registry::get_account_by_id(gmail_id), "display_name"), QStringLiteral("Associé"));
    QCOMPARE(tab->card_for(gmail_id)->feedback(), QStringLiteral("Libellé modifié."));
    // One entry for two dialogs: the cancelled one reported nothing.
    QCOMPARE(recorder_.log, QStringList{"changed"});
  }

  // ----- reconnections

  void imap_reconnection_against_dovecot() {
    save_dovecot_accounts();
    // Replaces the good password with an outdated one, so that keeping it after a failure and
    // replacing it after a success can be told apart.
    store_->set_mail_password(imap_id(), QStringLiteral("ancien"));
    auto tab = panel(services());
    // A wrong password: the account is marked, the old password stays.
    script_.texts = {{"password", QStringLiteral("faux")}};
    QTest::mouseClick(button(tab->card_for(imap_id()), "Reconnecter"), Qt::LeftButton);
    QVERIFY(!script_.error.isEmpty());
    QCOMPARE(store_->get_mail_password(imap_id()).value_or(QString()), QStringLiteral("ancien"));
    QVERIFY(registry::account_needs_reconnect(*registry::get_account_by_id(imap_id())));
    // Being marked for reconnection must not block the card's own connection test.
    QVERIFY(button(tab->card_for(imap_id()), "Tester la connexion")->isEnabled());
    // The account was marked, yet the failed attempt reports no change to the host.
    QVERIFY(recorder_.log.isEmpty());
    // Another address is refused; the address in capitals is the same one.
    script_.texts = {{"email", QStringLiteral("autre@example.test")}, {"password", PASSWORD}};
    QTest::mouseClick(button(tab->card_for(imap_id()), "Reconnecter"), Qt::LeftButton);
    QCOMPARE(script_.error, QStringLiteral("Le changement d'adresse mail n'est pas autorisé en reconnexion. Ajoutez "
                                           "un nouveau compte pour une autre adresse."));
    // Addresses are compared without regard to case, so this counts as the account's own address
    // and the reconnection goes through.
    script_.texts = {{"email", USER.toUpper()}, {"password", PASSWORD}};
    QTest::mouseClick(button(tab->card_for(imap_id()), "Reconnecter"), Qt::LeftButton);
    QVERIFY2(script_.error.isEmpty(), qPrintable(script_.error));
    QCOMPARE(store_->get_mail_password(imap_id()).value_or(QString()), PASSWORD);
    QVERIFY(!registry::account_needs_reconnect(*registry::get_account_by_id(imap_id())));
    QCOMPARE(tab->card_for(imap_id())->feedback(),
             QStringLiteral("Connexion IMAP rétablie. Vous pouvez actualiser la boîte."));
    // Three attempts leave a single entry, the one for the success.
    QCOMPARE(recorder_.log, QStringList{"changed"});
    QVERIFY(!wizard_fixture::registry_bytes().contains(PASSWORD.toUtf8()));
  }

  void proton_reconnection_against_the_bridge_stand_in() {
    save_dovecot_accounts();
    auto tab = panel(services());
    // The password is right, so the refusal comes from the host alone: a Bridge account must use a
    // local one.
    script_.texts = {{"host", QStringLiteral("imap.proton.me")}, {"password", PASSWORD}};
    QTest::mouseClick(button(tab->card_for(PROTON_ID), "Reconnecter"), Qt::LeftButton);
    QCOMPARE(script_.error, QStringLiteral("Utilisez l'hôte IMAP local affiché par Proton Mail Bridge."));
    QVERIFY(boxes_.shown.contains("dialog|Reconnecter Proton Bridge"));
    // The host is no longer typed, so the dialog keeps the saved one, which leads to Dovecot.
    script_.texts = {{"password", PASSWORD}};
    QTest::mouseClick(button(tab->card_for(PROTON_ID), "Reconnecter"), Qt::LeftButton);
    QVERIFY2(script_.error.isEmpty(), qPrintable(script_.error));
    // No password was stored for this account before, so it can only come from the successful
    // reconnection.
    QCOMPARE(store_->get_mail_password(PROTON_ID).value_or(QString()), PASSWORD);
    QCOMPARE(tab->card_for(PROTON_ID)->feedback(),
             QStringLiteral("Connexion Proton Bridge rétablie. Vous pouvez actualiser la boîte."));
  }

  void gmail_reconnection_success_runs_the_host_step_again() {
    save_dovecot_accounts();
    const QString gmail_id = "gmail:" + USER;
    // Declared before the services and the tab, so it is destroyed after them; the opener below
    // holds a reference to it.
    BrowserStandIn browser(*google_, {{.kind = Kind::consent, .email = USER}});
    MailSettingsServices services = this->services();
    services.open_authorization_url = [&browser](const QString& url) {
      browser.callback()(url);
      return std::pair<bool, QString>{true, QString()};
    };
    // The account counts as already started. Unless the tab first makes the host forget it, the
    // recorder declines the finalize step and the log below no longer matches.
    recorder_.bootstrapped.insert(gmail_id);
    auto tab = panel(services);
    QTest::mouseClick(button(tab->card_for(gmail_id), "Reconnecter"), Qt::LeftButton);
    // Visible as soon as the click returns, since the sign-in runs in the background.
    QVERIFY(tab->findChild<MailAccountReconnectProgressDialog*>()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(tab->is_idle(), 30000);
    QCOMPARE(tab->card_for(gmail_id)->feedback(), QStringLiteral("Connexion Gmail rétablie."));
    // The order matters: the change is reported first, then the account is forgotten so that the
    // host accepts it again.
    QCOMPARE(recorder_.log, (QStringList{"changed", "forget " + gmail_id, "finalize " + gmail_id + " settings"}));
  }

  void gmail_reconnection_cancelled_from_the_progress_dialog() {
    save_dovecot_accounts();
    const QString gmail_id = "gmail:" + USER;
    // The fixture saves the Gmail account as needing reconnection. It is recorded as connected
    // first, so that the mark checked at the end must come from the cancelled attempt.
    registry::update_account_connection_metadata(gmail_id, true);
    // The browser never answers, which keeps the sign-in waiting until it is cancelled.
    BrowserStandIn browser(*google_, {{.kind = Kind::nothing}});
    MailSettingsServices services = this->services();
    services.open_authorization_url = [&browser](const QString& url) {
      browser.callback()(url);
      return std::pair<bool, QString>{true, QString()};
    };
    auto tab = panel(services);
    QTest::mouseClick(button(tab->card_for(gmail_id), "Reconnecter"), Qt::LeftButton);
    auto* progress = tab->findChild<MailAccountReconnectProgressDialog*>();
    QTRY_COMPARE(progress->status(), QStringLiteral("Navigateur ouvert. Terminez la connexion Google puis revenez ici."));
    // Another operation is refused while it runs.
    QTest::mouseClick(button(tab->card_for(imap_id()), "Retirer"), Qt::LeftButton);
    // Removing an account would first ask a question, so the absence of any box shows that the
    // click was turned away.
    QVERIFY(boxes_.shown.isEmpty());
    QTest::mouseClick(progress->findChild<QPushButton*>(QStringLiteral("cancel_button")), Qt::LeftButton);
    // Cancelling is only a request: the status changes at once, while the operation ends later,
    // when the tab becomes idle.
    QCOMPARE(progress->status(), QStringLiteral("Annulation…"));
    QTRY_VERIFY_WITH_TIMEOUT(tab->is_idle(), 30000);
    QCOMPARE(tab->card_for(gmail_id)->feedback(), gmail::error_message_for_code(QStringLiteral("cancelled")));
    QVERIFY(registry::account_needs_reconnect(*registry::get_account_by_id(gmail_id)));
    // A cancelled reconnection still changes the account's status, so it is reported, but no
    // forget or finalize follows.
    QCOMPARE(recorder_.log, QStringList{"changed"});
  }

  void gmail_reconnection_without_product_configuration_leaves_the_registry() {
    save_dovecot_accounts();
    // Names a file that the new home does not contain, so the application's Google configuration
    // cannot be loaded.
    qputenv("GMAIL_CREDENTIALS_PATH", home_->filePath(QStringLiteral("absent.json")).toUtf8());
    const QByteArray before = wizard_fixture::registry_bytes();
    auto tab = panel(services());
    QTest::mouseClick(button(tab->card_for("gmail:" + USER), "Reconnecter"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(tab->is_idle(), 30000);
    QVERIFY2(tab->card_for("gmail:" + USER)->feedback().contains("Réinstallez ou mettez à jour l'application."),
             qPrintable(tab->card_for("gmail:" + USER)->feedback()));
    // The failure lies with the installation, not with the account, so the account must not be
    // marked.
    QCOMPARE(wizard_fixture::registry_bytes(), before);
  }

  void microsoft_reconnection_against_the_stand_ins() {
    save_dovecot_accounts();
    const QString microsoft_id = "microsoft:" + USER;
    auto tab = panel(services());
    QTest::mouseClick(button(tab->card_for(microsoft_id), "Reconnecter"), Qt::LeftButton);
    // The Microsoft progress dialog has no button at all, unlike Gmail's with its cancel button.
    // It is checked right after the click, while the sign-in is under way.
    QVERIFY(!tab->findChild<MailAccountReconnectProgressDialog*>()->findChild<QPushButton*>());
    QTRY_VERIFY_WITH_TIMEOUT(tab->is_idle(), 30000);
    QCOMPARE(tab->card_for(microsoft_id)->feedback(), QStringLiteral("Connexion Microsoft rétablie."));
    // Unlike Gmail, a Microsoft reconnection makes no forget or finalize call on the host.
    QCOMPARE(recorder_.log, QStringList{"changed"});
  }

  // A damaged token file: the card's test says the authorization expired, and "Reconnecter"
  // writes a new file that reads again.
  void microsoft_damaged_token_file_then_reconnection() {
    save_dovecot_accounts();
    const QString microsoft_id = "microsoft:" + USER;
    // The tokens are saved through the service itself, so the file to be damaged has its real
    // format. Saving and loading use the same store as the tab.
    mail_microsoft_account_service::save_account_tokens(
        microsoft_id, {{"access_token", "jeton"}, {"refresh_token", "renouvellement"}}, store_.get());
    // An empty result would mean that nothing was damaged, and the rest of the test would prove
    // nothing.
    QVERIFY(!token_file_tampering::damage_token_file(microsoft_id, token_file_tampering::Damage::altered_byte).isEmpty());
    auto tab = panel(services());
    QTest::mouseClick(button(tab->card_for(microsoft_id), "Tester la connexion"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(tab->is_idle(), 30000);
    QCOMPARE(tab->card_for(microsoft_id)->feedback(), QStringLiteral("Autorisation Microsoft expirée. Réessayez."));
    const QString screenshots = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots/account_dialogs");
    QVERIFY(QDir().mkpath(screenshots));
    // Lets pending layout and paint events run, so that the picture shows the new feedback.
    QCoreApplication::processEvents();
    QVERIFY(tab->card_for(microsoft_id)->grab().save(screenshots + QStringLiteral("/microsoft_damaged_token.png")));
    QTest::mouseClick(button(tab->card_for(microsoft_id), "Reconnecter"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(tab->is_idle(), 30000);
    QCOMPARE(tab->card_for(microsoft_id)->feedback(), QStringLiteral("Connexion Microsoft rétablie."));
    // Checks the file by loading it: tokens must come back and include a refresh token, which the
    // damaged file could not give.
    const auto tokens = mail_microsoft_account_service::load_account_tokens(microsoft_id, store_.get());
    QVERIFY(tokens && tokens->contains("refresh_token"));
    QVERIFY(!registry::account_needs_reconnect(*registry::get_account_by_id(microsoft_id)));
  }

  void microsoft_reconnection_with_another_identity_keeps_the_tokens() {
    save_dovecot_accounts(QStringLiteral("autre@example.test"));
    const QString microsoft_id = QStringLiteral("microsoft:autre@example.test");
    const QDir tokens(microsoft_oauth::microsoft_tokens_dir());
    // Creates the directory if needed, so that both listings read an existing one.
    QVERIFY(QDir().mkpath(tokens.path()));
    // Hidden files are listed too, so a temporary file left behind would be noticed.
    QStringList before_files = tokens.entryList(QDir::Files | QDir::Hidden);
    auto tab = panel(services());
    QTest::mouseClick(button(tab->card_for(microsoft_id), "Reconnecter"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(tab->is_idle(), 30000);
    // The exact message is left open; it only must not announce a success.
    QVERIFY(tab->card_for(microsoft_id)->feedback() != QStringLiteral("Connexion Microsoft rétablie."));
    QCOMPARE(tokens.entryList(QDir::Files | QDir::Hidden), before_files);
    // The fixture saves this account as connected, so the mark comes from the refused identity.
    QVERIFY(registry::account_needs_reconnect(*registry::get_account_by_id(microsoft_id)));
  }
};

QTEST_MAIN(TestAccountDialogs)
#include "test_account_dialogs.moc"

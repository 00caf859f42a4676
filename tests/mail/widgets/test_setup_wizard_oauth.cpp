// The wizard's browser sign-ins end to end: Gmail against the Google and browser stand-ins,
// Microsoft against a loopback token endpoint, a browser stand-in and the private Dovecot over
// XOAUTH2; their success pages, duplicates, failures and cancellations.
#include "dovecot_server.h"
#include "google_stand_in.h"
#include "output_capture.h"
#include "queued_turns.h"
#include "microsoft_stand_in.h"
#include "wizard_fixture.h"

#include "foundation/mail_secrets_store.h"
#include "mail/connectors/gmail/mail_gmail_account_service.h"
#include "mail/connectors/microsoft/mail_microsoft_account_service.h"
#include "mail/connectors/oauth/microsoft_oauth.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <atomic>

using namespace mail_accounts_settings_ui;
using test_support::BrowserStandIn;
using test_support::DovecotServer;
using Kind = test_support::BrowserStep::Kind;
using microsoft_stand_in::Consent;
using wizard_fixture::Driver;
using W = MailAccountSetupWizard;
namespace gmail = mail_gmail_account_service;
namespace microsoft = mail_microsoft_account_service;
namespace registry = mail_accounts_registry;

namespace {

// The private mail server's user. register_existing() builds its account from it and the Gmail
// duplicate test consents with it, so both mean the same account.
const QString EMAIL = QString::fromLatin1(DovecotServer::USER);

}  // namespace

class TestSetupWizardOauth : public QObject {
  Q_OBJECT

  DovecotServer dovecot_;
  // Created in initTestCase(), because init() already needs it to prepare the home.
  std::unique_ptr<test_support::GoogleStandIn> google_;
  std::unique_ptr<microsoft_stand_in::MicrosoftSignInStandIn> microsoft_;
  // Assigning a new directory in init() deletes the previous one with the files a test left in it.
  std::unique_ptr<QTemporaryDir> home_;
  std::unique_ptr<mail_secrets_store::InMemoryMailSecretsStore> store_;

  // Must be called after init(), since it reads the pointers set there. The Gmail opener is left
  // unset and is supplied by the tests that use it. Tests with a local variable named `services`
  // have to write this->services(), as the local name hides this method.
  MailSettingsServices services() {
    MailSettingsServices services;
    services.store = store_.get();
    services.environment.google = {.authorization = google_->authorization_url(),
                                   .token = google_->token_url(),
                                   .gmail_api = google_->base_url(),
                                   .ca_certificates = google_->ca_certificates()};
    services.environment.microsoft = microsoft_->endpoints(dovecot_);
    // Consent is given by default; the tests of refusal and of cancelling replace this browser.
    services.open_microsoft_browser = microsoft_->browser(Consent::given);
    return services;
  }

  // entryList() leaves hidden files out unless asked, and a token file left behind must be seen
  // whatever its name.
  QStringList gmail_token_files() const {
    return QDir(gmail::production_gmail_tokens_dir()).entryList(QDir::Files | QDir::Hidden);
  }
  QStringList microsoft_token_files() const {
    // The token files of accounts, without the store's salt.
    return QDir(microsoft_oauth::microsoft_tokens_dir()).entryList({QStringLiteral("microsoft_*")}, QDir::Files | QDir::Hidden);
  }

  // Writes a registry holding this one account, with an id of the form "gmail:" followed by the
  // address and no active account. It replaces what the registry held, and stores no password or
  // token. Call it before taking the bytes to compare with.
  void register_existing(const char* provider) {
    registry::save_registry(boost::json::object{
        {"version", 1}, {"active_account_id", ""},
        {"accounts", boost::json::array{{{"provider", provider}, {"email", DovecotServer::USER},
                                          {"account_id", QStringLiteral("%1:%2").arg(provider, EMAIL).toStdString()}}}}});
  }

  // Call it after the click that starts the sign-in: the condition is checked at once, so a wizard
  // that is not busy yet would pass for finished. A timeout after 30 seconds marks the test as
  // failed, but QVERIFY leaves this helper and not the calling test.
  void wait_idle(W& wizard) { QVERIFY(QTest::qWaitFor([&] { return !wizard.is_busy(); }, 30000)); }

 private Q_SLOTS:
  void initTestCase() {
    // The server's own error text is printed if it cannot start.
    QVERIFY2(dovecot_.start({.message_count = 8}), qPrintable(dovecot_.error()));
    google_ = std::make_unique<test_support::GoogleStandIn>();
    QVERIFY(google_->valid());
    microsoft_ = std::make_unique<microsoft_stand_in::MicrosoftSignInStandIn>();
  }
  void init() {
    // A new home means an empty registry and no token files, so the counts in the tests need no
    // allowance for earlier ones.
    home_ = wizard_fixture::fresh_sign_in_home(*google_);
    QVERIFY(home_);
    store_ = std::make_unique<mail_secrets_store::InMemoryMailSecretsStore>();
    microsoft_->new_callback_port();
  }
  void cleanup() { microsoft_->join(); }

  // ----- Gmail

  void gmail_sign_in_registers_and_shows_the_address() {
    // The consent gives the address in mixed case, while the page and the account id below are
    // expected in lower case. The browser is declared before the wizard because the opener refers
    // to it and must not outlive it.
    BrowserStandIn browser(*google_, {{.kind = Kind::consent, .email = QStringLiteral("Avocat@Example.test")}});
    MailSettingsServices services = this->services();
    services.open_authorization_url = [&browser](const QString& url) {
      browser.callback()(url);
      return std::pair<bool, QString>{true, QString()};
    };
    int added = 0;
    W wizard(nullptr, {}, [&added] { ++added; }, services);
    wizard.show();
    Driver driver(wizard);
    QVERIFY(driver.choose(QStringLiteral("Gmail / Google Workspace")));
    QCOMPARE(wizard.current_page(), W::PAGE_GMAIL_CONNECT);
    driver.click_next();
    // Read before the event loop runs again, while the sign-in is certainly under way: there is no
    // going back and the button tells the progress.
    QVERIFY(!driver.back()->isVisible());
    QCOMPARE(driver.next()->text(), QStringLiteral("Connexion Google en cours…"));
    wait_idle(wizard);
    QCOMPARE(wizard.current_page(), W::PAGE_GMAIL_SUCCESS);
    // One sign-in must announce one account, not several.
    QCOMPARE(added, 1);
    QCOMPARE(driver.on_page(W::PAGE_GMAIL_SUCCESS, "success_message")->text(),
             QStringLiteral("Compte Gmail ajouté et activé."));
    QCOMPARE(driver.on_page(W::PAGE_GMAIL_SUCCESS, "success_detail")->text(),
             QStringLiteral("Adresse détectée : avocat@example.test\nConnexion Google vérifiée\n"
                            "Actualisation de la messagerie en lecture seule."));
    // The new account also became the active one; its id is the provider and the lower-case
    // address.
    QCOMPARE(wizard_fixture::text_of(*registry::get_active_account(), "account_id"),
             QStringLiteral("gmail:avocat@example.test"));
    QVERIFY(wizard_fixture::save_screenshot(wizard, QStringLiteral("11_gmail_success")));
  }

  void gmail_duplicate_ends_on_the_connect_page() {
    register_existing("gmail");
    // Taken after the existing account is written, so the comparison at the end shows that the
    // refused duplicate did not alter a single byte.
    const QByteArray before = wizard_fixture::registry_bytes();
    BrowserStandIn browser(*google_, {{.kind = Kind::consent, .email = EMAIL}});
    MailSettingsServices services = this->services();
    services.open_authorization_url = [&browser](const QString& url) {
      browser.callback()(url);
      return std::pair<bool, QString>{true, QString()};
    };
    W wizard(nullptr, {}, {}, services);
    wizard.show();
    Driver driver(wizard);
    QVERIFY(driver.choose(QStringLiteral("Gmail / Google Workspace")));
    driver.click_next();
    wait_idle(wizard);
    QCOMPARE(wizard.current_page(), W::PAGE_GMAIL_CONNECT);
    QCOMPARE(driver.error_on(W::PAGE_GMAIL_CONNECT), gmail::error_message_for_code(QStringLiteral("duplicate")));
    QCOMPARE(wizard_fixture::registry_bytes(), before);
    // The back button, hidden during the sign-in, is there again once it has ended without an
    // account.
    QVERIFY(driver.back()->isVisible());
  }

  void gmail_opener_failing_shows_the_browser_text_then_the_cancellation() {
    MailSettingsServices services = this->services();
    std::atomic_int opened{0};
    // The opener has to be given to the wizard's constructor, before the wizard exists, so it
    // reaches the wizard through this pointer, set just below.
    W* shown = nullptr;
    QString first_text;  // the error line right after the opener failed, before the flow's result
    services.open_authorization_url = [&](const QString&) {
      ++opened;
      // Queued because the wizard can write its error only after the opener has returned. Reading
      // the line inside the opener would be too early, and waiting for the end too late, as the
      // flow's result replaces the text.
      QMetaObject::invokeMethod(
          qApp, [&] { first_text = Driver(*shown).error_on(W::PAGE_GMAIL_CONNECT); }, Qt::QueuedConnection);
      return std::pair<bool, QString>{false, QStringLiteral("open_failed")};
    };
    W wizard(nullptr, {}, {}, services);
    shown = &wizard;
    wizard.show();
    Driver driver(wizard);
    QVERIFY(driver.choose(QStringLiteral("Gmail / Google Workspace")));
    driver.click_next();
    wait_idle(wizard);
    QCOMPARE(opened.load(), 1);
    // The opener's "open_failed" is shown with the text of "browser_unavailable".
    QCOMPARE(first_text, gmail::error_message_for_code(QStringLiteral("browser_unavailable")));
    // The failed opening ends the sign-in, and the final result overwrites the first text.
    QCOMPARE(driver.error_on(W::PAGE_GMAIL_CONNECT), QStringLiteral("Connexion annulée."));
    QVERIFY(registry::list_accounts().empty());
  }

  void gmail_cancel_closes_within_the_wait_and_registers_nothing() {
    // This browser does not answer, so the sign-in stays waiting until it is cancelled.
    BrowserStandIn browser(*google_, {{.kind = Kind::nothing}});
    MailSettingsServices services = this->services();
    services.open_authorization_url = [&browser](const QString& url) {
      browser.callback()(url);
      return std::pair<bool, QString>{true, QString()};
    };
    W wizard(nullptr, {}, {}, services);
    wizard.show();
    Driver driver(wizard);
    QVERIFY(driver.choose(QStringLiteral("Gmail / Google Workspace")));
    driver.click_next();
    // Waits for the moment when the browser is open and the flow is waiting for its answer; an
    // earlier click would cancel a sign-in that had hardly begun.
    QTRY_COMPARE(driver.on_page(W::PAGE_GMAIL_CONNECT, "status_line")->text(),
                 QStringLiteral("Navigateur ouvert. Terminez la connexion Google puis revenez ici."));
    QElapsedTimer clock;
    clock.start();
    driver.click(driver.child<QPushButton>("cancel_button"));
    // The click returns after the wizard has closed, so the clock measures how long closing took.
    QVERIFY(clock.elapsed() < 5000);
    QCOMPARE(wizard.result(), int(QDialog::Rejected));
    QVERIFY(!wizard.is_busy());
    // The port reads 0 when nothing listens any more. That may come slightly after the wizard has
    // closed, hence the repeated check.
    QTRY_COMPARE(gmail::gmail_oauth_loopback_port(), quint16(0));
    QVERIFY(registry::list_accounts().empty());
    QVERIFY(gmail_token_files().isEmpty());
  }

  // ----- Microsoft

  void microsoft_sign_in_registers_and_prints_its_lines() {
    int added = 0;
    W wizard(nullptr, {}, [&added] { ++added; }, services());
    wizard.show();
    Driver driver(wizard);
    QVERIFY(driver.choose(QStringLiteral("Microsoft / Outlook / Office 365")));
    QCOMPARE(wizard.current_page(), W::PAGE_MS_CONNECT);
    // Begins just before the click and finishes once the wizard is idle, so the captured text is
    // that of the sign-in.
    test_support::OutputCapture capture;
    driver.click_next();
    QCOMPARE(driver.next()->text(), QStringLiteral("Connexion Microsoft en cours…"));
    // The button must not start a second sign-in while the first runs.
    QVERIFY(!driver.next()->isEnabled());
    wait_idle(wizard);
    const QByteArray output = capture.finish();
    QCOMPARE(wizard.current_page(), W::PAGE_MS_SUCCESS);
    QCOMPARE(added, 1);
    QCOMPARE(driver.on_page(W::PAGE_MS_SUCCESS, "success_detail")->text(),
             QStringLiteral("Adresse détectée : avocat@example.test\nConnexion Microsoft vérifiée\n"
                            "Actualisation de la messagerie en lecture seule."));
    QVERIFY(output.contains("[6I-2G1] OAuth Microsoft lancé depuis l'assistant"));
    QVERIFY(output.contains("[6I-2G1] compte Microsoft ajouté email=avocat@example.test"));
    QVERIFY(!output.contains(DovecotServer::GOOD_TOKEN));
    QCOMPARE(wizard_fixture::text_of(*registry::get_active_account(), "provider"), QStringLiteral("microsoft"));
    // One account leaves one token file; the helper's name filter keeps the salt out of the count.
    QCOMPARE(microsoft_token_files().size(), 1);
    QVERIFY(wizard_fixture::save_screenshot(wizard, QStringLiteral("09_microsoft_success")));
  }

  void microsoft_failure_and_duplicate_leave_the_page_ready_data() {
    QTest::addColumn<bool>("duplicate");
    QTest::newRow("refused in the browser") << false;
    QTest::newRow("already registered") << true;
  }
  // Both rows must end in the same state: the connect page with an error, the button ready for
  // another try and the registry unchanged.
  void microsoft_failure_and_duplicate_leave_the_page_ready() {
    QFETCH(bool, duplicate);
    // Has to come before the bytes are taken, or the existing account itself would count as a
    // change.
    if (duplicate) register_existing("microsoft");
    const QByteArray before = wizard_fixture::registry_bytes();
    MailSettingsServices services = this->services();
    // In the duplicate row the consent is still given, so that the sign-in succeeds and the
    // account is turned away for being registered already.
    if (!duplicate) services.open_microsoft_browser = microsoft_->browser(Consent::refused);
    W wizard(nullptr, {}, {}, services);
    wizard.show();
    Driver driver(wizard);
    QVERIFY(driver.choose(QStringLiteral("Microsoft / Outlook / Office 365")));
    test_support::OutputCapture capture;
    driver.click_next();
    wait_idle(wizard);
    const QByteArray output = capture.finish();
    QCOMPARE(wizard.current_page(), W::PAGE_MS_CONNECT);
    QVERIFY(!driver.error_on(W::PAGE_MS_CONNECT).isEmpty());
    if (duplicate)
      QCOMPARE(driver.error_on(W::PAGE_MS_CONNECT), microsoft::error_message_for_code(QStringLiteral("duplicate")));
    // The line is compared up to "code=", as the code differs between the two rows.
    QVERIFY(output.contains("[6I-2G1] OAuth Microsoft échec code="));
    QVERIFY(driver.next()->isEnabled());
    QCOMPARE(driver.next()->text(), QStringLiteral("Se connecter avec Microsoft"));
    QCOMPARE(wizard_fixture::registry_bytes(), before);
    QVERIFY(!wizard.registered_account());
  }

  void microsoft_cancel_before_the_consent_leaves_nothing() {
    MailSettingsServices services = this->services();
    // The sign-in page is opened, then the flow waits for the consent.
    std::atomic<bool> opened = false;
    // Wraps the delayed browser to report that the page was opened. The flag is set after the call
    // returns, and it is atomic because the opener may run on another thread. It is declared
    // outside the wizard's block, so it outlives the wizard.
    services.open_microsoft_browser = [&opened, browser = microsoft_->browser(Consent::given, 1500)](
                                          const QString& url, const std::function<bool()>& cancelled) {
      const auto opening = browser(url, cancelled);
      opened = true;
      return opening;
    };
    {
      // The wizard lives in its own block, so it is destroyed before the late consent is waited
      // for. That consent then has no wizard to come back to.
      W wizard(nullptr, {}, {}, services);
      wizard.show();
      Driver driver(wizard);
      QVERIFY(driver.choose(QStringLiteral("Microsoft / Outlook / Office 365")));
      driver.click_next();
      // Makes sure the cancel meets a sign-in whose page is already open.
      QTRY_VERIFY(opened.load());
      QElapsedTimer clock;
      clock.start();
      driver.click(driver.child<QPushButton>("cancel_button"));
      QVERIFY(clock.elapsed() < 1000);  // the flow's wait ends at the cancel
    }
    microsoft_->join();  // the consent arrives after the cancel
    // Lets the event loop deliver what the late consent may have queued. Without these turns the
    // checks below could pass before a late registration took place.
    QVERIFY(test_support::run_queued_turns(3));
    QVERIFY(registry::list_accounts().empty());
    QVERIFY(microsoft_token_files().isEmpty());

    // The port is free again: a new sign-in goes through at once.
    W again(nullptr, {}, {}, this->services());
    again.show();
    Driver driver(again);
    QVERIFY(driver.choose(QStringLiteral("Microsoft / Outlook / Office 365")));
    driver.click_next();
    wait_idle(again);
    // Reaching the success page also shows that the cancelled sign-in left nothing behind that
    // hinders a new one.
    QCOMPARE(again.current_page(), W::PAGE_MS_SUCCESS);
  }
};

// The wizard is a dialog, so the tests need the QApplication that QTEST_MAIN creates.
QTEST_MAIN(TestSetupWizardOauth)
#include "test_setup_wizard_oauth.moc"

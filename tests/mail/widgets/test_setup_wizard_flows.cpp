// The add-account wizard's flows on their own: each flow's pages in a plain offscreen widget,
// driven by a recording stand-in for the wizard, with recording connection tests and an
// in-memory password store; the registry is the test's own HOME.
#include "wizard_fixture.h"

#include "foundation/mail_secrets_store.h"
#include "mail/accounts/mail_account_setup_model.h"
#include "mail/widgets/setup_bridge_flow.h"
#include "mail/widgets/setup_gmail_flow.h"
#include "mail/widgets/setup_imap_flow.h"
#include "mail/widgets/setup_microsoft_flow.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <mutex>

using namespace mail_accounts_settings_ui;
namespace model = mail_account_setup_model;
namespace gmail = mail_gmail_account_service;
namespace microsoft = mail_microsoft_account_service;

namespace {

// Stands in for the wizard: records the pages asked for and the registered account.
struct RecordingHost final : SetupFlowHost {
  // Page numbers in the order the flow asked for them. Nothing clears the list, so a test that
  // wants the present page reads last_page().
  std::vector<int> pages;
  int syncs = 0;
  // The answer given by accepts_results(). Tests also set it by hand, to false for a wizard that
  // has stopped listening and back to true for one that still listens.
  bool accepting = true;
  std::optional<MailAccount> registered;
  // Stays -1 until account_registered() runs, together with the empty `registered`.
  int registered_page = -1;

  void show_page(int page) override { pages.push_back(page); }
  void sync_nav_buttons() override { ++syncs; }
  bool accepts_results() const override { return accepting; }
  // The success page is kept apart from `pages`, so last_page() goes on giving the last page asked
  // for through show_page().
  void account_registered(const MailAccount& entry, int success_page) override {
    registered = entry;
    registered_page = success_page;
    accepting = false;  // the wizard is finished from then on
  }
  // The empty case is answered with -1 because back() on an empty vector is undefined.
  int last_page() const { return pages.empty() ? -1 : pages.back(); }
};

// A plain widget holding a stack for the flow's pages, and the kit that builds them.
struct PageFrame {
  QWidget window;
  // Created without a parent; addWidget() in the constructor gives it to `window`, which then
  // deletes it. It must stay declared before `kit`, since members are initialised in declaration
  // order and the kit takes this pointer.
  QStackedWidget* stack = new QStackedWidget;
  // Declared before `kit`, which is built from it; destruction runs in reverse, so the palette
  // outlives the kit.
  OwnedPalette palette{{}};
  WizardPageKit kit{stack, palette.palette()};

  PageFrame() {
    // Giving the window as parent installs the layout on it, which is what makes addWidget()
    // reparent the stack.
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(stack);
  }
  // Finds a control by its object name, at any depth below the page. The index is the position in
  // this stack, not one of the PAGE_ constants recorded by the host. The result is null when no
  // child of type T has that name, and callers use it unchecked, so index, name and type must all
  // match the page.
  template <typename T = QLabel>
  T* on_page(int index, const char* name) const {
    return stack->widget(index)->findChild<T*>(QString::fromLatin1(name));
  }
};

// Looks a provider up by its choice_id, skipping entries that are not objects. The reference
// points into the catalogue itself, so it is valid for as long as the catalogue is.
const boost::json::object& catalogue_record(const char* choice_id) {
  for (const boost::json::value& value : model::MAIL_PROVIDER_CHOICES())
    if (value.is_object() && wizard_fixture::text_of(value.as_object(), "choice_id") == QLatin1String(choice_id))
      return value.as_object();
  // qFatal() ends the program, so a misspelt id stops the run here and no return value is needed
  // after the loop.
  qFatal("no catalogue record %s", choice_id);
}

// Fills in the address alone; the other fields keep their defaults. An empty address serves the
// test where the sign-in's own address must be shown instead.
MailAccount account_with_email(const QString& email) {
  MailAccount entry;
  entry.email = email;
  return entry;
}

// What a recording connection test received: host, port, user name, password.
struct RecordedConnection {
  // Lets record() run on another thread than the one that calls taken(); both hold it while they
  // touch `received`.
  std::mutex mutex;
  QStringList received;
  // Writes one line per connection, for example "imap.mail.me.com:993 maitre abcdefghijklmnop".
  // User name and password are filled in by one arg() call, so a "%4" inside the user name would
  // not be taken for the password's place. Spaces in the password are kept and show up in the
  // comparison.
  void record(const QString& host, int port, const QString& username, const QString& password) {
    const std::lock_guard lock(mutex);
    received << QStringLiteral("%1:%2 %3 %4").arg(host).arg(port).arg(username, password);
  }
  // Returns a copy made under the lock. The list is not emptied, so a second call gives the same
  // lines again.
  QStringList taken() {
    const std::lock_guard lock(mutex);
    return received;
  }
};

}  // namespace

// The test methods build their own frame, host and flow; what they share is the registry file and
// store_, which init() renews before each of them and before each data row.
class TestSetupWizardFlows : public QObject {
  Q_OBJECT

  std::unique_ptr<mail_secrets_store::InMemoryMailSecretsStore> store_;

 private Q_SLOTS:
  void init() {
    // The result is not looked at: having no registry file yet is as good as having removed one.
    QFile::remove(wizard_fixture::registry_path());
    store_ = std::make_unique<mail_secrets_store::InMemoryMailSecretsStore>();
  }

  // ----- Microsoft

  void microsoft_result_texts_data() {
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("worker_text");
    QTest::addColumn<QString>("error");
    // The worker's text wins over the text of the code, although "access_denied" has one, and its
    // surrounding spaces are trimmed. The next row leaves the worker's text empty, so the code
    // decides.
    QTest::newRow("worker's text") << false << "access_denied" << "  Connexion annulée.  " << "Connexion annulée.";
    QTest::newRow("provider's text of the code")
        << false << "access_denied" << "" << microsoft::error_message_for_code(QStringLiteral("access_denied"));
    QTest::newRow("success") << true << "" << "" << "";
  }
  // Hands a finished sign-in straight to the flow, so no browser or network takes part and the
  // labels can be read as soon as the call returns.
  void microsoft_result_texts() {
    QFETCH(bool, success);
    QFETCH(QString, code);
    QFETCH(QString, worker_text);
    QFETCH(QString, error);
    PageFrame frame;
    RecordingHost host;
    MicrosoftSetupFlow flow(host, frame.kit, {});
    // Index 0 is the connect page with the error line, index 1 the success page.
    QCOMPARE(frame.stack->count(), 2);
    flow.fill_connect_page();
    const auto result = std::make_shared<const microsoft::MicrosoftOAuthFlowResult>(microsoft::MicrosoftOAuthFlowResult{
        .success = success, .email = QStringLiteral(" detectee@outlook.fr "), .error_code = code});
    // A failed sign-in brings no account. The successful one brings an account with an empty
    // address, which makes the flow fall back on the address in the result.
    const OptionalEntry entry = success ? OptionalEntry(account_with_email(QString())) : std::nullopt;
    flow.on_sign_in_finished(result, entry, worker_text);
    QCOMPARE(frame.on_page(0, "error_line")->text(), error);
    QCOMPARE(host.registered.has_value(), success);
    // The failing rows have no success page to check.
    if (!success) return;
    QCOMPARE(host.registered_page, SetupFlowHost::PAGE_MS_SUCCESS);
    // The entry has no address: the one the sign-in detected is shown, trimmed.
    QCOMPARE(frame.on_page(1, "success_detail")->text(),
             QStringLiteral("Adresse détectée : detectee@outlook.fr\nConnexion Microsoft vérifiée\n"
                            "Actualisation de la messagerie en lecture seule."));
  }

  // The same flow gets two successes. The first must stay in both places that could change: the
  // account given to the host and the text of the success page.
  void microsoft_late_result_changes_nothing() {
    PageFrame frame;
    RecordingHost host;
    MicrosoftSetupFlow flow(host, frame.kit, {});
    const auto result = std::make_shared<const microsoft::MicrosoftOAuthFlowResult>(
        microsoft::MicrosoftOAuthFlowResult{.success = true});
    // Registering makes the host stop accepting, which alone would be enough to turn the second
    // result away.
    flow.on_sign_in_finished(result, account_with_email(QStringLiteral("premier@outlook.fr")), {});
    host.accepting = true;  // even a wizard that would still listen ignores a second success
    flow.on_sign_in_finished(result, account_with_email(QStringLiteral("second@outlook.fr")), {});
    QCOMPARE(host.registered->email, QStringLiteral("premier@outlook.fr"));
    QVERIFY(frame.on_page(1, "success_detail")->text().contains(QStringLiteral("premier@outlook.fr")));
  }

  // ----- Gmail

  void gmail_browser_opening_data() {
    QTest::addColumn<bool>("opened");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("error");
    QTest::newRow("opened") << true << "" << "Navigateur ouvert. Terminez la connexion Google puis revenez ici."
                            << "";
    QTest::newRow("no browser") << false << "browser_unavailable" << ""
                                << gmail::error_message_for_code(QStringLiteral("browser_unavailable"));
    // With neither a browser nor a code to explain it, the flow uses its general sentence.
    QTest::newRow("not opened, no code") << false << "" << "" << "Impossible d'ouvrir le navigateur.";
  }
  void gmail_browser_opening() {
    QFETCH(bool, opened);
    QFETCH(QString, code);
    QFETCH(QString, status);
    QFETCH(QString, error);
    PageFrame frame;
    RecordingHost host;
    QStringList urls;
    MailSettingsServices services;
    // The opener captures locals by reference; they are declared before the flow and so outlive
    // it. It returns whether the browser opened and an error code, both taken from the data row.
    services.open_authorization_url = [&](const QString& url) {
      urls << url;
      return std::pair{opened, code};
    };
    GmailSetupFlow flow(host, frame.kit, services);
    flow.fill_connect_page(catalogue_record("gmail"));
    // Empties what filling the page may have left, so that the empty status expected by the
    // failing rows tells something about the call below.
    frame.on_page(0, "status_line")->clear();
    flow.on_authorization_url_ready(QStringLiteral("https://accounts.example/auth"));
    QCOMPARE(urls, QStringList{QStringLiteral("https://accounts.example/auth")});
    QCOMPARE(frame.on_page(0, "status_line")->text(), status);
    QCOMPARE(frame.on_page(0, "error_line")->text(), error);
    // Once the run is over a late address is not opened.
    host.accepting = false;
    flow.on_authorization_url_ready(QStringLiteral("https://accounts.example/late"));
    // The count is still 1, so the opener was not called with the late address.
    QCOMPARE(urls.size(), 1);
  }

  void gmail_failure_and_success() {
    PageFrame frame;
    RecordingHost host;
    GmailSetupFlow flow(host, frame.kit, {});
    // No result, no account and no worker text: the flow must cope with the null pointer and show
    // its cancellation sentence.
    flow.on_sign_in_finished(nullptr, std::nullopt, {});
    QCOMPARE(frame.on_page(0, "error_line")->text(), QStringLiteral("Connexion Google annulée."));
    QVERIFY(!host.registered);
    const auto result = std::make_shared<const gmail::GmailOAuthFlowResult>(
        gmail::GmailOAuthFlowResult{.success = true, .email = QStringLiteral("autre@gmail.com")});
    flow.on_sign_in_finished(result, account_with_email(QStringLiteral("maitre@gmail.com")), {});
    QCOMPARE(host.registered_page, SetupFlowHost::PAGE_GMAIL_SUCCESS);
    QCOMPARE(frame.on_page(1, "success_message")->text(), QStringLiteral("Compte Gmail ajouté et activé."));
    QVERIFY(frame.on_page(1, "success_detail")->text().startsWith(QStringLiteral("Adresse détectée : maitre@gmail.com\nConnexion Google vérifiée")));
  }

  // ----- IMAP and guided providers

  void guided_flow_tests_and_registers() {
    // Walks one iCloud account through the steps in the order the flow needs: configuration,
    // password, test, registration. The wizard's buttons are replaced by direct calls to the flow.
    PageFrame frame;
    RecordingHost host;
    RecordedConnection connection;
    MailSettingsServices services;
    // The flow gets a plain pointer; store_ keeps ownership and lives beyond this test.
    services.store = store_.get();
    services.imap_test = [&connection](const ImapConnectionConfig& config) {
      connection.record(config.host, config.port, config.username, config.password);
      return ImapTestResult{true};
    };
    PasswordFlowPages pages(frame.kit, services);
    // Index 0 holds the server fields, 1 the password and 3 the success texts. These positions are
    // used with on_page() below, while the host is checked against the PAGE_ constants.
    QCOMPARE(frame.stack->count(), 4);
    ImapSetupFlow flow(host, pages, services);
    flow.start(catalogue_record("icloud"));
    QCOMPARE(host.last_page(), SetupFlowHost::PAGE_IMAP_CONFIG);
    auto* host_field = frame.on_page<QLineEdit>(0, "imap_host");
    QVERIFY(host_field->isReadOnly());
    // The iCloud user name is the address's local part, also over a name typed by hand.
    frame.on_page<QLineEdit>(0, "imap_username")->setText(QStringLiteral("a-la-main"));
    frame.on_page<QLineEdit>(0, "imap_email")->setText(QStringLiteral("Maitre@Gmail.com"));
    QCOMPARE(frame.on_page<QLineEdit>(0, "imap_username")->text(), QStringLiteral("maitre"));
    flow.validate_config_step();
    QVERIFY(frame.on_page(0, "imap_error")->text().startsWith(QStringLiteral("Utilisez une adresse iCloud (@")));
    // Correcting the address is enough, since the user name follows it again.
    frame.on_page<QLineEdit>(0, "imap_email")->setText(QStringLiteral("maitre@icloud.com"));
    flow.validate_config_step();
    QCOMPARE(host.last_page(), SetupFlowHost::PAGE_IMAP_PASSWORD);
    // Spaces and hyphens of an Apple app password are removed before the test.
    frame.on_page<QLineEdit>(1, "password")->setText(QStringLiteral("abcd-efgh ijkl-mnop"));
    QCOMPARE(flow.test_password(), QStringLiteral("abcdefghijklmnop"));
    // Moves on to the test page without connecting; the connection begins with start_test().
    flow.password_next();
    QCOMPARE(host.last_page(), SetupFlowHost::PAGE_IMAP_TEST);
    flow.start_test();
    QVERIFY(flow.is_busy());
    // The result arrives through the event loop, which qWaitFor() keeps running. A plain blocking
    // wait would keep it from being delivered.
    QVERIFY(QTest::qWaitFor([&] { return host.registered.has_value(); }, 30000));
    QVERIFY(!flow.is_busy());
    // Exactly one connection was made, with the catalogue's host and port, the derived user name
    // and the password without its separators.
    QCOMPARE(connection.taken(), QStringList{QStringLiteral("imap.mail.me.com:993 maitre abcdefghijklmnop")});
    QCOMPARE(host.registered_page, SetupFlowHost::PAGE_IMAP_SUCCESS);
    // The password must not stay in the field once the account is registered.
    QCOMPARE(frame.on_page<QLineEdit>(1, "password")->text(), QString());
    QCOMPARE(frame.on_page(3, "success_message")->text(),
             QStringLiteral("Compte iCloud ajouté et activé. Zorva actualise la messagerie en lecture seule."));
    QCOMPARE(frame.on_page(3, "success_detail")->text(),
             QStringLiteral("iCloud Mail — maitre@icloud.com\nConnexion vérifiée."));
    // The password is stored under the new account only, as the flow normalised it.
    QCOMPARE(store_->entries().size(), 1);
    QCOMPARE(store_->entries().first(), QStringLiteral("abcdefghijklmnop"));
  }

  void ionos_server_fields_follow_advanced() {
    PageFrame frame;
    RecordingHost host;
    PasswordFlowPages pages(frame.kit, {});
    ImapSetupFlow flow(host, pages, {});
    // Without the wizard nobody links the two objects, so the test makes the connection that
    // carries the checkbox's change to the flow.
    connect(&pages, &PasswordFlowPages::advanced_toggled, &flow, &ImapSetupFlow::on_advanced_toggled);
    flow.start(catalogue_record("ionos"));
    auto* advanced = frame.on_page<QCheckBox>(0, "imap_advanced");
    // The window is not shown in this test, so isVisible() would be false for any child;
    // isHidden() tells whether the checkbox itself was hidden.
    QVERIFY(!advanced->isHidden());
    QVERIFY(frame.on_page<QLineEdit>(0, "imap_host")->isReadOnly());
    // The signal is handled before setChecked() returns, so the fields can be checked on the next
    // line.
    advanced->setChecked(true);
    QVERIFY(!frame.on_page<QLineEdit>(0, "imap_host")->isReadOnly());
    QVERIFY(frame.on_page<QCheckBox>(0, "imap_ssl")->isEnabled());
    // Unticking must lock the server fields again, checked here on the port.
    advanced->setChecked(false);
    QVERIFY(frame.on_page<QSpinBox>(0, "imap_port")->isReadOnly());
  }

  // ----- Proton Mail Bridge

  void bridge_flow_tests_the_bridge() {
    PageFrame frame;
    RecordingHost host;
    RecordedConnection connection;
    MailSettingsServices services;
    services.store = store_.get();
    // This ordinary IMAP test fails if called. Should the Bridge flow use it instead of
    // proton_test, no account would be registered and the wait below would run out.
    services.imap_test = [](const ImapConnectionConfig&) { return ImapTestResult{false, QStringLiteral("unexpected")}; };
    services.proton_test = [&connection](const ProtonTestInputs& inputs) {
      connection.record(inputs.host, inputs.port, inputs.username, inputs.password);
      return ImapTestResult{true};
    };
    PasswordFlowPages pages(frame.kit, services);
    BridgeSetupFlow flow(host, pages, services);
    flow.start(catalogue_record("proton"));
    QCOMPARE(frame.on_page<QSpinBox>(0, "imap_port")->value(), 1143);
    QCOMPARE(frame.on_page<QCheckBox>(0, "imap_ssl")->text(), QStringLiteral("STARTTLS (uniquement si indiqué par Bridge)"));
    QVERIFY(!frame.on_page<QLineEdit>(0, "imap_host")->isReadOnly());
    frame.on_page<QLineEdit>(0, "imap_email")->setText(QStringLiteral("maitre@proton.me"));
    // A proton.me host must be stopped at the configuration step, before a password is asked for.
    frame.on_page<QLineEdit>(0, "imap_host")->setText(QStringLiteral("imap.proton.me"));
    flow.validate_config_step();
    QCOMPARE(frame.on_page(0, "imap_error")->text(),
             QStringLiteral("Utilisez l'hôte IMAP local affiché par Proton Mail Bridge, pas un serveur proton.me."));
    frame.on_page<QLineEdit>(0, "imap_host")->setText(QStringLiteral("127.0.0.1"));
    flow.validate_config_step();
    QCOMPARE(host.last_page(), SetupFlowHost::PAGE_IMAP_PASSWORD);
    // The outer spaces are part of the password here. They show in the recorded line as two spaces
    // after the address: the separator and the password's own first space.
    frame.on_page<QLineEdit>(1, "password")->setText(QStringLiteral(" mot de passe Bridge "));
    flow.password_next();
    flow.start_test();
    QVERIFY(QTest::qWaitFor([&] { return host.registered.has_value(); }, 30000));
    // The Bridge's own test with the password as typed.
    QCOMPARE(connection.taken(), QStringList{QStringLiteral("127.0.0.1:1143 maitre@proton.me  mot de passe Bridge ")});
    QCOMPARE(frame.on_page(3, "success_detail")->text(),
             QStringLiteral("Proton — maitre@proton.me\nBridge 127.0.0.1:1143\nConnexion vérifiée."));
    QCOMPARE(wizard_fixture::text_of(*host.registered, "provider"), QStringLiteral("proton"));
  }
};

// QTEST_MAIN creates the QApplication that the pages need as widgets.
QTEST_MAIN(TestSetupWizardFlows)
#include "test_setup_wizard_flows.moc"

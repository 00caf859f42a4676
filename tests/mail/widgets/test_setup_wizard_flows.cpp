// The add-account wizard's flows on their own: each flow's pages in a plain offscreen widget,
// driven by a recording stand-in for the wizard.
#include "wizard_fixture.h"

#include "mail/accounts/mail_account_setup_model.h"
#include "mail/widgets/setup_gmail_flow.h"
#include "mail/widgets/setup_microsoft_flow.h"

#include <QApplication>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace mail_accounts_settings_ui;
namespace model = mail_account_setup_model;
namespace gmail = mail_gmail_account_service;
namespace microsoft = mail_microsoft_account_service;

namespace {

// Stands in for the wizard: records the pages asked for and the registered account.
struct RecordingHost final : SetupFlowHost {
  std::vector<int> pages;
  int syncs = 0;
  bool accepting = true;
  std::optional<MailAccount> registered;
  int registered_page = -1;

  void show_page(int page) override { pages.push_back(page); }
  void sync_nav_buttons() override { ++syncs; }
  bool accepts_results() const override { return accepting; }
  void account_registered(const MailAccount& entry, int success_page) override {
    registered = entry;
    registered_page = success_page;
    accepting = false;  // the wizard is finished from then on
  }
  int last_page() const { return pages.empty() ? -1 : pages.back(); }
};

// A plain widget holding a stack for the flow's pages, and the kit that builds them.
struct PageFrame {
  QWidget window;
  QStackedWidget* stack = new QStackedWidget;
  OwnedPalette palette{{}};
  WizardPageKit kit{stack, palette.palette()};

  PageFrame() {
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(stack);
  }
  template <typename T = QLabel>
  T* on_page(int index, const char* name) const {
    return stack->widget(index)->findChild<T*>(QString::fromLatin1(name));
  }
};

const boost::json::object& catalogue_record(const char* choice_id) {
  for (const boost::json::value& value : model::MAIL_PROVIDER_CHOICES())
    if (value.is_object() && wizard_fixture::text_of(value.as_object(), "choice_id") == QLatin1String(choice_id))
      return value.as_object();
  qFatal("no catalogue record %s", choice_id);
}

MailAccount account_with_email(const QString& email) {
  MailAccount entry;
  entry.email = email;
  return entry;
}

}  // namespace

class TestSetupWizardFlows : public QObject {
  Q_OBJECT

 private Q_SLOTS:

  // ----- Microsoft

  void microsoft_result_texts_data() {
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("worker_text");
    QTest::addColumn<QString>("error");
    QTest::newRow("worker's text") << false << "access_denied" << "  Connexion annulée.  " << "Connexion annulée.";
    QTest::newRow("provider's text of the code")
        << false << "access_denied" << "" << microsoft::error_message_for_code(QStringLiteral("access_denied"));
    QTest::newRow("success") << true << "" << "" << "";
  }
  void microsoft_result_texts() {
    QFETCH(bool, success);
    QFETCH(QString, code);
    QFETCH(QString, worker_text);
    QFETCH(QString, error);
    PageFrame frame;
    RecordingHost host;
    MicrosoftSetupFlow flow(host, frame.kit, {});
    QCOMPARE(frame.stack->count(), 2);
    flow.fill_connect_page();
    const auto result = std::make_shared<const microsoft::MicrosoftOAuthFlowResult>(microsoft::MicrosoftOAuthFlowResult{
        .success = success, .email = QStringLiteral(" detectee@outlook.fr "), .error_code = code});
    const OptionalEntry entry = success ? OptionalEntry(account_with_email(QString())) : std::nullopt;
    flow.on_sign_in_finished(result, entry, worker_text);
    QCOMPARE(frame.on_page(0, "error_line")->text(), error);
    QCOMPARE(host.registered.has_value(), success);
    if (!success) return;
    QCOMPARE(host.registered_page, SetupFlowHost::PAGE_MS_SUCCESS);
    // The entry has no address: the one the sign-in detected is shown, trimmed.
    QCOMPARE(frame.on_page(1, "success_detail")->text(),
             QStringLiteral("Adresse détectée : detectee@outlook.fr\nConnexion Microsoft vérifiée\n"
                            "Actualisation de la messagerie en lecture seule."));
  }

  void microsoft_late_result_changes_nothing() {
    PageFrame frame;
    RecordingHost host;
    MicrosoftSetupFlow flow(host, frame.kit, {});
    const auto result = std::make_shared<const microsoft::MicrosoftOAuthFlowResult>(
        microsoft::MicrosoftOAuthFlowResult{.success = true});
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
    services.open_authorization_url = [&](const QString& url) {
      urls << url;
      return std::pair{opened, code};
    };
    GmailSetupFlow flow(host, frame.kit, services);
    flow.fill_connect_page(catalogue_record("gmail"));
    frame.on_page(0, "status_line")->clear();
    flow.on_authorization_url_ready(QStringLiteral("https://accounts.example/auth"));
    QCOMPARE(urls, QStringList{QStringLiteral("https://accounts.example/auth")});
    QCOMPARE(frame.on_page(0, "status_line")->text(), status);
    QCOMPARE(frame.on_page(0, "error_line")->text(), error);
    // Once the run is over a late address is not opened.
    host.accepting = false;
    flow.on_authorization_url_ready(QStringLiteral("https://accounts.example/late"));
    QCOMPARE(urls.size(), 1);
  }

  void gmail_failure_and_success() {
    PageFrame frame;
    RecordingHost host;
    GmailSetupFlow flow(host, frame.kit, {});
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
};

QTEST_MAIN(TestSetupWizardFlows)
#include "test_setup_wizard_flows.moc"

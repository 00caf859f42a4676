// The add-account wizard's flows on their own: each flow's pages in a plain offscreen widget,
// driven by a recording stand-in for the wizard.
#include "wizard_fixture.h"

#include "mail/widgets/setup_microsoft_flow.h"

#include <QApplication>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace mail_accounts_settings_ui;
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
};

QTEST_MAIN(TestSetupWizardFlows)
#include "test_setup_wizard_flows.moc"

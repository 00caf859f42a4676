// Pictures of the add-account wizard's pages at its initial size, written to
// screenshots/setup_wizard (the two sign-in success pages come from the sign-in suite).
#include "wizard_fixture.h"

#include "foundation/mail_secrets_store.h"
#include "mail/widgets/setup_wizard.h"

#include <QListWidget>
#include <QThread>

#include <atomic>

using namespace mail_accounts_settings_ui;
using wizard_fixture::Driver;
using wizard_fixture::save_screenshot;
using W = MailAccountSetupWizard;

namespace {

// Walks the add-account wizard through its pages with the shared Driver and saves a picture at
// each stop. Every slot builds its own wizard with the palette made here. The first two slots also
// pass services that point at the in-memory store_, and init() removes the registry file before
// each slot so that they start without one. In the password slot a flag-controlled function
// answers the IMAP test, which lets the running page be held still for its picture.
ColorPalette dashboard_colours() {
  ColorPalette colours;
  for (const auto& [name, colour] : zorva_pj_dashboard_prototype::COLORS.entries())
    colours.insert(QString::fromLatin1(name), QString::fromLatin1(colour));
  return colours;
}

}  // namespace

class TestSetupWizardScreenshots : public QObject {
  Q_OBJECT

  mail_secrets_store::InMemoryMailSecretsStore store_;

 private Q_SLOTS:
  void init() { QFile::remove(wizard_fixture::registry_path()); }

  void password_flow_pages() {
    // Atomic because the IMAP test polls it while this slot sets it. It is declared before the
    // wizard, so it outlives it.
    std::atomic_bool answer{false};
    MailSettingsServices services;
    services.store = &store_;
    // Holds the test open until the flag turns true. The slot can go on only because this loop
    // does not run on its own thread.
    services.imap_test = [&answer](const ImapConnectionConfig&) {
      while (!answer.load()) QThread::msleep(10);
      return ImapTestResult{true};
    };
    W wizard(nullptr, dashboard_colours(), {}, services);
    wizard.show();
    QCOMPARE(wizard.size(), QSize(660, 580));
    Driver driver(wizard);
    QVERIFY(save_screenshot(wizard, QStringLiteral("00_welcome")));
    driver.click_next();
    QVERIFY(save_screenshot(wizard, QStringLiteral("01_provider")));
    // A provider chosen: its row marked, its texts readable.
    auto* providers = driver.child<QListWidget>("provider_list");
    providers->setCurrentRow(1);
    QVERIFY(providers->currentItem()->isSelected());
    QVERIFY(save_screenshot(wizard, QStringLiteral("01_provider_selected")));
    // The wizard is already past the welcome page, so choose() only selects the row and clicks
    // next once.
    QVERIFY(driver.choose(QStringLiteral("Orange Mail")));
    driver.type("imap_email", QStringLiteral("maitre@orange.fr"));
    QVERIFY(driver.child<QPushButton>("imap_help_button")->isVisible());
    QVERIFY(save_screenshot(wizard, QStringLiteral("04_imap_settings_orange")));
    driver.click_next();
    driver.type("password", QStringLiteral("secret"));
    QVERIFY(save_screenshot(wizard, QStringLiteral("05_password")));
    driver.click_next();
    driver.click_next();
    QVERIFY(wizard.is_busy());
    QVERIFY(save_screenshot(wizard, QStringLiteral("06_test_running")));
    answer = true;
    // The retrying comparison keeps events running until the test's answer reaches the wizard.
    QTRY_COMPARE(wizard.current_page(), W::PAGE_IMAP_SUCCESS);
    QVERIFY(save_screenshot(wizard, QStringLiteral("07_imap_success")));
  }

  void prepare_only_pages() {
    MailSettingsServices services;
    services.store = &store_;
    // A single offered choice. Its label must equal the text given to choose(), which searches the
    // rows by label.
    services.choices = boost::json::array{{{"choice_id", "exemple"},
                                           {"label", "Exemple Mail"},
                                           {"subtitle", "Un fournisseur sans connexion"},
                                           {"catalog_section", "advanced"},
                                           {"provider", "exemple"},
                                           {"auth_method", "imap_password"},
                                           {"requires_email", true}}};
    W wizard(nullptr, dashboard_colours(), {}, services);
    wizard.show();
    Driver driver(wizard);
    QVERIFY(driver.choose(QStringLiteral("Exemple Mail")));
    driver.type("identity_email", QStringLiteral("maitre@cabinet.fr"));
    QVERIFY(save_screenshot(wizard, QStringLiteral("02_identity")));
    driver.click_next();
    driver.click_next();
    QVERIFY(save_screenshot(wizard, QStringLiteral("03_summary_prepared")));
  }

  void sign_in_connect_pages() {
    W wizard(nullptr, dashboard_colours());
    wizard.show();
    Driver driver(wizard);
    QVERIFY(driver.choose(QStringLiteral("Microsoft / Outlook / Office 365")));
    QVERIFY(save_screenshot(wizard, QStringLiteral("08_microsoft_connect")));
    // Back at the provider list, choose() can pick another row in the same wizard.
    driver.click(driver.back());
    QVERIFY(driver.choose(QStringLiteral("Gmail / Google Workspace")));
    QVERIFY(save_screenshot(wizard, QStringLiteral("10_gmail_connect")));
  }
};

QTEST_MAIN(TestSetupWizardScreenshots)
#include "test_setup_wizard_screenshots.moc"

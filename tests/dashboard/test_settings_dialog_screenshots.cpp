// Pictures of the settings dialog for a person to look at: its three tabs at the default size,
// the question asked before an update check with unsaved edits, and the warning of a refused
// save, each written to screenshots/settings beside the test program.

#include "settings_fixture.h"

#include <QDateEdit>
#include <QMessageBox>
#include <QTabWidget>
#include <QTest>

using namespace settings_fixture;

namespace {

// Pictures the next message box once it is shown, then presses its button with that text (or
// closes it).
void shoot_next_box(const QString& name, const QString& press) {
  auto* timer = new QTimer(qApp);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, name, press] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    timer->deleteLater();
    timer->stop();
    save_shot(*box, QStringLiteral("settings"), name);
    for (QAbstractButton* candidate : box->buttons()) {
      if (candidate->text() == press) {
        candidate->click();
        return;
      }
    }
    box->done(0);
  });
  timer->start();
}

}  // namespace

class TestSettingsDialogScreenshots : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    reset_pieces_state();
    client_folder_template_model::set_template_subfolders_v0({"Correspondance", "Pièces", "Factures", "Procédure"});
  }

  void three_tabs() {
    ZorvaSettingsDialog dialog(nullptr, {.tracking_start_date = "2026-02-18", .mail_limit = 150,
                                         .cabinet_root_folder = "/srv/cabinet/Clients"});
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTRY_COMPARE(dialog.size(), QSize(720, 640));
    auto* tabs = dialog.findChild<QTabWidget*>();
    save_shot(dialog, QStringLiteral("settings"), QStringLiteral("general"));
    tabs->setCurrentIndex(1);
    save_shot(dialog, QStringLiteral("settings"), QStringLiteral("client_folder_template"));
    tabs->setCurrentIndex(2);
    save_shot(dialog, QStringLiteral("settings"), QStringLiteral("mail_accounts"));
    dialog.reject();
  }

  void update_check_question() {
    ZorvaSettingsDialog dialog(nullptr, {.tracking_start_date = ""});
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    shoot_next_box(QStringLiteral("update_check_question"), QStringLiteral("Annuler"));
    dialog.on_check_updates_clicked_v0();
    QVERIFY(dialog.isVisible());
    dialog.reject();
  }

  void refused_save_warning() {
    store_tracking_settings({{"tracking_start_date", "2024-03-07"}, {"mail_limit", 100}});
    Recorder recorder;
    DashboardWindowCollaborators made = collaborators(recorder);
    made.prompts.warning = DashboardPrompts{}.warning;
    PJDashboardWindow window({.collaborators = std::move(made)});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    SettingsDialogDriver driver([](ZorvaSettingsDialog& dialog) {
      write_bytes(TRACKING_FILE, R"({"version": 1, "tracking_start_date": "2023-05-04", "mode": "from_date"})");
      dialog.date_field()->setDate(QDate(2025, 1, 2));
      shoot_next_box(QStringLiteral("refused_save_warning"), QStringLiteral("OK"));
      click(dialog, QStringLiteral("Enregistrer"));
    });
    window.nav_button(QStringLiteral("parametres"))->click();
    QCOMPARE(driver.opened(), 1);
    QVERIFY(QFileInfo::exists(QCoreApplication::applicationDirPath() + "/screenshots/settings/refused_save_warning.png"));
  }
};

QTEST_MAIN(TestSettingsDialogScreenshots)
#include "test_settings_dialog_screenshots.moc"

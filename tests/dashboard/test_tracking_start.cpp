// First-run step of the start-up under the offscreen platform: the tracking-start dialog, the
// settings it writes, and the end of the start-up on a settings file that holds no JSON.

#include "test_support.h"
#include "output_capture.h"
#include "tracking/tracking_settings.h"
#include "foundation/zorva_json_text.h"
#include "dashboard/application_start.h"
#include "foundation/zorva_storage_runtime.h"

#include <QApplication>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>


#include <functional>

using zorva_pj_dashboard_prototype::TrackingStartDialog;

namespace {

// The same name is looked up in two places, the production folder and the older one, through the
// two path helpers below.
const QString settings_name = QStringLiteral("tracking_settings.json");
// Every expected date is counted from this one: 7 days back is 2026-03-13, 30 days back is
// 2026-02-18. The time ends up in created_at as 14:05:09.
const QDateTime fixed_now(QDate(2026, 3, 20), QTime(14, 5, 9));

// Handed to the dialog and to the start-up step in place of the real clock, so that the expected
// dates hold on whatever day the tests run.
tracking_settings::LocalClock fixed_clock() {
  return [] { return fixed_now; };
}

QString production_path() { return zorva_storage_runtime::production_path_for(settings_name); }
QString legacy_path() { return zorva_storage_runtime::legacy_path_for(settings_name); }

// Finds a choice by its exact label and returns null when there is none. Callers use the result at
// once, so a label changed in the dialog must be changed here too.
QRadioButton* choice(QWidget* dialog, const QString& text) {
  for (QRadioButton* button : dialog->findChildren<QRadioButton*>()) {
    if (button->text() == text) return button;
  }
  return nullptr;
}

// The same search among the push buttons. A radio button is no QPushButton, so a choice is never
// mistaken for one.
QPushButton* button(QWidget* dialog, const QString& text) {
  for (QPushButton* candidate : dialog->findChildren<QPushButton*>()) {
    if (candidate->text() == text) return candidate;
  }
  return nullptr;
}

// Runs `act` on the next modal window once it is shown; counts the modal windows met.
class ModalDriver {
 public:
  // A modal dialog holds up the code that opened it but runs an event loop of its own, in which
  // this timer still fires. The driver must therefore be created before the call that opens the
  // dialog.
  explicit ModalDriver(std::function<void(QWidget*)> act) : act_(std::move(act)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      // A window stays active over several ticks of 10 ms; comparing it with the last one met
      // makes act_ run once for it and not at every tick.
      if (modal == nullptr || modal == last_) return;
      // Noted before act_ runs, so that a tick arriving while act_ is still at work does not take
      // the window for a new one. The pointer is only compared, never followed, so it may outlast
      // the dialog.
      last_ = modal;
      ++shown_;
      act_(modal);
    });
    timer_.start();
  }
  int shown() const { return shown_; }

 private:
  // The timer is declared after the function it calls and so is destroyed first; its connection
  // goes with it, and no tick can reach a driver that is gone.
  std::function<void(QWidget*)> act_;
  QTimer timer_;
  QWidget* last_ = nullptr;
  int shown_ = 0;
};

// at() throws when the key is absent, so a missing setting fails the test and does not pass for an
// empty text.
QString text_of(const boost::json::object& settings, std::string_view key) {
  return QString::fromStdString(std::string(settings.at(key).as_string()));
}

}  // namespace

class TestTrackingStart : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Each test begins as a first run, with neither the production file nor the older copy. The
  // cache goes too, or settings from the previous test would hide that the files are gone.
  void init() {
    tracking_settings::reset_tracking_settings_cache_v0();
    QFile::remove(production_path());
    QFile::remove(legacy_path());
  }
  // Runs after a failed test as well, so the older copy does not stay behind for whatever runs
  // next.
  void cleanup() { QFile::remove(legacy_path()); }

  // The dialog is built but not shown, so this is its state before the user touches anything.
  void dialog_layout_and_default_choice() {
    TrackingStartDialog dialog(nullptr, fixed_clock());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Démarrage du suivi Zorva"));
    QCOMPARE(dialog.minimumWidth(), 460);
    QStringList choices;
    for (QRadioButton* button : dialog.findChildren<QRadioButton*>()) choices << button->text();
    QCOMPARE(choices, (QStringList{"À partir d'aujourd'hui", "Depuis les 7 derniers jours",
                                   "Depuis les 30 derniers jours", "Choisir une date"}));
    QVERIFY(choice(&dialog, "Depuis les 30 derniers jours")->isChecked());
    QVERIFY(button(&dialog, "Valider") != nullptr);
    QVERIFY(button(&dialog, "Annuler") != nullptr);
    auto* field = dialog.findChild<QDateEdit*>();
    QCOMPARE(field->displayFormat(), QStringLiteral("dd/MM/yyyy"));
    // The field holds today's date but is disabled, and the date selected is 30 days earlier: it
    // comes from the checked choice, and the field counts only with "Choisir une date".
    QCOMPARE(field->date(), fixed_now.date());
    QVERIFY(!field->isEnabled());
    QCOMPARE(dialog.selected_date(), QStringLiteral("2026-02-18"));
  }

  void dialog_choices_data() {
    QTest::addColumn<QString>("choice_text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("today") << "À partir d'aujourd'hui" << "2026-03-20";
    QTest::newRow("7 days") << "Depuis les 7 derniers jours" << "2026-03-13";
    QTest::newRow("30 days") << "Depuis les 30 derniers jours" << "2026-02-18";
    QTest::newRow("chosen date") << "Choisir une date" << "2026-03-05";
  }
  // Each row clicks one choice and reads the date it gives. Only the last row enables the field,
  // so only there is a date entered: 5 March is displayed as 05/03/2026 and returned as
  // 2026-03-05.
  void dialog_choices() {
    QFETCH(QString, choice_text);
    QFETCH(QString, expected);
    TrackingStartDialog dialog(nullptr, fixed_clock());
    dialog.show();
    choice(&dialog, choice_text)->click();
    auto* field = dialog.findChild<QDateEdit*>();
    QCOMPARE(field->isEnabled(), choice_text == "Choisir une date");
    if (field->isEnabled()) {
      field->setDate(QDate(2026, 3, 5));
      QCOMPARE(field->text(), QStringLiteral("05/03/2026"));
    }
    QCOMPARE(dialog.selected_date(), expected);
  }

  void first_run_writes_the_choice_at_once_data() {
    QTest::addColumn<QString>("choice_text");
    QTest::addColumn<QString>("press");
    QTest::addColumn<QString>("start_date");
    QTest::newRow("default choice validated") << "" << "Valider" << "2026-02-18";
    QTest::newRow("today validated") << "À partir d'aujourd'hui" << "Valider" << "2026-03-20";
    // Cancelling drops the choice made: today was clicked, yet the start date is the default, 30
    // days back. Escape gives the same, so the first run ends with a start date whichever way the
    // dialog is left.
    QTest::newRow("cancelled after choosing today") << "À partir d'aujourd'hui" << "Annuler" << "2026-02-18";
    QTest::newRow("closed with Escape") << "" << "Escape" << "2026-02-18";
  }
  void first_run_writes_the_choice_at_once() {
    QFETCH(QString, choice_text);
    QFETCH(QString, press);
    QFETCH(QString, start_date);
    // Runs inside the call below, while the dialog is open. An empty choice_text leaves the
    // default checked.
    ModalDriver driver([&](QWidget* dialog) {
      if (!choice_text.isEmpty()) choice(dialog, choice_text)->click();
      if (press == "Escape") {
        QTest::keyClick(dialog, Qt::Key_Escape);
      } else {
        button(dialog, press)->click();
      }
    });
    const boost::json::object settings =
        zorva_pj_dashboard_prototype::ensure_tracking_settings_v0({.clock = fixed_clock()}).settings;
    QCOMPARE(driver.shown(), 1);
    QCOMPARE(text_of(settings, "tracking_start_date"), start_date);
    // Compared byte for byte: the order of the keys, the indent of two spaces and the final
    // newline are all part of what is expected. Only the start date varies between the rows.
    const QByteArray expected = QStringLiteral(
                                    "{\n  \"version\": 1,\n  \"tracking_start_date\": \"%1\",\n  \"mode\": \"from_date\",\n"
                                    "  \"created_at\": \"2026-03-20T14:05:09\",\n  \"mail_limit\": 100\n}\n")
                                    .arg(start_date)
                                    .toUtf8();
    QCOMPARE(test_support::read_file(production_path()), expected);
    // The settings returned must give the same bytes as the file, so this run works with exactly
    // what the next one will read.
    QCOMPARE(zorva_json_text::dumps(settings), expected);
  }

  void existing_start_date_shows_no_dialog_and_writes_nothing_data() {
    QTest::addColumn<bool>("older_copy");
    QTest::newRow("production file") << false;
    QTest::newRow("older copy beside the program") << true;
  }
  // A start date in either place is enough to skip the dialog. The older copy is read where it
  // lies: it is neither changed nor carried over to the production path.
  void existing_start_date_shows_no_dialog_and_writes_nothing() {
    QFETCH(bool, older_copy);
    // The extra key and the single-line layout differ from what a save writes, so a rewrite would
    // show even if it kept the same date.
    const QByteArray content(R"({"tracking_start_date": "2025-01-02", "mail_limit": 150, "extra": 1})");
    QVERIFY(test_support::write_file(older_copy ? legacy_path() : production_path(), content));
    // No window is expected here; if one did open, closing it lets the test fail on the count
    // below instead of waiting on it without end.
    ModalDriver driver([](QWidget* modal) { modal->close(); });
    const boost::json::object settings =
        zorva_pj_dashboard_prototype::ensure_tracking_settings_v0({.clock = fixed_clock()}).settings;
    QCOMPARE(driver.shown(), 0);
    QCOMPARE(text_of(settings, "tracking_start_date"), QStringLiteral("2025-01-02"));
    QCOMPARE(settings.at("mail_limit").as_int64(), 150);
    QCOMPARE(test_support::read_file(older_copy ? legacy_path() : production_path()), content);
    QCOMPARE(QFileInfo::exists(production_path()), !older_copy);
  }

  // A start date made only of a space counts as none. The dialog then writes a fresh record, so
  // the stored 200 mails go back to the default 100.
  void empty_start_date_asks_again_and_resets_the_mail_limit() {
    QVERIFY(test_support::write_file(production_path(), R"({"tracking_start_date": " ", "mail_limit": 200})"));
    ModalDriver driver([](QWidget* dialog) { button(dialog, "Valider")->click(); });
    zorva_pj_dashboard_prototype::ensure_tracking_settings_v0({.clock = fixed_clock()});
    QCOMPARE(driver.shown(), 1);
    // Makes the load below read the file, so the values checked are the written ones.
    tracking_settings::reset_tracking_settings_cache_v0();
    const boost::json::object stored = tracking_settings::load_tracking_settings_v0();
    QCOMPARE(text_of(stored, "tracking_start_date"), QStringLiteral("2026-02-18"));
    QCOMPARE(stored.at("mail_limit").as_int64(), 100);
  }

  // JSON that is no usable settings document: the dialog is shown, its date is returned for
  // this run, and the save is refused, so the dialog comes back at the next start.
  void unusable_document_asks_at_every_start_and_is_never_written_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("array root") << QByteArray("[1, 2]");
    // The start date in this row is a good one, but the version spoils the whole document: the
    // date is not used and the dialog is shown all the same.
    QTest::newRow("version that is no integer") << QByteArray(R"({"version": "un", "tracking_start_date": "2025-01-02"})");
  }
  void unusable_document_asks_at_every_start_and_is_never_written() {
    QFETCH(QByteArray, content);
    QVERIFY(test_support::write_file(production_path(), content));
    // Two starts in a row, the cache emptied before each as in a new process. The second must ask
    // again, since the first was not allowed to save its answer.
    for (int start = 0; start < 2; ++start) {
      tracking_settings::reset_tracking_settings_cache_v0();
      ModalDriver driver([](QWidget* dialog) { button(dialog, "Valider")->click(); });
      test_support::OutputCapture console;
      const boost::json::object settings =
          zorva_pj_dashboard_prototype::ensure_tracking_settings_v0({.clock = fixed_clock()}).settings;
      // The capture ends before the checks, so that their own failure messages go to the real
      // output and not into the captured text.
      const QString output = QString::fromUtf8(console.finish());
      QCOMPARE(driver.shown(), 1);
      QCOMPARE(text_of(settings, "tracking_start_date"), QStringLiteral("2026-02-18"));
      QVERIFY2(output.contains("[TRACKING-GUARD] save blocked"), qPrintable(output));
      // Refusing the save keeps the user's file byte for byte, even though it cannot be used.
      QCOMPARE(test_support::read_file(production_path()), content);
    }
  }

  void invalid_file_ends_the_start_up_untouched_data() {
    QTest::addColumn<bool>("older_copy");
    QTest::newRow("production file") << false;
    QTest::newRow("older copy beside the program") << true;
  }
  // Here the text is cut off and is no JSON at all. No date is asked for: one message box names
  // the file, then the step returns an exit code.
  void invalid_file_ends_the_start_up_untouched() {
    QFETCH(bool, older_copy);
    const QString path = older_copy ? legacy_path() : production_path();
    const QByteArray content("{ \"tracking_start_date\": ");
    QVERIFY(test_support::write_file(path, content));
    QString title;
    QString message;
    bool is_message_box = false;
    // The box's texts are copied out while it is open and checked after the call: a failed check
    // inside this function would leave only the function, not the test.
    ModalDriver driver([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      is_message_box = box != nullptr;
      title = modal->windowTitle();
      if (box != nullptr) message = box->text();
      modal->close();
    });
    test_support::OutputCapture console;
    const std::optional<int> exit_code =
        zorva_pj_dashboard_prototype::run_startup_tracking_settings_step({.clock = fixed_clock()}).exit_code;
    const QString output = QString::fromUtf8(console.finish());
    QVERIFY(exit_code.has_value());
    // The code must be there and differ from 0, so that whoever launched the program can tell this
    // end from a normal one.
    QVERIFY(*exit_code != 0);
    QCOMPARE(driver.shown(), 1);
    QVERIFY(is_message_box);
    QCOMPARE(title, QStringLiteral("Zorva Juvane"));
    QVERIFY2(message.contains(path), qPrintable(message));
    QVERIFY2(message.contains("Réparez-le ou supprimez-le"), qPrintable(message));
    QVERIFY2(output.contains("action=tracking_settings_unreadable"), qPrintable(output));
    // The start-up must leave no window on the screen; one that still exists but is hidden is
    // accepted.
    QVERIFY(QApplication::topLevelWidgets().isEmpty() ||
            std::none_of(QApplication::topLevelWidgets().cbegin(), QApplication::topLevelWidgets().cend(),
                         [](QWidget* widget) { return widget->isVisible(); }));
    QCOMPARE(test_support::read_file(path), content);
    QCOMPARE(QFileInfo::exists(production_path()), !older_copy);
    // The mail accounts file must not exist either: the start-up ends before anything creates it.
    QVERIFY(!QFileInfo::exists(zorva_storage_runtime::production_path_for("mail_accounts_state.json")));
  }

  // No exit code means that the start-up goes on. The file has a start date, so no dialog opens
  // and no driver is needed.
  void readable_settings_let_the_start_up_go_on() {
    QVERIFY(test_support::write_file(production_path(), R"({"tracking_start_date": "2025-01-02"})"));
    QCOMPARE(zorva_pj_dashboard_prototype::run_startup_tracking_settings_step({.clock = fixed_clock()}).exit_code,
             std::nullopt);
  }
};

// Provides a main with a QApplication, which the dialogs need. The generated file included below
// holds the meta-object code of the test class, since the class is declared in this source and not
// in a header.
QTEST_MAIN(TestTrackingStart)
#include "test_tracking_start.moc"

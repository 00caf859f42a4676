// The advanced plan's wheel-safe list and its three companion dialogs under the offscreen
// platform: the wheel over a closed and an open list and over the open popup, the
// new-subfolder dialog's locations and refusals, the simulation summary's buttons, the
// report's lines, error block and icon pixels, nothing written to a cabinet, and pictures
// written to screenshots/filing.

#include "foundation/widgets/filing_busy_visuals.h"
#include "filing/widgets/plan_rangement_avance_dialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

using namespace plan_rangement_avance_dialog;
using plan_rangement_execute_v0::PlanExecuteResult;
using plan_rangement_execute_v0::PlanPieceResult;

namespace {

// Sends one wheel turn to the middle of the widget, with the amount as a vertical angle and no
// pixel delta. A delta of -120 is one notch towards the user, which scrolls down. Qt offers a
// wheel event that a widget ignores to its parents in turn, and this is how a turn over a list can
// reach the scroll area around it.
void send_wheel(QWidget* target, int delta) {
  const QPointF at(target->width() / 2.0, target->height() / 2.0);
  QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  // sendEvent delivers before it returns, so the event can live on the stack and callers can read
  // scroll bars and indexes at once.
  QApplication::sendEvent(target, &event);
}

// The parent owns the list. Index 1 has a neighbour on both sides, so an unwanted step would show
// in either direction: 0 after a turn up, 2 after a turn down.
PlanWheelSafeComboBox* filled_combo(QWidget* parent) {
  auto* combo = new PlanWheelSafeComboBox(parent);
  combo->addItems({"Un", "Deux", "Trois", "Quatre"});
  combo->setCurrentIndex(1);
  return combo;
}

// A wheel-safe list at the top of a tall content, in a small scroll area.
struct ListInTallArea {
  QScrollArea area;
  PlanWheelSafeComboBox* combo = nullptr;

  // filled_combo supplies the first four entries and the loop adds the rest: 4 adds none, 40 adds
  // "Choix 5" to "Choix 40".
  explicit ListInTallArea(int items = 4) {
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    combo = filled_combo(content);
    for (int item = 5; item <= items; ++item) combo->addItem(QStringLiteral("Choix %1").arg(item));
    layout->addWidget(combo);
    // The spacing is ten times the height of the area, which guarantees a scroll range below the
    // list.
    layout->addSpacing(2000);
    // The content goes in after its layout is filled, because the area sizes a non-resizable
    // widget from its size hint at this moment. The area also takes ownership of it.
    area.setWidget(content);
    area.resize(300, 200);
    area.show();
  }
  // Gives false when the window does not appear in time, so callers check it before they rely on
  // positions.
  bool exposed() { return QTest::qWaitForWindowExposed(&area); }
  int area_scroll() const { return area.verticalScrollBar()->value(); }
};

// Finds a button by its exact caption and returns the first match, or null when no button carries
// that text. A changed caption therefore breaks the tests that click it.
QPushButton* button(QWidget& dialog, const QString& text) {
  for (QPushButton* candidate : dialog.findChildren<QPushButton*>())
    if (candidate->text() == text) return candidate;
  return nullptr;
}

// Gathers the raw text of every label, in which an "&" or a tag is still the character that was
// set. Labels without text, such as one that holds a picture, are left out.
QStringList label_texts(QWidget& dialog) {
  QStringList texts;
  for (QLabel* label : dialog.findChildren<QLabel*>())
    if (!label->text().isEmpty()) texts << label->text();
  return texts;
}

// Records the dialogs' warnings instead of showing them.
struct RecordedNotices {
  QStringList warnings;  // "title|text"
  // Only warn is given a recorder; the other notices keep their default values. The lambda writes
  // into this object, which must therefore outlive the dialog that receives it.
  PlanNotices notices() {
    return {.warn = [this](QWidget*, const QString& title, const QString& text) { warnings << title + "|" + text; }};
  }
};

// Builds a result in which every piece failed, with keys and error texts numbered from 1. The
// names contain a tag and an entity to test that the report shows them literally. Piece 2 has no
// file name, so that the report has to fall back on its key.
PlanExecuteResult failed_result(int failures) {
  PlanExecuteResult result;
  result.executed = true;
  for (int index = 1; index <= failures; ++index) {
    result.results.push_back(PlanPieceResult{.key = QStringLiteral("clé-%1").arg(index),
                                             .action = "Ranger",
                                             .ok = false,
                                             .error = QStringLiteral("échec de rangement %1").arg(index),
                                             .filename = index == 2 ? QString() : QStringLiteral("<b>pièce</b> &amp; %1.pdf").arg(index)});
  }
  // The counter is stored apart from the list of results and has to agree with it.
  result.errors = failures;
  return result;
}

// Takes a snapshot of the paths below root, hidden ones included. Sorting is needed because
// QDirIterator promises no order, and two snapshots are compared as lists.
QStringList tree_of(const QString& root) {
  QStringList entries;
  QDirIterator walk(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
  while (walk.hasNext()) entries << walk.next();
  entries.sort();
  return entries;
}

// A failed QVERIFY returns from this helper only and marks the running test as failed; the caller
// carries on with its next line.
void save_shot(QWidget& widget, const QString& name) {
  const QString folder = QCoreApplication::applicationDirPath() + "/screenshots/filing";
  QVERIFY(QDir().mkpath(folder));
  const QImage image = widget.grab().toImage();
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  // The colours are counted before saving, so a blank picture fails the test without being
  // written.
  QVERIFY2(colours.size() > 8, "blank picture");
  QVERIFY(image.save(folder + "/" + name + ".png"));
}

}  // namespace

// Lets the option list travel through QVariant, which is how addColumn and QFETCH pass a column's
// value.
Q_DECLARE_METATYPE(std::vector<LocationOption>)

class PlanCompanionsTest : public QObject {
  Q_OBJECT

  QTemporaryDir cabinet_;
  // Filled once the folders have been seeded, then compared with the final state in
  // cleanupTestCase after every test has run.
  QStringList cabinet_before_;

 private Q_SLOTS:
  void initTestCase() {
    // mkpath creates the missing parent too, so the snapshot holds two entries.
    QVERIFY(QDir(cabinet_.path()).mkpath("Dupont/Procédure"));
    cabinet_before_ = tree_of(cabinet_.path());
  }

  // The dialogs list and name folders but never create one.
  void cleanupTestCase() { QCOMPARE(tree_of(cabinet_.path()), cabinet_before_); }

  // Covers the reason for the list's existence: turning the wheel to scroll the plan must not
  // change a choice that happens to lie under the pointer.
  void wheel_over_a_closed_list_scrolls_its_area() {
    ListInTallArea list;
    QVERIFY(list.exposed());
    // The starting position is checked so that a value above 0 later can only come from the wheel.
    QCOMPARE(list.area_scroll(), 0);
    send_wheel(list.combo, -120);
    QCOMPARE(list.combo->currentIndex(), 1);
    QVERIFY(list.area_scroll() > 0);
  }

  // With its popup open the list keeps Qt's own wheel handling: the plan around it stays put.
  void wheel_over_an_open_list_is_the_lists_own() {
    ListInTallArea list;
    QVERIFY(list.exposed());
    list.combo->showPopup();
    // The popup may need a few rounds of the event loop to appear, so the check is repeated until
    // it does.
    QTRY_VERIFY(list.combo->view()->isVisible());
    // The event goes to the list itself and not to its popup; the next test covers the popup.
    send_wheel(list.combo, -120);
    QCOMPARE(list.area_scroll(), 0);
    list.combo->hidePopup();
  }

  // Over the open popup the wheel reaches the popup's own list, which scrolls; the value and
  // the plan around it stay put.
  void wheel_over_the_open_popup_scrolls_its_list() {
    // Forty entries are more than the popup shows at once. The check on the bar's maximum below
    // makes sure of it, since a popup without a scroll range could not show that the wheel works.
    ListInTallArea list(40);
    QVERIFY(list.exposed());
    list.combo->showPopup();
    QAbstractItemView* popup = list.combo->view();
    QTRY_VERIFY(popup->isVisible());
    QScrollBar* popup_bar = popup->verticalScrollBar();
    QVERIFY(popup_bar->maximum() > 0);
    // The popup need not start at the top, so the test compares with the position found.
    const int before = popup_bar->value();
    QWidget* viewport = popup->viewport();
    // sendEvent would reach the viewport even if it were covered. Asking which widget lies at that
    // screen position shows that a real wheel turn would land there as well.
    QCOMPARE(QApplication::widgetAt(viewport->mapToGlobal(viewport->rect().center())), viewport);
    send_wheel(viewport, -120);
    // On failure the message gives the position the bar was left at.
    QVERIFY2(popup_bar->value() > before, qPrintable(QString::number(popup_bar->value())));
    QCOMPARE(list.combo->currentIndex(), 1);
    QCOMPARE(list.area_scroll(), 0);
    list.combo->hidePopup();
  }

  // The list has no scroll area above it to pass the turn to. Both directions are tried from index
  // 1, so neither end of the list can hide a change.
  void wheel_outside_a_scroll_area_does_nothing() {
    QWidget window;
    PlanWheelSafeComboBox* combo = filled_combo(&window);
    window.show();
    send_wheel(combo, -120);
    send_wheel(combo, 120);
    QCOMPARE(combo->currentIndex(), 1);
  }

  // Each row gives the client, the offered locations and the initial one, then the entries
  // expected in the list and the index expected to be selected.
  void subfolder_locations_data() {
    QTest::addColumn<QString>("client");
    QTest::addColumn<std::vector<LocationOption>>("options");
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("selected");
    // The client's own folder is offered even when there are no options, and it is entry 0.
    QTest::newRow("no options") << "Dupont" << std::vector<LocationOption>{} << "" << QStringList{"Dupont"} << 0;
    // Without a client name entry 0 reads "Client". The initial location "x" is not in the list,
    // so the selection falls back to 0.
    QTest::newRow("nameless client") << "" << std::vector<LocationOption>{} << "x" << QStringList{"Client"} << 0;
    // The first three options clean to nothing and are dropped. The fourth loses its outer
    // backslashes and becomes "Procédure/Expertise", which makes the fifth a duplicate. With
    // "Actes" that leaves three entries. The initial "/Actes/" is cleaned in the same way before
    // the lookup, so it selects index 2.
    QTest::newRow("cleaned, blanks and duplicates dropped")
        << "Dupont"
        << std::vector<LocationOption>{{"", false}, {"/", false}, {"\\\\", false}, {"\\Procédure\\Expertise\\", false},
                                       {"Procédure/Expertise", true}, {"Actes", true}}
        << "/Actes/" << QStringList{"Dupont", "Procédure/Expertise", "Actes"} << 2;
    // An initial location that is not offered selects the client's folder and is not added to the
    // list.
    QTest::newRow("unknown initial location") << "Dupont" << std::vector<LocationOption>{{"Actes", false}}
                                              << "Ailleurs" << QStringList{"Dupont", "Actes"} << 0;
  }
  void subfolder_locations() {
    QFETCH(QString, client);
    QFETCH(std::vector<LocationOption>, options);
    QFETCH(QString, initial);
    QFETCH(QStringList, items);
    QFETCH(int, selected);
    CreateSubfolderDialog dialog(client, options, initial);
    auto* list = dialog.findChild<PlanWheelSafeComboBox*>();
    QStringList shown;
    // The entries are compared in order, because the selected index only has a meaning against
    // that order.
    for (int index = 0; index < list->count(); ++index) shown << list->itemText(index);
    QCOMPARE(shown, items);
    QCOMPARE(list->currentIndex(), selected);
  }

  // The second column is the expected "title|text". An empty one marks a name that the dialog
  // accepts, in spite of the function's name.
  void subfolder_names_refused_keep_the_dialog_open_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("warning");
    QTest::newRow("empty") << "" << "Nom requis|Indiquez un nom de sous-dossier.";
    QTest::newRow("blanks") << "   " << "Nom requis|Indiquez un nom de sous-dossier.";
    QTest::newRow("slash") << "a/b" << "Nom invalide|Nom de sous-dossier ne doit pas contenir de slash.";
    QTest::newRow("backslash") << "a\\b" << "Nom invalide|Nom de sous-dossier ne doit pas contenir de slash.";
    // The two dots get the general message for an invalid name, whereas a blank name gets its own
    // title.
    QTest::newRow("parent") << ".." << "Nom invalide|Nom de sous-dossier invalide.";
    QTest::newRow("tilde") << "~x" << "Nom invalide|Nom de sous-dossier invalide.";
    // The name is refused on every platform, since the test does not depend on the system it runs
    // on.
    QTest::newRow("device name") << "CON" << "Nom invalide|Nom de sous-dossier « CON » est un nom réservé Windows.";
    QTest::newRow("trailing dot")
        << "x." << "Nom invalide|Nom de sous-dossier ne peut pas se terminer par un point ou un espace.";
    QTest::newRow("line break") << "a\nb" << "";
    // The dialog sets no limit that 300 characters would reach.
    QTest::newRow("300 characters") << QString(300, QLatin1Char('x')) << "";
  }
  void subfolder_names_refused_keep_the_dialog_open() {
    QFETCH(QString, name);
    QFETCH(QString, warning);
    RecordedNotices notices;
    CreateSubfolderDialog dialog("Dupont", {{"Procédure", false}}, "Procédure", nullptr, notices.notices());
    dialog.show();
    dialog.findChild<QLineEdit*>()->setText(name);
    QTest::mouseClick(button(dialog, "Créer"), Qt::LeftButton);
    if (warning.isEmpty()) {
      // A QLineEdit keeps one line: what it holds passes the strict test.
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
      QVERIFY(notices.warnings.isEmpty());
    } else {
      // Comparing the whole list also shows that one click gives one warning.
      QCOMPARE(notices.warnings, QStringList{warning});
      QVERIFY(dialog.isVisible());
      QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }
  }

  // Covers the values handed back after acceptance: the name without its outer blanks, and the
  // parent as a path relative to the client's folder.
  void accepted_subfolder_gives_name_and_location() {
    RecordedNotices notices;
    CreateSubfolderDialog dialog("Dupont", {{"Procédure", false}, {"Actes", true}}, "Procédure", nullptr,
                                 notices.notices());
    QCOMPARE(dialog.findChild<QLineEdit*>()->placeholderText(), QString("Expertise médicale"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The picture is taken before a name is entered, so it shows the placeholder.
    save_shot(dialog, "plan_create_subfolder");
    dialog.findChild<QLineEdit*>()->setText("  Expertise ");
    QTest::mouseClick(button(dialog, "Créer"), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.folder_name(), QString("Expertise"));
    QCOMPARE(dialog.parent_rel(), QString("Procédure"));

    CreateSubfolderDialog at_client("Dupont", {{"Procédure", false}}, "", nullptr, notices.notices());
    at_client.findChild<QLineEdit*>()->setText("Notes");
    QTest::mouseClick(button(at_client, "Créer"), Qt::LeftButton);
    // The list displays "Dupont" for this entry, but the location returned is empty: the client's
    // folder is the root of the relative paths, not a part of them.
    QCOMPARE(at_client.parent_rel(), QString());
  }

  void simulation_summary_counts_and_buttons() {
    // The five pieces split into 2 + 1 + 1 + 1. The pending subfolders and the new client are
    // counted apart from that total.
    const PlanSummary summary{.total = 5, .to_range = 2, .to_convert = 1, .already_ranged = 1, .ignored = 1,
                              .pending_subfolders = 2, .pending_client = true};
    QCOMPARE(plan_simulation_counts_line(summary),
             QString("5 pièce(s) · 2 à ranger · 1 PDF + original · 1 déjà rangées · 1 ignorée(s) · 2 dossier(s) à "
                     "créer · 1 nouveau client"));
    PlanSimulationDialog dialog(summary, "Dupont & Associés");
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The ampersand must reach the label unchanged, neither doubled nor escaped.
    QVERIFY(label_texts(dialog).contains("Client : Dupont & Associés"));
    QVERIFY(label_texts(dialog).contains(plan_simulation_counts_line(summary)));
    save_shot(dialog, "plan_simulation");
    QTest::mouseClick(button(dialog, "Fermer"), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    // Escape and "Retour au plan" must both reject. Acceptance is kept for "Fermer", so the result
    // tells a finished simulation from a return to the plan.
    for (const bool escape : {false, true}) {
      PlanSimulationDialog again(summary, "Dupont");
      again.show();
      if (escape)
        QTest::keyClick(&again, Qt::Key_Escape);
      else
        QTest::mouseClick(button(again, "Retour au plan"), Qt::LeftButton);
      QCOMPARE(again.result(), int(QDialog::Rejected));
      QVERIFY(!again.isVisible());
    }
  }

  // The error block is cut at twelve entries, while the counts above it still cover all twenty
  // failures.
  void report_of_failures_shows_twelve_lines() {
    const PlanExecuteResult result = failed_result(20);
    PlanBilanDialog dialog(result);
    const QStringList texts = label_texts(dialog);
    QVERIFY(texts.contains("RANGEMENT PARTIEL"));
    QCOMPARE(dialog.findChild<QLabel*>("planBilanLines")->text(), QString("20 pièces traitées\n20 erreurs"));
    const QList<QLabel*> errors = dialog.findChildren<QLabel*>("planBilanError");
    QCOMPARE(errors.size(), 12);
    QCOMPARE(errors.at(0)->text(), QString("- <b>pièce</b> &amp; 1.pdf : échec de rangement 1"));
    QCOMPARE(errors.at(0)->textFormat(), Qt::PlainText);
    // Piece 2 has no file name, so its line starts with the key.
    QCOMPARE(errors.at(1)->text(), QString("- clé-2 : échec de rangement 2"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    save_shot(dialog, "plan_bilan_partial");
    QTest::mouseClick(button(dialog, "Fermer"), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
  }

  void report_of_extreme_results() {
    PlanExecuteResult many;
    // An error text of 2000 characters without a blank offers no place to break a line. The width
    // check below makes sure that it does not stretch the dialog.
    many.results.push_back(PlanPieceResult{.key = "k", .action = "Ranger", .ok = false, .error = QString(2000, 'e'),
                                           .filename = "long"});
    // The 999 generated failures and the long one give 1000, the number set as errors.
    for (const PlanPieceResult& failure : failed_result(999).results) many.results.push_back(failure);
    many.errors = 1000;
    PlanBilanDialog dialog(many);
    QCOMPARE(dialog.findChildren<QLabel*>("planBilanError").size(), 12);
    dialog.show();
    QVERIFY(dialog.width() < 2000);

    // With no pieces the report keeps its first line with a zero and leaves out the counters that
    // are zero.
    PlanBilanDialog empty(PlanExecuteResult{.ok = true, .executed = true});
    QCOMPARE(empty.findChild<QLabel*>("planBilanLines")->text(), QString("0 pièces traitées"));
  }

  void report_of_successes_has_no_error_block() {
    PlanExecuteResult result;
    result.ok = true;
    result.executed = true;
    result.results.push_back(PlanPieceResult{.key = "a", .action = "Ranger", .ok = true, .detail = "ranged", .filename = "a.pdf"});
    result.results.push_back(PlanPieceResult{.key = "b", .action = "Ignorer", .ok = true, .detail = "ignored", .filename = "b.pdf"});
    result.ranged_ok = 1;
    result.ignored_ok = 1;
    PlanBilanDialog dialog(result);
    const QStringList texts = label_texts(dialog);
    QVERIFY(texts.contains("RANGEMENT TERMINÉ"));
    // The counters use the singular at 1, and a counter of zero gives no line, so nothing is said
    // about errors.
    QCOMPARE(dialog.findChild<QLabel*>("planBilanLines")->text(), QString("2 pièces traitées\n1 rangée\n1 ignorée"));
    QVERIFY(dialog.findChildren<QLabel*>("planBilanError").isEmpty());
    const QImage icon = dialog.findChild<QLabel*>("planBilanIcon")->pixmap().toImage();
    // For a 64-pixel icon this is the point at half the width and a quarter of the height that
    // icon_pixels tests too.
    QCOMPARE(icon.pixelColor(32, 16), QColor("#18B26B"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    save_shot(dialog, "plan_bilan_done");
  }

  // Two sizes show that the drawing scales: the points tested are computed from the size and must
  // hit the same part of the icon in both.
  void icon_pixels_data() {
    QTest::addColumn<int>("size");
    QTest::newRow("64") << 64;
    QTest::newRow("16") << 16;
  }
  void icon_pixels() {
    QFETCH(int, size);
    const QImage success = zorva_pj_dashboard_prototype::ranging_success_icon_pixmap_v0(size).toImage();
    // At 64 this is pixel (32, 16), at 16 it is (8, 4).
    QCOMPARE(success.pixelColor(size / 2, size / 4), QColor("#18B26B"));
    // The corner must stay transparent, so the icon can lie on a background of any colour.
    QCOMPARE(success.pixelColor(0, 0).alpha(), 0);
    const QImage warning = plan_warning_icon_pixmap(size).toImage();
    // A quarter of the way across at mid-height lies on the orange ground, clear of the white
    // mark.
    QCOMPARE(warning.pixelColor(size / 4, size / 2), QColor("#FF9F1C"));
    QCOMPARE(warning.pixelColor(0, 0).alpha(), 0);
    // The mark is tested at two heights on the centre line. The product is cut to a whole pixel:
    // row 25 for 64, row 6 for 16.
    QCOMPARE(warning.pixelColor(size / 2, int(0.4 * size)), QColor(Qt::white));
    QCOMPARE(warning.pixelColor(size / 2, size / 2), QColor(Qt::white));
  }
};

QTEST_MAIN(PlanCompanionsTest)
#include "test_plan_companions.moc"

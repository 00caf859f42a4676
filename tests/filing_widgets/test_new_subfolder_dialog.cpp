// The new-subfolder name dialog under the offscreen platform with an English locale: a refused
// name keeps it open with its warning, an accepted one closes it with the text as typed, and
// the texts stay French.

#include "filing/widgets/new_subfolder_name_dialog.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTranslator>
#include <QtTest>

using new_subfolder_name_dialog::NewSubfolderNameDialog;

namespace {

// Title and text are copied out of the notice, so they can be compared after the click that raised
// it has returned.
struct Warning {
  QString title;
  QString text;
};

}  // namespace

// Each slot builds its own dialog on the stack and drives it through child widgets found by object
// name. Refusals end up in warnings_ instead of a modal box, which would wait for a user and hang
// the run. That list is shared by all slots.
class TestNewSubfolderDialog : public QObject {
  Q_OBJECT

  QList<Warning> warnings_;

  // The lambda captures this, so the notices are valid only while the test object lives; the
  // dialogs are locals of its slots and end sooner.
  filing_notices::FilingNotices recording_notices() {
    return {.warning = [this](QWidget*, const QString& title, const QString& text) { warnings_.append({title, text}); }};
  }

 private Q_SLOTS:
  // English is set up before the first dialog exists. A button that took its text from Qt would
  // then read "Cancel", so the comparison with "Annuler" shows that the dialog brings its own
  // French.
  void initTestCase() {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Static because installTranslator keeps a pointer only, and a QTranslator that is destroyed
    // removes itself from the application.
    static QTranslator qt_english;
    // A Qt installation without this catalogue makes load return false; the tests then run without
    // a translator.
    if (qt_english.load(QLocale(QLocale::English), "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
      QCoreApplication::installTranslator(&qt_english);
  }

  // Qt Test calls this before each test function and each data row, so a count of 1 refers to a
  // single click.
  void init() { warnings_.clear(); }

  void layout_and_texts() {
    // The location carries tags on purpose: the prompt has to show them as characters, hence the
    // check for PlainText below.
    NewSubfolderNameDialog dialog("Procédure/<b>Appel</b>", nullptr, recording_notices());
    QCOMPARE(dialog.windowTitle(), QString("Nouveau sous-dossier"));
    auto* prompt = dialog.findChild<QLabel*>("newSubfolderPromptLabel");
    QVERIFY(prompt != nullptr);
    QCOMPARE(prompt->text(), QString("Nom du nouveau sous-dossier dans « Procédure/<b>Appel</b> » :"));
    QCOMPARE(prompt->textFormat(), Qt::PlainText);
    QVERIFY(prompt->wordWrap());
    auto* create = dialog.findChild<QPushButton*>("newSubfolderCreateButton");
    auto* cancel = dialog.findChild<QPushButton*>("newSubfolderCancelButton");
    QVERIFY(create != nullptr && cancel != nullptr);
    QCOMPARE(create->text(), QString("Créer"));
    QCOMPARE(cancel->text(), QString("Annuler"));
    QVERIFY(create->isDefault());
    QVERIFY(dialog.findChild<QLineEdit*>("newSubfolderNameEdit") != nullptr);
  }

  void refused_name_keeps_it_open_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("warning");
    QTest::newRow("separator") << "a/b" << "Nom du sous-dossier contient des caractères non autorisés.";
    QTest::newRow("blanks") << "   " << "Nom du sous-dossier ne peut pas être vide.";
    // Two dots get the message for an empty name, not the one for forbidden characters.
    QTest::newRow("dots") << ".." << "Nom du sous-dossier ne peut pas être vide.";
  }

  void refused_name_keeps_it_open() {
    QFETCH(QString, typed);
    QFETCH(QString, warning);
    NewSubfolderNameDialog dialog("Dupont", nullptr, recording_notices());
    dialog.show();
    dialog.findChild<QLineEdit*>("newSubfolderNameEdit")->setText(typed);
    QTest::mouseClick(dialog.findChild<QPushButton*>("newSubfolderCreateButton"), Qt::LeftButton);
    QVERIFY(dialog.isVisible());
    // result() is also Rejected before a dialog has ever closed, so isVisible() is the check that
    // shows it stayed open.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(warnings_.size(), 1);
    QCOMPARE(warnings_[0].title, QString("Sous-dossier invalide"));
    QCOMPARE(warnings_[0].text, warning);
  }

  void accepted_name_as_typed() {
    NewSubfolderNameDialog dialog("Dupont", nullptr, recording_notices());
    dialog.show();
    auto* edit = dialog.findChild<QLineEdit*>("newSubfolderNameEdit");
    QTest::keyClicks(edit, " Factures ");
    // Return is sent to the field, not to the button, to cover the keyboard path.
    QTest::keyClick(edit, Qt::Key_Return);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // Both outer blanks survive: ten characters typed, ten returned.
    QCOMPARE(dialog.entered_name(), QString(" Factures "));
    QVERIFY(warnings_.isEmpty());
  }

  void cancel_rejects() {
    NewSubfolderNameDialog dialog("Dupont", nullptr, recording_notices());
    dialog.show();
    dialog.findChild<QLineEdit*>("newSubfolderNameEdit")->setText("Factures");
    QTest::mouseClick(dialog.findChild<QPushButton*>("newSubfolderCancelButton"), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(warnings_.isEmpty());
  }

  void screenshot() {
    NewSubfolderNameDialog dialog("Procédure/Appel", nullptr, recording_notices());
    dialog.findChild<QLineEdit*>("newSubfolderNameEdit")->setText("Conclusions");
    dialog.show();
    dialog.adjustSize();
    const QString folder = QCoreApplication::applicationDirPath() + "/screenshots/filing";
    // QImage::save does not create missing folders.
    QDir().mkpath(folder);
    const QImage image = dialog.grab().toImage();
    QVERIFY(image.save(folder + "/new_subfolder_dialog.png"));
    QSet<QRgb> colours;
    // Every third pixel in both directions is enough to tell a painted dialog from a blank one.
    for (int y = 0; y < image.height(); y += 3)
      for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
    QVERIFY(colours.size() > 2);
  }
};

QTEST_MAIN(TestNewSubfolderDialog)
#include "test_new_subfolder_dialog.moc"

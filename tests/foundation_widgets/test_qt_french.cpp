// The French Qt locale, catalogue and question box.
#include "output_capture.h"
#include "foundation/widgets/zorva_qt_french.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

using namespace zorva_qt_french;

namespace {

// Checks that a French catalogue for Qt is found and installed, and that Qt's own texts and the
// question boxes then read French. The lookup cases copy the system's catalogue, which must exist
// at this path, into temporary folders and pass explicit layouts. A translator acts on the whole
// application, so the case expecting an English "Cancel" has to stay before the one that installs
// it; Qt Test runs slots in declaration order. Modal boxes block their caller, so their answer is
// queued beforehand.
const QString SYSTEM_CATALOGUE = QStringLiteral("/usr/share/qt6/translations/qtbase_fr.qm");

void copy_catalogue_to(const QString& path) {
  // QFile::copy neither creates folders nor overwrites a file, so the target folder comes first. A
  // failed QVERIFY leaves only this helper; the calling case goes on, marked as failed.
  QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
  QVERIFY(QFile::copy(SYSTEM_CATALOGUE, path));
}

// Answers the next modal box with a key press, or a click on the button with the given text.
void answer_next_box(int key, const QString& button_text = {}) {
  // The timer fires only once an event loop runs, normally the box's own, so this must be called
  // before the blocking question.
  QTimer::singleShot(0, [key, button_text] {
    QWidget* box = QApplication::activeModalWidget();
    if (!box) {
      // No box is open yet: queue the same answer again and look on the next turn of the loop.
      answer_next_box(key, button_text);
      return;
    }
    if (!button_text.isEmpty()) {
      for (QPushButton* button : box->findChildren<QPushButton*>()) {
        // The comparison is exact, so the label must equal the displayed text.
        if (button->text() == button_text) button->click();
      }
      // With a text given the key is not used, which is why such callers pass 0.
      return;
    }
    QTest::keyClick(box, static_cast<Qt::Key>(key));
  });
}

}  // namespace

class TestQtFrench : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void locale_is_french() {
    const QLocale locale = apply_qt_french_locale();
    QCOMPARE(locale.language(), QLocale::French);
    QCOMPARE(locale.territory(), QLocale::France);
    // A default-constructed QLocale takes the process default, so this proves the call set it and
    // did not merely return a locale.
    QCOMPARE(QLocale().name(), QStringLiteral("fr_FR"));
  }

  void catalogue_below_internal_is_found() {
    QTemporaryDir folder;
    const QString executable = folder.filePath(QStringLiteral("programme"));
    const QString expected = executable + QStringLiteral("/_internal/resources/qt/translations/qtbase_fr.qm");
    copy_catalogue_to(expected);
    // The resource folder is never created and the last two entries are empty, so only the path
    // below the executable can match.
    const CatalogueLayout layout{folder.filePath(QStringLiteral("ressources")), executable, QString(), QString()};
    // The lookup answers with a canonical path; comparing the raw one would fail where the
    // temporary folder is itself reached through a link.
    QCOMPARE(resolve_qtbase_fr_qm(layout), std::optional<QString>(QFileInfo(expected).canonicalFilePath()));
  }

  void one_file_reached_twice_is_tried_once() {
    QTemporaryDir folder;
    const QString resources = folder.filePath(QStringLiteral("ressources"));
    const QString target = resources + QStringLiteral("/resources/qt/translations/qtbase_fr.qm");
    copy_catalogue_to(target);
    QVERIFY(QDir().mkpath(resources + QStringLiteral("/translations")));
    // Two candidate places now lead to one file, one directly and one through the link. Resolving
    // both gives the same canonical path, kept once.
    QVERIFY(QFile::link(target, resources + QStringLiteral("/translations/qtbase_fr.qm")));
    const CatalogueLayout layout{resources, folder.filePath(QStringLiteral("absent")), QString(), QString()};
    QCOMPARE(qtbase_fr_qm_candidates(layout), QStringList({QFileInfo(target).canonicalFilePath()}));
  }

  void missing_catalogue_only_warns() {
    QTemporaryDir folder;
    // None of the four folders exists, so no candidate can match.
    const CatalogueLayout nowhere{folder.filePath("a"), folder.filePath("b"), folder.filePath("c"), folder.filePath("d")};
    auto& app = *qobject_cast<QApplication*>(QCoreApplication::instance());
    // Started before the call, so that the warning lands in the capture.
    test_support::OutputCapture capture;
    const bool installed = install_qt_french_translator(app, nowhere);
    const QByteArray logged = capture.finish();
    QVERIFY(!installed);
    QVERIFY2(logged.contains("qt_french_translator_missing"), logged.constData());
    QVERIFY(logged.contains("qtbase_fr.qm"));
    QDialogButtonBox buttons(QDialogButtonBox::Cancel);
    // The untranslated text shows that the failed installation left no French translator behind.
    QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancel"));
  }

  void standard_buttons_read_french_once_installed() {
    auto& app = *qobject_cast<QApplication*>(QCoreApplication::instance());
    test_support::OutputCapture capture;
    QVERIFY(install_qt_french_translator(app));
    QVERIFY(capture.finish().contains("qt_french_translator_loaded"));
    // Built after the installation, so that its text is looked up through the new translator.
    QDialogButtonBox buttons(QDialogButtonBox::Cancel);
    QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Annuler"));
    // The type column of the file dialogs, as the file system model fills it.
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkdir("Dupont"));
    QFileSystemModel model;
    const QModelIndex root = model.setRootPath(folder.path());
    // The file system model reads folders in the background, so the row has to be awaited before
    // its type is asked for.
    QTRY_COMPARE(model.rowCount(root), 1);
    QCOMPARE(model.type(model.index(folder.filePath("Dupont"))), QStringLiteral("Dossier"));
  }

  void question_box_answers() {
    QMessageBox box;
    const auto [accept, reject] = add_accept_reject_buttons(box, LABEL_OPEN);
    QCOMPARE(accept->text(), QStringLiteral("Ouvrir"));
    QCOMPARE(reject->text(), QStringLiteral("Annuler"));
    QCOMPARE(box.defaultButton(), reject);

    // Return presses the default button, which is the rejecting one, so a hasty key press answers
    // no.
    answer_next_box(Qt::Key_Return);
    QVERIFY(!run_labeled_question(nullptr, QStringLiteral("Aperçu à risque"), QStringLiteral("Ouvrir ?"), LABEL_OPEN));
    answer_next_box(Qt::Key_Escape);
    QVERIFY(!run_labeled_question(nullptr, QStringLiteral("Retrait"), QStringLiteral("Retirer ?"), LABEL_REMOVE));
    answer_next_box(0, LABEL_DISCONNECT);
    QVERIFY(run_labeled_question(nullptr, QStringLiteral("Compte"), QStringLiteral("Déconnecter ?"), LABEL_DISCONNECT));
    answer_next_box(0, LABEL_CANCEL);
    QVERIFY(!run_labeled_question(nullptr, QStringLiteral("Compte"), QStringLiteral("Déconnecter ?"), LABEL_DISCONNECT));
  }
};

QTEST_MAIN(TestQtFrench)
#include "test_qt_french.moc"

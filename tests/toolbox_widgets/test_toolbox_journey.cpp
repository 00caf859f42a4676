// The toolbox as a new user meets it, offscreen with the real components: the page shown and
// probed, two PDFs merged and the result handed to the compression window and compressed, a PDF
// split into its pages, a scanned page made searchable, every window closed; nothing written
// outside the chosen folder. Screenshots of the page and of each window.
#include "pdf_factory.h"
#include "test_support.h"
#include "tool_window_test_kit.h"
#include "toolbox/detection/toolbox_dependency_manager_worker.h"
#include "toolbox/widgets/toolbox_ocr_file_dialog.h"
#include "toolbox/widgets/toolbox_page.h"
#include "toolbox/widgets/toolbox_pdf_compression_dialog.h"
#include "toolbox/widgets/toolbox_pdf_merge_dialog.h"
#include "toolbox/widgets/toolbox_pdf_split_dialog.h"

#include <QApplication>
#include <QDirIterator>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace tool_window_test_kit;
using toolbox_dependency_manager::ToolboxDependencyManager;

namespace {

// Relative paths of the files at any depth under root, hidden ones included. Folders themselves
// are not listed, so an empty folder left behind would not show up.
QStringList listing(const QString& root) {
  QStringList names;
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) names << QDir(root).relativeFilePath(it.next());
  // QDirIterator promises no order; sorting lets two listings be compared as whole lists.
  names.sort();
  return names;
}

// Searches the page's open windows from the end of the list and returns the first of the wanted
// type, or null. The type test matters because windows of earlier steps stay open: after the
// hand-over, the merge and compression windows are both in the list.
template <typename Window>
Window* newest(toolbox_page::ToolboxPage& page) {
  const QList<QDialog*> windows = page.open_windows();
  for (auto it = windows.rbegin(); it != windows.rend(); ++it)
    if (auto* window = qobject_cast<Window*>(*it)) return window;
  return nullptr;
}

}  // namespace

// A single test function, because the steps feed one another: the merged file is the input of both
// the compression and the split, and the first source is read again by the OCR step.
class ToolboxJourneyTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;

 private Q_SLOTS:
  void a_new_user_tries_every_tool() {
    const QString folder = dir_.filePath(QStringLiteral("Dossier Martin"));
    QDir().mkpath(folder);
    const QString first = QDir(folder).filePath(QStringLiteral("Bail.pdf"));
    const QString second = QDir(folder).filePath(QStringLiteral("Avenant.pdf"));
    // Both sources are grainy scans because they serve two later steps: the merged file must get
    // smaller when compressed, and the OCR step needs a page without ready text.
    QVERIFY(pdf_factory::write_grainy_scan_pdf(first, {QStringLiteral("Bail commercial\nArticle premier")}));
    QVERIFY(pdf_factory::write_grainy_scan_pdf(second, {QStringLiteral("Avenant numéro un")}));
    // Taken after the two sources are written, so the comparison at the end has to add only what
    // the tools produce.
    const QStringList before = listing(dir_.path());
    const QStringList temporary_before = QDir::temp().entryList({QStringLiteral("zorva_*")}, QDir::AllEntries);

    auto recorder = std::make_shared<Recorder>();
    // Only the windows' collaborators are replaced. No manager is given, so the page uses its own
    // and probes the components of this machine.
    toolbox_page::ToolboxPage page(
        nullptr, {.collaborators = {.window_collaborators = window_args(recorder).collaborators}});
    // Attached before show(), which starts the probe; a spy created later could miss the signal.
    QSignalSpy probed(page.manager(), &ToolboxDependencyManager::dependencies_updated);
    page.resize(1250, 820);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTRY_COMPARE_WITH_TIMEOUT(probed.count(), 1, 60000);
    QVERIFY(!page.manager()->checking());
    // Four columns need a grid at least 1200 wide, so at 1250 the page may take up to 50 pixels
    // for what surrounds it.
    QTRY_COMPARE(page.grid()->column_count(), 4);
    // The badge is hidden during a probe as well, so this proves the component was found only
    // because the probe has been seen to finish above.
    QVERIFY(page.card(QStringLiteral("compress_pdf"))->badge()->isHidden());
    QVERIFY(page.card(QStringLiteral("compile_pdf"))->badge()->isHidden());
    run_deferred_steps();
    save_screenshot(page, QStringLiteral("toolbox_page_1250"));

    // Two PDFs merged, then handed to the compression window and compressed.
    page.card(QStringLiteral("compile_pdf"))->open_button()->click();
    auto* merge = newest<toolbox_pdf_merge_dialog::PdfMergeDialog>(page);
    QVERIFY(merge);
    // The answer for the window's file chooser, which has to be in place before the click that
    // asks for files.
    recorder->files_to_choose = {first, second};
    action(*merge, QStringLiteral("Ajouter des PDF"))->click();
    action(*merge, QStringLiteral("Compiler les PDF"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(to_string(merge->dialog_state()), QStringLiteral("success"), 30000);
    const QString merged = QDir(folder).filePath(QStringLiteral("Compilation.pdf"));
    // One page from each source: 1 + 1 = 2.
    QCOMPARE(pdf_factory::pdfinfo_field(merged, QStringLiteral("Pages")), QStringLiteral("2"));
    run_deferred_steps();
    save_screenshot(*merge, QStringLiteral("journey_merge"));
    // click() also works on a hidden button, so visibility is checked on its own to show that the
    // user is really offered the hand-over.
    QTRY_VERIFY(action(*merge, QStringLiteral("Compresser ce PDF"))->isVisible());
    action(*merge, QStringLiteral("Compresser ce PDF"))->click();
    auto* compression = newest<toolbox_pdf_compression_dialog::PdfCompressionDialog>(page);
    QVERIFY(compression);
    // No file is chosen in this window: reaching "ready" shows that the merged PDF arrived with
    // the hand-over.
    QTRY_COMPARE(to_string(compression->dialog_state()), QStringLiteral("ready"));
    action(*compression, QStringLiteral("Compresser"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(to_string(compression->dialog_state()), QStringLiteral("success"), 60000);
    QVERIFY(QFileInfo(QDir(folder).filePath(QStringLiteral("Compilation_compresse.pdf"))).size() <
            QFileInfo(merged).size());
    run_deferred_steps();
    save_screenshot(*compression, QStringLiteral("journey_compression"));

    // The merged PDF split into its two pages.
    page.card(QStringLiteral("decompile_pdf"))->open_button()->click();
    auto* split = newest<toolbox_pdf_split_dialog::PdfSplitDialog>(page);
    QVERIFY(split);
    split->choose_source(merged);
    action(*split, QStringLiteral("Décompiler le PDF"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(to_string(split->dialog_state()), QStringLiteral("success"), 30000);
    // One file per page of the merged PDF, hence two.
    QCOMPARE(QDir(QDir(folder).filePath(QStringLiteral("Compilation_pages"))).entryList(QDir::Files).size(), 2);
    run_deferred_steps();
    save_screenshot(*split, QStringLiteral("journey_split"));

    // A scanned page made searchable.
    page.card(QStringLiteral("ocr_file"))->open_button()->click();
    auto* ocr = newest<toolbox_ocr_file_dialog::OcrFileDialog>(page);
    QVERIFY(ocr);
    ocr->load_source(first);
    // The file is analysed first; the click has to wait until the window is ready for it.
    QTRY_COMPARE_WITH_TIMEOUT(to_string(ocr->dialog_state()), QStringLiteral("ready"), 30000);
    ocr->findChild<QPushButton*>(QStringLiteral("ocrPrimaryButton"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(to_string(ocr->dialog_state()), QStringLiteral("success"), 120000);
    QVERIFY(QFileInfo(QDir(folder).filePath(QStringLiteral("Bail_OCR.pdf"))).isFile());
    run_deferred_steps();
    save_screenshot(*ocr, QStringLiteral("journey_ocr"));

    // Every window closed by the user.
    for (QDialog* window : page.open_windows()) window->close();
    // Retried because a closed window may leave the page's list only after further turns of the
    // event loop.
    QTRY_VERIFY(page.open_windows().isEmpty());
    page.shutdown();

    // The two sources, three single results and the two split pages: seven names in all. Any other
    // file left under the folder breaks the comparison.
    QStringList expected = before;
    expected << QStringLiteral("Dossier Martin/Bail_OCR.pdf") << QStringLiteral("Dossier Martin/Compilation.pdf")
             << QStringLiteral("Dossier Martin/Compilation_compresse.pdf");
    // The page files' names are read from the folder, not fixed here; their number was checked
    // after the split.
    for (const QString& name : QDir(QDir(folder).filePath(QStringLiteral("Compilation_pages"))).entryList(QDir::Files))
      expected << QStringLiteral("Dossier Martin/Compilation_pages/") + name;
    expected.sort();
    QCOMPARE(listing(dir_.path()), expected);
    // The whole list of matching entries in the system's temporary folder is compared, so a work
    // file left behind by any step fails the test.
    QCOMPARE(QDir::temp().entryList({QStringLiteral("zorva_*")}, QDir::AllEntries), temporary_before);
  }
};

QTEST_MAIN(ToolboxJourneyTest)
#include "test_toolbox_journey.moc"

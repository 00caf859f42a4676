// The LibreOffice converter with the real LibreOffice on small documents of every Office format
// and RTF, several conversions side by side, each in its own LibreOffice instance.

#include "documents/pdf_format_converters.h"
#include "pdf_pages.h"
#include "test_support.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <thread>
#include <vector>

using namespace pdf_format_converters;

namespace {

// Converts eleven small documents with the installed LibreOffice and looks for known text in the
// PDFs. Fixtures come from the source tree, while a .ppt, a CSV and an RTF file are made in a
// temporary folder first. Conversions then run in batches of threads, each storing its result in a
// slot of its own, and the main thread checks the results after the last batch has joined.
QString fixture(const QString& name) { return test_support::source_dir() + QStringLiteral("/tests/documents/fixtures/") + name; }

// Joins the pages with blanks, so expected text is found whichever page it landed on.
QString pdf_text(const QString& path) { return pdf_pages::page_markers(path).join(QLatin1Char(' ')); }

const QByteArray FRENCH_RTF =
    "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl\\f0\\fswiss Helvetica;}\\f0\\pard Conclusions d\\'e9finitives\\par "
    "Montant : 1 500 \\u8364? TTC\\par}";

// How many LibreOffice instances convert at once.
constexpr std::size_t SIDE_BY_SIDE = 6;

}  // namespace

class TestLibreOfficeRealConversions : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  // Not protected by a lock, so fresh_target belongs to the main thread.
  int counter_ = 0;

  QString path(const QString& name) const { return dir_.filePath(name); }
  QString fresh_target() { return path(QStringLiteral("target_%1.pdf").arg(++counter_)); }

 private Q_SLOTS:
  void initTestCase() { QVERIFY(!detect_libreoffice_soffice_path().isEmpty()); }

  void real_libreoffice_converts_every_office_format() {
    // The .ppt is made here from the flat presentation; the others are committed fixtures.
    const QString profile = path(QStringLiteral("fixture_profile"));
    // A profile folder of its own keeps this run apart from any LibreOffice using the default one.
    // The output folder "made" receives diapo.ppt, named after the source's stem, and the CSV and
    // RTF files are added there next.
    QCOMPARE(test_support::run_program(
                 detect_libreoffice_soffice_path(),
                 {QStringLiteral("-env:UserInstallation=file://") + profile, QStringLiteral("--headless"),
                  QStringLiteral("--convert-to"), QStringLiteral("ppt:MS PowerPoint 97"), QStringLiteral("--outdir"),
                  path(QStringLiteral("made")), fixture(QStringLiteral("diapo.fodp"))},
                 nullptr, nullptr, 120000),
             0);
    // LibreOffice reads a CSV in the locale's encoding: this one keeps to ASCII.
    QVERIFY(test_support::write_file(path(QStringLiteral("made/honoraires.csv")), "Client,Honoraires payes\nMartin,1500\n"));
    QVERIFY(test_support::write_file(path(QStringLiteral("made/conclusions.rtf")), FRENCH_RTF));
    // One conversion's input, expected text and outcome. The worker writes the result here because
    // a failing QCOMPARE inside a thread would leave just that thread's function, not the test.
    struct Case {
      QString source;
      QString expected_text;
      QString target;
      ConversionResult result;
    };
    std::vector<Case> cases;
    for (const QString& name : {QStringLiteral("texte.doc"), QStringLiteral("texte.docx"), QStringLiteral("texte.odt")}) {
      cases.push_back({fixture(name), QStringLiteral("Conclusions définitives du cabinet"), {}, {}});
    }
    for (const QString& name : {QStringLiteral("tableur.xls"), QStringLiteral("tableur.xlsx"), QStringLiteral("tableur.ods")}) {
      cases.push_back({fixture(name), QStringLiteral("Honoraires réglés"), {}, {}});
    }
    for (const QString& name : {QStringLiteral("diapo.pptx"), QStringLiteral("diapo.odp")}) {
      cases.push_back({fixture(name), QStringLiteral("Plaidoirie préparée"), {}, {}});
    }
    // The file produced by the preparation run above, so that run must have succeeded before this
    // case means anything.
    cases.push_back({path(QStringLiteral("made/diapo.ppt")), QStringLiteral("Plaidoirie préparée"), {}, {}});
    cases.push_back({path(QStringLiteral("made/honoraires.csv")), QStringLiteral("Honoraires payes"), {}, {}});
    // Targets are handed out before any thread starts, since fresh_target changes counter_.
    for (Case& item : cases) item.target = fresh_target();
    // RTF goes through LibreOffice when it is there, beside the Office conversions.
    const QString rtf_target = fresh_target();
    ConversionResult rtf;
    std::vector<std::function<void()>> conversions;
    // The functions hold references into the vector, so no case may be added from here on: growing
    // it could move the elements.
    for (Case& item : cases) {
      conversions.emplace_back([&item] {
        // The converter takes the extension with its dot, ".docx" for texte.docx, whereas the
        // result's format comes back without it.
        item.result = convert_office_to_pdf(item.source, item.target, QLatin1Char('.') + QFileInfo(item.source).suffix());
      });
    }
    conversions.emplace_back([&] { rtf = convert_rtf_to_pdf(path(QStringLiteral("made/conclusions.rtf")), rtf_target); });
    // Ten cases and the RTF make 11 conversions. With six at once, the first batch runs numbers 0
    // to 5 and the second 6 to 10.
    for (std::size_t first = 0; first < conversions.size(); first += SIDE_BY_SIDE) {
      std::vector<std::thread> threads;
      // The smaller bound stops the last batch at the end of the list: for first = 6 it is 11, not
      // 12.
      for (std::size_t index = first; index < std::min(first + SIDE_BY_SIDE, conversions.size()); ++index) {
        threads.emplace_back(conversions[index]);
      }
      // Destroying a thread that was not joined ends the program, and the checks below may read
      // the results once the threads are done.
      for (std::thread& thread : threads) thread.join();
    }
    for (const Case& item : cases) {
      QVERIFY2(item.result.ok(), qPrintable(item.source + QStringLiteral(": ") + item.result.error().value_or(QString())));
      QCOMPARE(item.result.action(), QStringLiteral("office_to_pdf"));
      QCOMPARE(item.result.format, QFileInfo(item.source).suffix());
      // No options were passed, so the converter must have used its own detection.
      QCOMPARE(item.result.libreoffice_path, detect_libreoffice_soffice_path());
      QVERIFY2(pdf_text(item.target).contains(item.expected_text), qPrintable(item.source + QStringLiteral(": ") + pdf_text(item.target)));
    }

    // Accents and the euro sign survive the RTF road, with no warning.
    QVERIFY2(rtf.ok(), qPrintable(rtf.error().value_or(QString())));
    QCOMPARE(rtf.action(), QStringLiteral("rtf_to_pdf"));
    QCOMPARE(rtf.format, QStringLiteral("rtf"));
    QVERIFY(!rtf.warning);
    // A path is present when LibreOffice did the work, which tells this road apart from a
    // conversion without it.
    QVERIFY(rtf.libreoffice_path);
    const QString text = pdf_text(rtf_target);
    QVERIFY2(text.contains(QStringLiteral("Conclusions définitives")) && text.contains(QStringLiteral("1 500 € TTC")),
             qPrintable(text));
  }
};

QTEST_MAIN(TestLibreOfficeRealConversions)
#include "test_libreoffice_real_conversions.moc"

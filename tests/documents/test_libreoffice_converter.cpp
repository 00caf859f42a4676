// The LibreOffice converter with the real LibreOffice on small documents, and with fake soffice
// programs for the failures real files cannot stage.

#include "documents/pdf_format_converters.h"
#include "ocr_fake_tree.h"
#include "pdf_factory.h"
#include "test_support.h"

#include <QPdfDocument>
#include <QPdfSelection>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

#include <thread>

using namespace pdf_format_converters;
namespace ep = zorva_windows_external_process;

namespace {

QString pdf_text(const QString& path) {
  QPdfDocument document;
  if (document.load(path) != QPdfDocument::Error::None) return {};
  QString text;
  for (int page = 0; page < document.pageCount(); ++page) text += document.getAllText(page).text() + QLatin1Char(' ');
  return text;
}

QString fixture(const QString& name) { return test_support::source_dir() + QStringLiteral("/tests/documents/fixtures/") + name; }

// The shell lines that find the "--outdir" folder and the source (the last argument).
const QByteArray FIND_ARGUMENTS =
    "out=''; for last in \"$@\"; do [ \"$previous\" = --outdir ] && out=$last; previous=$last; done\n"
    "stem=$(basename \"$last\"); stem=${stem%.*}\n";

const QByteArray FRENCH_RTF =
    "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl\\f0\\fswiss Helvetica;}\\f0\\pard Conclusions d\\'e9finitives\\par "
    "Montant : 1 500 \\u8364? TTC\\par}";

}  // namespace

class TestLibreOfficeConverter : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString valid_pdf_;
  int counter_ = 0;

  QString path(const QString& name) const { return dir_.filePath(name); }
  QString fresh_target() { return path(QStringLiteral("target_%1.pdf").arg(++counter_)); }

  // Options whose detected program is the given fake soffice.
  static ConverterOptions with_soffice(const QString& program, double timeout = LIBREOFFICE_TIMEOUT_S) {
    return {.detect_soffice = [program] { return program; }, .libreoffice_timeout = timeout};
  }

 private Q_SLOTS:
  void initTestCase() {
    valid_pdf_ = path(QStringLiteral("valid.pdf"));
    QVERIFY(pdf_factory::write_text_pdf(valid_pdf_, {QStringLiteral("Produit par le faux soffice")}));
    QVERIFY(!detect_libreoffice_soffice_path().isEmpty());
  }

  void real_libreoffice_converts_every_office_format() {
    // The .ppt is made here from the flat presentation; the others are committed fixtures.
    const QString profile = path(QStringLiteral("fixture_profile"));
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
    cases.push_back({path(QStringLiteral("made/diapo.ppt")), QStringLiteral("Plaidoirie préparée"), {}, {}});
    cases.push_back({path(QStringLiteral("made/honoraires.csv")), QStringLiteral("Honoraires payes"), {}, {}});
    for (Case& item : cases) item.target = fresh_target();
    // Each conversion runs its own LibreOffice instance: four at a time.
    for (std::size_t first = 0; first < cases.size(); first += 4) {
      std::vector<std::thread> threads;
      for (std::size_t index = first; index < std::min(first + 4, cases.size()); ++index) {
        threads.emplace_back([&item = cases[index]] {
          item.result = convert_office_to_pdf(item.source, item.target, QLatin1Char('.') + QFileInfo(item.source).suffix());
        });
      }
      for (std::thread& thread : threads) thread.join();
    }
    for (const Case& item : cases) {
      QVERIFY2(item.result.ok(), qPrintable(item.source + QStringLiteral(": ") + item.result.error().value_or(QString())));
      QCOMPARE(item.result.action(), QStringLiteral("office_to_pdf"));
      QCOMPARE(item.result.format, QFileInfo(item.source).suffix());
      QCOMPARE(item.result.libreoffice_path, detect_libreoffice_soffice_path());
      QVERIFY2(pdf_text(item.target).contains(item.expected_text), qPrintable(item.source + QStringLiteral(": ") + pdf_text(item.target)));
    }

    // RTF goes through LibreOffice when it is there: accents and the euro sign survive, no warning.
    const QString rtf_target = fresh_target();
    const ConversionResult rtf = convert_rtf_to_pdf(path(QStringLiteral("made/conclusions.rtf")), rtf_target);
    QVERIFY2(rtf.ok(), qPrintable(rtf.error().value_or(QString())));
    QCOMPARE(rtf.action(), QStringLiteral("rtf_to_pdf"));
    QCOMPARE(rtf.format, QStringLiteral("rtf"));
    QVERIFY(!rtf.warning);
    QVERIFY(rtf.libreoffice_path);
    const QString text = pdf_text(rtf_target);
    QVERIFY2(text.contains(QStringLiteral("Conclusions définitives")) && text.contains(QStringLiteral("1 500 € TTC")),
             qPrintable(text));
  }

  // Fake soffice programs: what they do, and what the converter must answer.
  void fake_soffice_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("returncode");
    QTest::newRow("exit 1 with a PDF") << QByteArray("cp \"$VALID\" \"$out/$stem.pdf\"\nexit 1") << true << QString() << 0;
    QTest::newRow("PDF under another stem") << QByteArray("cp \"$VALID\" \"$out/Autre Nom.PDF\"") << true << QString() << 0;
    QTest::newRow("only a truncated PDF") << QByteArray("printf '%%PDF-1.7\\n' > \"$out/$stem.pdf\"\nexit 0") << false
                                          << QStringLiteral("LibreOffice n'a pas produit de PDF") << 0;
    QTest::newRow("crash after half a PDF")
        << QByteArray("head -c 600 \"$VALID\" > \"$out/$stem.pdf\"\nkill -SEGV $$") << false
        << QStringLiteral("LibreOffice n'a pas produit de PDF") << -1;
    QTest::newRow("nothing written, long outputs")
        << QByteArray("i=0; while [ $i -lt 100 ]; do printf 'sortie n%03d ' $i; printf 'erreur %03d ' $i >&2; i=$((i+1)); done\nexit 77")
        << false << QStringLiteral("LibreOffice n'a pas produit de PDF") << 77;
  }

  void fake_soffice() {
    QFETCH(QByteArray, script);
    QFETCH(bool, ok);
    QFETCH(QString, error);
    QFETCH(int, returncode);
    OcrFakeTree tree;
    const QString program =
        tree.program(QStringLiteral("bin/soffice"), "VALID='" + QFile::encodeName(valid_pdf_) + "'\n" + FIND_ARGUMENTS + script);
    const QString source = path(QStringLiteral("lettre.docx"));
    QVERIFY(test_support::write_file(source, "PK"));
    const QString target = fresh_target();
    const ConversionResult result = convert_office_to_pdf(source, target, QStringLiteral(".docx"), with_soffice(program));
    QCOMPARE(result.ok(), ok);
    QCOMPARE(result.action(), QStringLiteral("office_to_pdf"));
    QCOMPARE(result.libreoffice_path, program);
    if (ok) {
      QVERIFY(pdf_text(target).contains(QStringLiteral("Produit par le faux soffice")));
      QVERIFY(!result.error());
      return;
    }
    QCOMPARE(result.error(), error);
    QCOMPARE(result.returncode, returncode);
    QVERIFY(!QFileInfo::exists(target));
    if (returncode == 77) {
      QCOMPARE(result.stdout_text->size(), 300);
      QVERIFY(result.stdout_text->endsWith(QStringLiteral("…")) && result.stdout_text->startsWith(QStringLiteral("sortie n000")));
      QCOMPARE(result.stderr_text->size(), 300);
      QVERIFY(result.stderr_text->endsWith(QStringLiteral("…")));
    }
  }

  void hanging_soffice_is_ended_with_its_child() {
    OcrFakeTree tree;
    const QString pid_file = tree.path(QStringLiteral("child.pid"));
    const QString program = tree.program(QStringLiteral("bin/soffice"),
                                         "sleep 60 &\necho $! > '" + QFile::encodeName(pid_file) + "'\nwait");
    const QString source = path(QStringLiteral("lent.odt"));
    QVERIFY(test_support::write_file(source, "x"));
    const QString target = fresh_target();
    const ConversionResult result = convert_office_to_pdf(source, target, QStringLiteral(".odt"), with_soffice(program, 2));
    QVERIFY(!result.ok());
    QCOMPARE(result.action(), QStringLiteral("error"));
    QCOMPARE(result.error(), QStringLiteral("LibreOffice conversion timeout"));
    QCOMPARE(result.timeout, 2.0);
    QVERIFY(result.cwd && QFileInfo(*result.cwd).fileName().startsWith(QStringLiteral("zorva_lo_work_")));
    QVERIFY(!QFileInfo::exists(*result.cwd));
    const qint64 child = test_support::read_file(pid_file).trimmed().toLongLong();
    QVERIFY(child > 0);
    QTRY_VERIFY(::kill(static_cast<pid_t>(child), 0) != 0);
    QVERIFY(!QFileInfo::exists(target));
  }

  void run_preparation_errors_data() {
    QTest::addColumn<bool>("profile_error");
    QTest::newRow("profile folder error") << true;
    QTest::newRow("other system error") << false;
  }

  void run_preparation_errors() {
    QFETCH(bool, profile_error);
    ConverterOptions options = with_soffice(QStringLiteral("/opt/lo/soffice"));
    options.libreoffice_run = [profile_error](const QString&, const QStringList&, const ep::LibreOfficeRunOptions&)
        -> ep::ExternalProcessResultV0 {
      if (profile_error) throw ep::ProfileFolderError(QStringLiteral("profil impossible"));
      throw std::runtime_error("plus de descripteurs");
    };
    const QString source = path(QStringLiteral("prep.xlsx"));
    QVERIFY(test_support::write_file(source, "x"));
    const ConversionResult result = convert_office_to_pdf(source, fresh_target(), QStringLiteral(".xlsx"), options);
    QCOMPARE(result.error(), QStringLiteral("Impossible de lancer LibreOffice : ") +
                               (profile_error ? QStringLiteral("profil impossible") : QStringLiteral("plus de descripteurs")));
    QCOMPARE(result.libreoffice_path, QStringLiteral("/opt/lo/soffice"));
    QCOMPARE(result.action(), QStringLiteral("error"));
  }

  void missing_libreoffice_and_taken_target() {
    const QString source = path(QStringLiteral("lettre.doc"));
    QVERIFY(test_support::write_file(source, "x"));
    ConversionResult result =
        convert_office_to_pdf(source, fresh_target(), QStringLiteral(".doc"), {.detect_soffice = [] { return QString(); }});
    QCOMPARE(result.action(), QStringLiteral("libreoffice_missing"));
    QCOMPARE(result.error(), QStringLiteral("LibreOffice (soffice) introuvable"));

    OcrFakeTree tree;
    const QString program = tree.program(QStringLiteral("bin/soffice"),
                                         "VALID='" + QFile::encodeName(valid_pdf_) + "'\n" + FIND_ARGUMENTS + "cp \"$VALID\" \"$out/$stem.pdf\"");
    const QString target = fresh_target();
    QVERIFY(test_support::write_file(target, "déjà rangé"));
    result = convert_office_to_pdf(source, target, QStringLiteral(".doc"), with_soffice(program));
    QVERIFY(!result.ok());
    QCOMPARE(result.error(), TARGET_EXISTS_ERROR);
    QCOMPARE(result.returncode, 0);
    QCOMPARE(test_support::read_file(target), QByteArray("déjà rangé"));
  }

  void uncreatable_work_folder_reaches_the_caller() {
    QVERIFY(test_support::write_file(path(QStringLiteral("not_a_folder")), "x"));
    const QByteArray saved = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(path(QStringLiteral("not_a_folder"))));
    const QString source = path(QStringLiteral("x.odt"));
    test_support::write_file(source, "x");
    bool raised = false;
    try {
      convert_office_to_pdf(source, fresh_target(), QStringLiteral(".odt"), with_soffice(QStringLiteral("/bin/true")));
    } catch (const WorkFolderError&) {
      raised = true;
    }
    if (saved.isEmpty()) qunsetenv("TMPDIR");
    else qputenv("TMPDIR", saved);
    QVERIFY(raised);
  }
};

QTEST_MAIN(TestLibreOfficeConverter)
#include "test_libreoffice_converter.moc"

// Whether a file needs LibreOffice, where soffice is found, and the entry point's answers with
// LibreOffice detected or missing and with a window accepted or refused.

#include "documents/libreoffice_setup/zorva_libreoffice_setup.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

namespace setup = zorva_libreoffice_setup;

namespace {

// A window that answers as told and counts its runs; may put soffice in place meanwhile.
struct ScriptedWindow : setup::InstallationWindow {
  bool accept = false;
  std::function<void()> during = {};
  int* runs = nullptr;
  bool run_modal() override {
    ++*runs;
    if (during) during();
    return accept;
  }
};

}  // namespace

class TestLibreofficeSetup : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void names_needing_libreoffice_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("needs");
    QTest::newRow("upper case") << "CONTRAT.DOCX" << true;
    QTest::newRow("spreadsheet") << "comptes.xlsx" << true;
    QTest::newRow("csv") << "export.csv" << true;
    QTest::newRow("only a dot and an extension") << ".docx" << false;
    QTest::newRow("in a folder, only a dot and an extension") << "dossier/.docx" << false;
    QTest::newRow("text") << "notes.txt" << false;
    QTest::newRow("pdf") << "acte.pdf" << false;
    QTest::newRow("zip") << "pieces.zip" << false;
    QTest::newRow("no extension") << "contrat" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dotted folder, plain file") << "v1.docx/contrat" << false;
  }

  void names_needing_libreoffice() {
    QFETCH(QString, name);
    QFETCH(bool, needs);
    QCOMPARE(setup::extension_requires_libreoffice(name), needs);
  }

  // Office names go through the detection and, when it finds nothing, the window; other names
  // never do.
  void entry_point_answers_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("detected");
    QTest::addColumn<bool>("with_parent");
    QTest::addColumn<int>("window");  // -1: no factory, 0: refused, 1: accepted
    QTest::addColumn<bool>("installs");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("detections");
    QTest::addColumn<int>("runs");
    QTest::newRow("not an Office name") << "notes.txt" << false << true << 1 << false << true << 0 << 0;
    QTest::newRow("a name made of its extension") << ".docx" << false << true << 1 << false << true << 0 << 0;
    QTest::newRow("detected") << "contrat.DOCX" << true << true << 1 << false << true << 1 << 0;
    QTest::newRow("missing, no parent") << "contrat.docx" << false << false << 1 << false << false << 1 << 0;
    QTest::newRow("missing, no window factory") << "contrat.docx" << false << true << -1 << false << false << 1 << 0;
    QTest::newRow("missing, window refused") << "contrat.docx" << false << true << 0 << true << false << 1 << 1;
    QTest::newRow("accepted, still missing") << "contrat.docx" << false << true << 1 << false << false << 2 << 1;
    QTest::newRow("accepted after an installation") << "contrat.docx" << false << true << 1 << true << true << 2 << 1;
  }

  void entry_point_answers() {
    QFETCH(QString, name);
    QFETCH(bool, detected);
    QFETCH(bool, with_parent);
    QFETCH(int, window);
    QFETCH(bool, installs);
    QFETCH(bool, answer);
    QFETCH(int, detections);
    QFETCH(int, runs);
    bool present = detected;
    int detection_count = 0;
    int run_count = 0;
    const setup::Detection detect = [&]() -> std::optional<QString> {
      ++detection_count;
      return present ? std::optional<QString>(QStringLiteral("/opt/soffice")) : std::nullopt;
    };
    setup::WindowFactory factory;
    QWidget* given_parent = nullptr;
    if (window >= 0) {
      factory = [&](QWidget* parent) {
        given_parent = parent;
        auto built = std::make_unique<ScriptedWindow>();
        built->accept = window == 1;
        built->runs = &run_count;
        if (installs) built->during = [&] { present = true; };
        return built;
      };
    }
    QWidget parent;
    QCOMPARE(setup::ensure_libreoffice_for_filename(with_parent ? &parent : nullptr, name, factory, detect), answer);
    QCOMPARE(detection_count, detections);
    QCOMPARE(run_count, runs);
    if (runs > 0) QCOMPARE(given_parent, &parent);
  }

  // The converters' detection first; else a LibreOffice copied into the user's own
  // Applications folder, when executable.
  void soffice_found_in_the_home_applications_folder() {
    const QString bundle = QDir::homePath() + "/Applications/LibreOffice.app/Contents/MacOS";
    QVERIFY(QDir().mkpath(bundle));
    QTemporaryDir elsewhere;
    const QString shared = elsewhere.filePath("soffice");
    QVERIFY(test_support::write_file(shared, "#!/bin/sh\n"));
    const auto nothing = [] { return QString(); };
    QCOMPARE(setup::resolve_libreoffice_soffice_path([&] { return shared; }), std::optional<QString>(shared));
    QCOMPARE(setup::resolve_libreoffice_soffice_path([&] { return elsewhere.filePath("absent"); }), std::nullopt);

    const QString program = bundle + "/soffice.bin";
    QVERIFY(test_support::write_file(program, "#!/bin/sh\n"));
    QCOMPARE(setup::resolve_libreoffice_soffice_path(nothing), std::nullopt);  // not executable
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
    QCOMPARE(setup::resolve_libreoffice_soffice_path(nothing), std::optional<QString>(program));
    QVERIFY(setup::is_libreoffice_available());
    QVERIFY(setup::libreoffice_soffice_path().has_value());
    QDir(QDir::homePath() + "/Applications").removeRecursively();
  }

  void download_page_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("opener");  // 0: answers true, 1: answers false, 2: raises
    QTest::addColumn<bool>("opened");
    QTest::addColumn<bool>("handed");
    QTest::newRow("official page") << setup::LIBREOFFICE_OFFICIAL_DOWNLOAD_URL << 0 << true << true;
    QTest::newRow("host without www, plain http") << "http://LibreOffice.org/download/" << 0 << true << true;
    QTest::newRow("opener answering false") << setup::LIBREOFFICE_OFFICIAL_DOWNLOAD_URL << 1 << false << true;
    QTest::newRow("opener raising") << setup::LIBREOFFICE_OFFICIAL_DOWNLOAD_URL << 2 << false << true;
    QTest::newRow("host off the list") << "https://www.libreoffice.org.example.net/download/" << 0 << false << false;
    QTest::newRow("other scheme") << "file:///www.libreoffice.org/download/" << 0 << false << false;
  }
  void download_page() {
    QFETCH(QString, address);
    QFETCH(int, opener);
    QFETCH(bool, opened);
    QFETCH(bool, handed);
    QStringList received;
    const auto open = [&](const QString& target) -> bool {
      received << target;
      if (opener == 2) throw std::runtime_error("no browser");
      return opener == 0;
    };
    QCOMPARE(setup::open_libreoffice_download_page({.opener = open, .address = address}), opened);
    QCOMPARE(received.size(), handed ? 1 : 0);
  }
};

QTEST_MAIN(TestLibreofficeSetup)
#include "test_libreoffice_setup.moc"

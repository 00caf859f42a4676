// OCR runtime lookup: the real Tesseract of this machine, the lookup orders over fake trees,
// misbehaving programs, the language test and the readiness check of carried files.

#include "documents/ocr_runtime_resolver.h"
#include "foundation/runtime_env.h"
#include "ocr_fake_tree.h"
#include "test_support.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTest>

using namespace ocr_runtime_resolver;
using outside_program_finder::Platform;
using outside_program_finder::ToolLayout;

// Exercises the search for Tesseract and its data folder, the probes that ask a program for its
// version and languages, and the verdict on files carried with the application. The first test
// looks at the machine itself; the lookup tests build a small tree of fake programs and folders,
// describe it in a ToolLayout and compare what is found with the expected path and source.
// Manifest tests feed the loaded manifest and the layout to the readiness check. The declaration
// here lets Platform be used as a test data column.
Q_DECLARE_METATYPE(Platform)

namespace {

const QString DEBIAN_TESSDATA = QStringLiteral("/usr/share/tesseract-ocr/5/tessdata");

// A layout whose every folder lies in the fake tree and whose PATH holds only the tree's "path".
ToolLayout fake_layout(const OcrFakeTree& tree, Platform platform) {
  // Variables such as TESSERACT_CMD, TESSERACT_PATH and TESSDATA_PREFIX, the excluded markers and
  // the bundle folders keep their defaults. A test sets the ones it is about.
  ToolLayout layout;
  // Both folders are "app", so bundled and project places share one root and are told apart by the
  // path below it.
  layout.program_folder = tree.path(QStringLiteral("app"));
  layout.executable_folder = tree.path(QStringLiteral("app"));
  layout.platform = platform;
  layout.program_files = tree.path(QStringLiteral("pf"));
  layout.program_files_x86 = tree.path(QStringLiteral("pf86"));
  // Replaces the real PATH, so the Tesseract installed on the machine cannot be picked up from
  // there.
  layout.path = tree.path(QStringLiteral("path"));
  layout.home = tree.path(QStringLiteral("home"));
  return layout;
}

// Version probe stand-in: every program answers.
QString stand_in_version(const QString&) { return QStringLiteral("5.3.0"); }

// Drops the root and the slash after it: with root /tmp/t, /tmp/t/app/x becomes app/x. Paths
// outside the tree, such as the Debian data folder, and the empty path come back unchanged.
QString relative_to(const OcrFakeTree& tree, const QString& path) {
  return path.startsWith(tree.root()) ? path.mid(tree.root().size() + 1) : path;
}

// Gives lower-case hex digits; the manifest rows turn some of them into capitals to check that
// case does not matter.
QByteArray sha256_hex(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

}  // namespace

class TestOcrRuntime : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Tied to the machine it runs on: Tesseract 5.3.0 on the PATH, the Debian data folder and the
  // five language files. Another version or a missing language fails here without the resolver
  // being at fault.
  void this_machine_is_ready() {
    const OcrRuntimeResolution r = resolve_ocr_runtime();
    QCOMPARE(r.user_message, QStringLiteral("Runtime OCR prêt."));
    QVERIFY(r.runtime_available);
    QCOMPARE(r.tesseract_path, QStandardPaths::findExecutable(QStringLiteral("tesseract")));
    QCOMPARE(r.tesseract_source, SOURCE_SYSTEM);
    QCOMPARE(r.tesseract_version, QStringLiteral("5.3.0"));
    QCOMPARE(r.tessdata_path, DEBIAN_TESSDATA);
    QCOMPARE(r.tessdata_source, SOURCE_SYSTEM);
    QVERIFY(r.french_available && r.spanish_available && r.english_available && r.german_available && r.osd_available);
    QVERIFY(r.pdf_font_available);
    QVERIFY(r.pdf_engine_available);
    QVERIFY(r.imaging_available);
    QVERIFY(r.heic_reader_available);
    QVERIFY(r.missing_required_components.isEmpty());
    QVERIFY(r.missing_optional_components.isEmpty());
    // Two verdicts are kept apart: the system's Tesseract makes OCR usable, yet nothing is carried
    // with the application, so distribution is not ready. The list is compared whole, so the order
    // of the issues counts.
    const QStringList expected_issues{
        QStringLiteral("Moteur Tesseract embarqué absent (attendu pour build commercial)."),
        QStringLiteral("Fichier linguistique manquant : fra.traineddata"),
        QStringLiteral("Fichier linguistique manquant : spa.traineddata"),
        QStringLiteral("Fichier linguistique manquant : eng.traineddata"),
        QStringLiteral("Fichier linguistique manquant : deu.traineddata"),
        QStringLiteral("Fichier linguistique manquant : osd.traineddata"),
        QStringLiteral("pdf.ttf ou configs/pdf manquant dans tessdata embarqué."),
        QStringLiteral("Manifeste OCR absent."),
        QStringLiteral("LICENSE tessdata manquante.")};
    QCOMPARE(r.distribution_issues, expected_issues);
    QVERIFY(!r.distribution_ready);
    // The languages are listed in alphabetical order, whatever order Tesseract gives them in.
    QCOMPARE(r.technical_details, QStringLiteral("tesseract=%1 source=system tessdata=%2 source=system "
                                                 "langs=deu,eng,fra,osd,spa")
                                      .arg(r.tesseract_path, DEBIAN_TESSDATA));
    QVERIFY(language_code_available(r, QStringLiteral("fra+spa")));
  }

  // Programs created in the fake tree (relative path; "!" marks a file without execute bit,
  // "?" a program failing "--version", "/" at the end a folder), environment values, and the program the lookup takes.
  void program_lookup_order_data() {
    QTest::addColumn<Platform>("platform");
    QTest::addColumn<QStringList>("programs");
    QTest::addColumn<QString>("tesseract_cmd");
    QTest::addColumn<QString>("tesseract_path");
    QTest::addColumn<QStringList>("markers");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("source");
    const Platform win = Platform::windows;
    // Listed from most to least preferred. Rows use mid(n) to leave out the first n programs, so
    // the first one left must win: mid(4) keeps both Program Files folders and the PATH, and the
    // first of these is taken.
    const QStringList all_windows{QStringLiteral("app/runtime/windows/tesseract/tesseract.exe"),
                                  QStringLiteral("app/resources/ocr_runtime/windows-x86_64/bin/tesseract.exe"),
                                  QStringLiteral("cmd/tesseract.exe"),
                                  QStringLiteral("envpath/tesseract.exe"),
                                  QStringLiteral("pf/Tesseract-OCR/tesseract.exe"),
                                  QStringLiteral("pf86/Tesseract-OCR/tesseract.exe"),
                                  QStringLiteral("path/tesseract.exe")};
    const QString cmd = QStringLiteral("cmd/tesseract.exe");
    const QString envpath = QStringLiteral("envpath/tesseract.exe");
    QTest::newRow("windows: bundled first") << win << all_windows << cmd << envpath << QStringList()
                                            << all_windows[0] << SOURCE_BUNDLED;
    // With the bundled program gone, the one under resources/ocr_runtime comes next and is
    // reported as a project source.
    QTest::newRow("windows: project before TESSERACT_CMD")
        << win << all_windows.mid(1) << cmd << envpath << QStringList() << all_windows[1] << SOURCE_PROJECT;
    QTest::newRow("windows: TESSERACT_CMD before TESSERACT_PATH")
        << win << all_windows.mid(2) << cmd << envpath << QStringList() << cmd << SOURCE_SYSTEM;
    // The file cmd/tesseract.exe is there, but without the variable nothing points to it.
    QTest::newRow("windows: TESSERACT_PATH when TESSERACT_CMD is unset")
        << win << all_windows.mid(2) << QString() << envpath << QStringList() << envpath << SOURCE_SYSTEM;
    // Both variables are still set, but their files were not created. A variable naming a missing
    // program must not stop the search.
    QTest::newRow("windows: ProgramFiles before ProgramFiles(x86)")
        << win << all_windows.mid(4) << cmd << envpath << QStringList() << all_windows[4] << SOURCE_SYSTEM;
    QTest::newRow("windows: ProgramFiles(x86) before PATH")
        << win << all_windows.mid(5) << cmd << envpath << QStringList() << all_windows[5] << SOURCE_SYSTEM;
    QTest::newRow("windows: PATH last") << win << all_windows.mid(6) << cmd << envpath << QStringList()
                                        << all_windows[6] << SOURCE_SYSTEM;
    // On Windows the version probe takes part in the choice: the first program exits with 1 on
    // "--version", so the next place is tried.
    QTest::newRow("windows: a program without version is passed over")
        << win << QStringList{QStringLiteral("app/tesseract/tesseract.exe?"), QStringLiteral("app/bin/tesseract.exe")}
        << QString() << QString() << QStringList() << QStringLiteral("app/bin/tesseract.exe") << SOURCE_BUNDLED;
    // The PATH search on Windows asks for tesseract.exe, so a file without the extension is not
    // considered.
    QTest::newRow("windows: PATH program without .exe is not one")
        << win << QStringList{QStringLiteral("path/tesseract")} << QString() << QString() << QStringList() << QString()
        << SOURCE_MISSING;
    // The Intel build is created first and lies in a bin folder, the arm64 one does not. Neither
    // fact may outweigh the platform.
    QTest::newRow("macos arm64: own platform first")
        << Platform::macos_arm64
        << QStringList{QStringLiteral("app/resources/ocr_runtime/macos-x86_64/bin/tesseract"),
                       QStringLiteral("app/resources/ocr_runtime/macos-arm64/tesseract")}
        << QString() << QString() << QStringList() << QStringLiteral("app/resources/ocr_runtime/macos-arm64/tesseract")
        << SOURCE_PROJECT;
    // An arm64 Mac can run Intel programs through Rosetta, so the Intel build is a usable second
    // choice.
    QTest::newRow("macos arm64: then the Intel build")
        << Platform::macos_arm64 << QStringList{QStringLiteral("app/resources/ocr_runtime/macos-x86_64/tesseract")}
        << QString() << QString() << QStringList() << QStringLiteral("app/resources/ocr_runtime/macos-x86_64/tesseract")
        << SOURCE_PROJECT;
    // An Intel Mac cannot run arm64 programs, so the carried build is skipped and the PATH
    // supplies the program.
    QTest::newRow("macos intel: never the arm64 build")
        << Platform::macos_x86_64
        << QStringList{QStringLiteral("app/resources/ocr_runtime/macos-arm64/bin/tesseract"),
                       QStringLiteral("path/tesseract")}
        << QString() << QString() << QStringList() << QStringLiteral("path/tesseract") << SOURCE_SYSTEM;
    // The variable is set and its file exists, yet the PATH program is taken: outside Windows the
    // variable has no say.
    QTest::newRow("macos: TESSERACT_CMD ignored")
        << Platform::macos_arm64 << QStringList{QStringLiteral("cmd/tesseract"), QStringLiteral("path/tesseract")}
        << QStringLiteral("cmd/tesseract") << QString() << QStringList() << QStringLiteral("path/tesseract")
        << SOURCE_SYSTEM;
    // For Platform::other, neither the variable nor a carried macOS build counts, though both
    // files exist.
    QTest::newRow("linux: TESSERACT_CMD ignored, no project platform")
        << Platform::other
        << QStringList{QStringLiteral("cmd/tesseract"), QStringLiteral("app/resources/ocr_runtime/macos-x86_64/tesseract"),
                       QStringLiteral("path/tesseract")}
        << QStringLiteral("cmd/tesseract") << QString() << QStringList() << QStringLiteral("path/tesseract")
        << SOURCE_SYSTEM;
    QTest::newRow("linux: a program without version is still taken")
        << Platform::other << QStringList{QStringLiteral("path/tesseract")} << QString() << QString() << QStringList()
        << QStringLiteral("path/tesseract") << SOURCE_SYSTEM;
    // The same file is taken when no marker is given, so the empty result comes from the
    // exclusion.
    QTest::newRow("excluded marker drops the only candidate")
        << Platform::other << QStringList{QStringLiteral("path/tesseract")} << QString() << QString()
        << QStringList{QStringLiteral("DOSSIER É")} << QString() << SOURCE_MISSING;
    // The trailing slash creates a folder with the program's name, which must not be mistaken for
    // the program.
    QTest::newRow("a folder, a file without execute bit: nothing")
        << Platform::other << QStringList{QStringLiteral("path/tesseract/")} << QString() << QString() << QStringList()
        << QString() << SOURCE_MISSING;
    QTest::newRow("no execute bit") << Platform::other << QStringList{QStringLiteral("path/tesseract!")} << QString()
                                    << QString() << QStringList() << QString() << SOURCE_MISSING;
  }

  void program_lookup_order() {
    QFETCH(Platform, platform);
    QFETCH(QStringList, programs);
    QFETCH(QString, tesseract_cmd);
    QFETCH(QString, tesseract_path);
    QFETCH(QStringList, markers);
    QFETCH(QString, expected);
    QFETCH(QString, source);
    OcrFakeTree tree;
    // The last character of a name decides what is created and is cut off before use, except the
    // slash, which is passed on to the folder call. A plain name becomes a program that answers
    // with version 5.3.0.
    for (const QString& program : programs) {
      if (program.endsWith(QLatin1Char('/'))) tree.folder(program);
      else if (program.endsWith(QLatin1Char('!'))) tree.file(program.chopped(1));
      else if (program.endsWith(QLatin1Char('?'))) tree.program(program.chopped(1), "exit 1");
      else tree.program(program, "echo tesseract 5.3.0");
    }
    ToolLayout layout = fake_layout(tree, platform);
    // An empty column leaves the variable unset instead of setting it to the tree's root.
    if (!tesseract_cmd.isEmpty()) layout.tesseract_cmd = tree.path(tesseract_cmd);
    // The blanks around the path are deliberate: the lookup has to strip them before it looks for
    // the file.
    if (!tesseract_path.isEmpty()) layout.tesseract_path = QStringLiteral("  ") + tree.path(tesseract_path) + QStringLiteral(" ");
    layout.excluded_markers = markers;
    // The real probe is passed, so the fake scripts are run with "--version" and the "exit 1" ones
    // fail for real.
    const FoundComponent found =
        find_tesseract_program(layout, [](const QString& path) { return probe_tesseract_version(path); });
    // Comparing paths relative to the tree keeps the rows independent of where the temporary
    // folder lies. For a program that is not found, both sides are empty.
    QCOMPARE(relative_to(tree, found.path), expected);
    QCOMPARE(found.source, source);
  }

  // Checks the list of places itself, in order. No program is created, so a place is listed
  // whether or not it holds a file. The PATH does not appear among these entries: the fake PATH
  // folder is set in the layout but missing from the expected list.
  void program_candidates_on_macos_end_with_homebrew() {
    OcrFakeTree tree;
    ToolLayout layout = fake_layout(tree, Platform::macos_x86_64);
    // With a bundle folder given, the bundled places lie under it, and the project places under
    // "app" follow.
    layout.bundle_folders = {tree.path(QStringLiteral("bundle"))};
    QStringList paths;
    for (const Candidate& candidate : tesseract_program_candidates(layout)) paths << relative_to(tree, candidate.path);
    const QStringList expected{QStringLiteral("bundle/bin/tesseract"),
                               QStringLiteral("bundle/tesseract/tesseract"),
                               QStringLiteral("bundle/tesseract"),
                               QStringLiteral("bundle/ocr_runtime/tesseract"),
                               QStringLiteral("bundle/Frameworks/bin/tesseract"),
                               QStringLiteral("app/resources/ocr_runtime/macos-x86_64/bin/tesseract"),
                               QStringLiteral("app/resources/ocr_runtime/macos-x86_64/tesseract"),
                               QStringLiteral("/opt/homebrew/bin/tesseract"),
                               QStringLiteral("/usr/local/bin/tesseract")};
    QCOMPARE(paths, expected);
  }

  // Folders created in the fake tree, the program found, TESSDATA_PREFIX, and the folder taken.
  void data_folder_lookup_order_data() {
    QTest::addColumn<Platform>("platform");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("program_source");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("source");
    // The program lies in sys/bin, and its own folder is looked at for a tessdata folder.
    QTest::newRow("beside a system program")
        << Platform::other << QStringList{QStringLiteral("sys/bin/tessdata")} << QStringLiteral("sys/bin/tesseract")
        << SOURCE_SYSTEM << QString() << QStringLiteral("sys/bin/tessdata") << SOURCE_SYSTEM;
    QTest::newRow("in the program folder's parent")
        << Platform::other << QStringList{QStringLiteral("sys/tessdata")} << QStringLiteral("sys/bin/tesseract")
        << SOURCE_SYSTEM << QString() << QStringLiteral("sys/tessdata") << SOURCE_SYSTEM;
    // The system program has data beside it, but the data folder carried with the project goes
    // first, and its source is reported independently of the program's.
    QTest::newRow("system program, carried data folder wins")
        << Platform::other << QStringList{QStringLiteral("sys/bin/tessdata"), QStringLiteral("app/resources/tessdata")}
        << QStringLiteral("sys/bin/tesseract") << SOURCE_SYSTEM << QString() << QStringLiteral("app/resources/tessdata")
        << SOURCE_PROJECT;
    // The project folder is created first, so the result cannot depend on the order of creation.
    QTest::newRow("windows carried folder before the project one")
        << Platform::windows
        << QStringList{QStringLiteral("app/resources/tessdata"), QStringLiteral("app/runtime/windows/tesseract/tessdata")}
        << QString() << SOURCE_MISSING << QString() << QStringLiteral("app/runtime/windows/tesseract/tessdata")
        << SOURCE_BUNDLED;
    QTest::newRow("TESSDATA_PREFIX after the project folder")
        << Platform::macos_arm64 << QStringList{QStringLiteral("prefix"), QStringLiteral("app/resources/tessdata")}
        << QString() << SOURCE_MISSING << QStringLiteral("prefix") << QStringLiteral("app/resources/tessdata")
        << SOURCE_PROJECT;
    // No program was found here, yet the Program Files data folder still counts and goes ahead of
    // the variable.
    QTest::newRow("windows ProgramFiles before TESSDATA_PREFIX")
        << Platform::windows << QStringList{QStringLiteral("prefix"), QStringLiteral("pf86/Tesseract-OCR/tessdata")}
        << QString() << SOURCE_MISSING << QStringLiteral("prefix") << QStringLiteral("pf86/Tesseract-OCR/tessdata")
        << SOURCE_SYSTEM;
    QTest::newRow("TESSDATA_PREFIX before the Linux folders")
        << Platform::other << QStringList{QStringLiteral("prefix")} << QString() << SOURCE_MISSING
        << QStringLiteral("prefix") << QStringLiteral("prefix") << SOURCE_SYSTEM;
    // Needs the Debian data folder on the machine itself, as it lies outside the fake tree. The
    // prefix names a folder that was not created, so the search passes over it.
    QTest::newRow("the Linux folders last") << Platform::other << QStringList() << QString() << SOURCE_MISSING
                                            << QStringLiteral("missing-prefix") << DEBIAN_TESSDATA << SOURCE_SYSTEM;
    // The Debian folder exists on this machine, so an empty answer shows that a Windows layout
    // does not try it.
    QTest::newRow("no Linux folders on Windows") << Platform::windows << QStringList() << QString() << SOURCE_MISSING
                                                 << QString() << QString() << SOURCE_MISSING;
  }

  void data_folder_lookup_order() {
    QFETCH(Platform, platform);
    QFETCH(QStringList, folders);
    QFETCH(QString, program);
    QFETCH(QString, program_source);
    QFETCH(QString, prefix);
    QFETCH(QString, expected);
    QFETCH(QString, source);
    OcrFakeTree tree;
    for (const QString& folder : folders) tree.folder(folder);
    ToolLayout layout = fake_layout(tree, platform);
    if (!prefix.isEmpty()) layout.tessdata_prefix = tree.path(prefix);
    FoundComponent found_program;
    // The program's content is of no use here: the data folder search needs its location and
    // source. Rows without a program pass an empty component.
    if (!program.isEmpty()) found_program = {tree.file(program, "x", true), program_source};
    const FoundComponent found = find_tessdata_folder(layout, found_program);
    // The Debian folder keeps its full path here, as relative_to shortens paths inside the tree
    // and no others.
    QCOMPARE(relative_to(tree, found.path), expected);
    QCOMPARE(found.source, source);
  }

  // Runs the probes against a program that hangs, one that crashes, one that prints noise and one
  // that does not exist. None may throw or hold up the caller beyond its limit; the outcome shows
  // in the return code and the detail text.
  void misbehaving_programs() {
    OcrFakeTree tree;
    // With exec the shell becomes the sleep process itself, so ending it at the time limit leaves
    // no child behind.
    const QString sleeper = tree.program(QStringLiteral("sleeper/tesseract"), "exec sleep 30");
    const QString crasher = tree.program(QStringLiteral("crasher/tesseract"), "kill -SEGV $$");
    QByteArray binary;
    // One mebibyte of bytes from 0x80 to 0xFE, with no ASCII letter and no line break. They rise
    // one by one, so a lead byte is not followed by a continuation byte and no valid UTF-8
    // character forms. The size also exceeds what a Linux pipe holds by default, so the probe has
    // to keep reading.
    for (int i = 0; i < 1024 * 1024; ++i) binary.append(char(0x80 + (i % 0x7f)));
    tree.file(QStringLiteral("noise.bin"), binary);
    // The script finds the noise file from its own location, since the probe's working folder is
    // not known to it.
    const QString noisy = tree.program(QStringLiteral("noisy/tesseract"), "cat \"$(dirname \"$0\")/../noise.bin\"");
    const QString folder = tree.folder(QStringLiteral("tessdata"));

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(probe_tesseract_version(sleeper, 0.5), QString());
    const LanguageListing slept = list_tesseract_languages(sleeper, folder, 0.5);
    // Two probes of half a second each should take about one second. The wide margin suits slow
    // machines and still shows that the 30-second sleep was not waited for.
    QVERIFY(clock.elapsed() < 10000);
    // A timeout has a return code of its own, -2, beside the word "timeout" in the detail.
    QCOMPARE(slept.returncode, -2);
    QCOMPARE(slept.detail, QStringLiteral("timeout"));
    QVERIFY(slept.languages.isEmpty());

    QCOMPARE(probe_tesseract_version(crasher), QString());
    const LanguageListing crashed = list_tesseract_languages(crasher, folder);
    // Just the failure is required here, not the number that a death by signal turns into.
    QVERIFY(crashed.returncode != 0);
    QVERIFY(crashed.languages.isEmpty());

    // The noisy program exits with 0, so the empty version comes from its output, not from its
    // status.
    QCOMPARE(probe_tesseract_version(noisy), QString());
    const LanguageListing noise = list_tesseract_languages(noisy, folder);
    QCOMPARE(noise.returncode, 0);
    QVERIFY(noise.languages.isEmpty());
    // 400 characters of text and the ellipsis make 401. The converter's 300-character limit
    // differs in that it includes the mark.
    QCOMPARE(noise.detail.size(), 401);
    QVERIFY(noise.detail.endsWith(QStringLiteral("…")));

    const ProbeRun missing = run_probe({tree.path(QStringLiteral("nowhere/tesseract")), QStringLiteral("--version")}, 5);
    // 127 is the code a shell gives for a command it cannot find. The probe uses it for a program
    // that cannot be started and puts a reason in the error text.
    QCOMPARE(missing.returncode, 127);
    QVERIFY(!missing.stderr_text.isEmpty());
    QCOMPARE(list_tesseract_languages(tree.path(QStringLiteral("nowhere/tesseract")), folder).detail,
             QStringLiteral("missing"));
    // A missing data folder gives 127 too, although the program exists.
    QCOMPARE(list_tesseract_languages(crasher, tree.path(QStringLiteral("no-folder"))).returncode, 127);
  }

  // Standard output holds a heading, "FRA" with a trailing blank, "chi_sim" and "fra"; standard
  // error holds "eng". The codes from both streams are merged, the heading and chi_sim are
  // dropped, and fra appears once.
  void mixed_listing_keeps_three_letter_codes() {
    OcrFakeTree tree;
    const QString lister = tree.program(
        QStringLiteral("bin/tesseract"),
        "printf 'List of available languages in \"/x/\" (3):\\nFRA \\nchi_sim\\nfra\\n'; echo eng >&2");
    const LanguageListing listing = list_tesseract_languages(lister, tree.folder(QStringLiteral("tessdata")));
    QCOMPARE(listing.languages, (QStringList{QStringLiteral("eng"), QStringLiteral("fra")}));
    QCOMPARE(listing.returncode, 0);
    // The detail carries what the program wrote to standard error, without its line break, even
    // though the run succeeded.
    QCOMPARE(listing.detail, QStringLiteral("eng"));
  }

  // Four situations share one tree and one layout, and their order counts: the program is written
  // anew for the second, the third leaves it in place but replaces both probes, and the last
  // empties the layout. Each resolution is checked for the French message that the user would see.
  void resolution_with_fake_programs() {
    OcrFakeTree tree;
    const QString data = tree.folder(QStringLiteral("tessdata"));
    ToolLayout layout = fake_layout(tree, Platform::other);
    // The data folder is empty, which is why pdf.ttf is expected among the optional missing parts.
    layout.tessdata_prefix = data;

    // A program that fails "--version" but lists languages: taken, version unreadable.
    tree.program(QStringLiteral("path/tesseract"), "[ \"$1\" = --version ] && exit 1\necho fra");
    OcrRuntimeResolution r = resolve_ocr_runtime({.layout = layout});
    QCOMPARE(r.tesseract_path, tree.path(QStringLiteral("path/tesseract")));
    QCOMPARE(r.tessdata_path, data);
    // The script lists "fra" when asked for languages, so French is not reported missing; the
    // unreadable version is the sole required part left. On this platform the program is kept,
    // unlike on Windows.
    QCOMPARE(r.missing_required_components, QStringList{QStringLiteral("Tesseract (version illisible)")});
    QCOMPARE(r.user_message, QStringLiteral("Composant OCR nécessaire."));
    QVERIFY(!r.runtime_available);
    QVERIFY(r.missing_optional_components.contains(QStringLiteral("pdf.ttf")));

    // A sleeper: the listing note opens the technical details.
    tree.program(QStringLiteral("path/tesseract"), "exec sleep 30");
    // The version probe is replaced so that the sleeper is met just once, in the language listing,
    // and the version does not cause a failure of its own.
    r = resolve_ocr_runtime({.version_probe = stand_in_version,
                             .language_probe = [](const QString& p, const QString& d) {
                               // Runs the real listing with half a second instead of its default
                               // limit, to keep the test short.
                               return list_tesseract_languages(p, d, 0.5);
                             },
                             .layout = layout});
    QVERIFY2(r.technical_details.startsWith(QStringLiteral("list-langs code=-2 timeout tesseract=")),
             qPrintable(r.technical_details));
    // A listing that timed out yields no languages, so the user gets the same message as when
    // French is really absent.
    QCOMPARE(r.user_message,
             QStringLiteral("Le module de reconnaissance en français n'est pas disponible sur cet ordinateur."));

    // A data folder without French.
    r = resolve_ocr_runtime({.version_probe = stand_in_version,
                             .language_probe = [](const QString&, const QString&) {
                               // A complete answer without starting a program: two languages,
                               // return code 0 and no detail.
                               return LanguageListing{{QStringLiteral("eng"), QStringLiteral("spa")}, 0, {}};
                             },
                             .layout = layout});
    QCOMPARE(r.missing_required_components, QStringList{QStringLiteral("langue française (fra)")});
    QCOMPARE(r.user_message,
             QStringLiteral("Le module de reconnaissance en français n'est pas disponible sur cet ordinateur."));
    QVERIFY(language_code_available(r, QStringLiteral("spa")));
    // Spanish is listed and French is not; a joined code needs both of its parts.
    QVERIFY(!language_code_available(r, QStringLiteral("fra+spa")));

    // Nothing at all.
    layout.path.clear();
    // With the PATH emptied as well, the layout leads to no program. The prefix is reset rather
    // than emptied, as if the variable did not exist.
    layout.tessdata_prefix.reset();
    r = resolve_ocr_runtime({.layout = layout});
    QCOMPARE(r.user_message, QStringLiteral("Tesseract non détecté."));
    // Tesseract itself must head the list. The entries after it are not compared.
    QCOMPARE(r.missing_required_components.first(), QStringLiteral("Tesseract"));
    // A missing program shows as a dash. The text stops at "tessdata=" because the machine's own
    // Linux data folders can still be found.
    QVERIFY(r.technical_details.startsWith(QStringLiteral("tesseract=- source=missing tessdata=")));
  }

  void language_codes_data() {
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("available");
    const QStringList fra{QStringLiteral("fra")};
    const QStringList spa_eng{QStringLiteral("eng"), QStringLiteral("spa")};
    // The code is compared without its outer blanks and without regard to capitals.
    QTest::newRow("capitals and blanks") << fra << QStringLiteral("  FRA ") << true;
    // Splitting at the plus leaves two empty parts. Such a code names no language, so it must not
    // count as available for want of a missing part.
    QTest::newRow("lone plus") << fra << QStringLiteral("+") << false;
    QTest::newRow("empty") << fra << QString() << false;
    QTest::newRow("fra+spa without fra") << spa_eng << QStringLiteral("fra+spa") << false;
    QTest::newRow("spa+eng") << spa_eng << QStringLiteral("spa+eng") << true;
    // Blanks are dropped around the parts too, not just at the ends: " spa + ENG " asks for spa
    // and eng.
    QTest::newRow("spa + eng with blanks") << spa_eng << QStringLiteral(" spa + ENG ") << true;
    QTest::newRow("unlisted") << spa_eng << QStringLiteral("deu") << false;
  }

  void language_codes() {
    QFETCH(QStringList, listed);
    QFETCH(QString, code);
    QFETCH(bool, available);
    // Nothing but the language list is set on this resolution, so the answer has to follow from
    // that list and not from whether the runtime was found.
    OcrRuntimeResolution resolution;
    resolution.available_languages = listed;
    QCOMPARE(language_code_available(resolution, code), available);
  }

  // Manifest bytes over a program folder carrying an engine "bin/tesseract" (bytes "engine") and
  // a French file (bytes "french"); issues that must and must not appear.
  void manifests_data() {
    QTest::addColumn<QByteArray>("manifest");  // "<absent>" for no file
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    const QString no_manifest = QStringLiteral("Manifeste OCR absent.");
    const QString no_engine = QStringLiteral("Moteur Tesseract embarqué absent (attendu pour build commercial).");
    const QString engine_size = QStringLiteral("Taille inattendue pour tesseract.exe embarqué.");
    const QString engine_sha = QStringLiteral("Empreinte inattendue pour tesseract.exe embarqué.");
    const QString fra_size = QStringLiteral("Taille inattendue pour fra.traineddata.");
    const QString fra_sha = QStringLiteral("Empreinte inattendue pour fra.traineddata.");
    const QString fra_missing = QStringLiteral("Fichier linguistique manquant : fra.traineddata");
    // Computed from the same words that manifests() writes into the files. Both words have six
    // letters, hence the size_bytes of 6 in the matching rows.
    const QByteArray engine_sha_hex = sha256_hex("engine");
    const QByteArray french_sha_hex = sha256_hex("french");
    // The extra fields are appended straight after the last member, so they must begin with a
    // comma or be empty.
    const auto engine = [](const QByteArray& fields) {
      return "{\"bundled_engine\": {\"present\": true, \"relative_path\": \"bin/tesseract\"" + fields + "}}";
    };
    const auto french = [](const QByteArray& fields) {
      return "{\"language_files\": [{\"language_code\": \"fra\", \"relative_path\": \"carried/fra.traineddata\"" +
             fields + "}]}";
    };
    // The marker stands for "write no file", which differs from the next row, where the file
    // exists with no bytes in it.
    QTest::newRow("absent") << QByteArray("<absent>") << QStringList{no_manifest, no_engine} << QStringList{};
    // An empty file gets the same report as a missing one; the rows after it show this for other
    // unusable content.
    QTest::newRow("empty file") << QByteArray() << QStringList{no_manifest} << QStringList{};
    QTest::newRow("invalid JSON") << QByteArray("{\"bundled_engine\": ") << QStringList{no_manifest} << QStringList{};
    // The bytes FF and FE do not occur in UTF-8, so the text is refused although its brackets and
    // quotes are in order.
    QTest::newRow("invalid UTF-8") << QByteArray("{\"a\": \"\xff\xfe\"}") << QStringList{no_manifest} << QStringList{};
    // This is valid JSON, but the manifest's root has to be an object.
    QTest::newRow("array root") << QByteArray("[{\"bundled_engine\": {}}]") << QStringList{no_manifest}
                                << QStringList{};
    // About five million opening brackets. A parser that went one call deeper for each would run
    // out of stack, so the expected outcome is a plain refusal.
    QTest::newRow("5 MB of nesting") << QByteArray(5 * 1024 * 1024, '[') << QStringList{no_manifest} << QStringList{};
    // One field of the wrong type does not spoil the whole manifest: the engine counts as absent,
    // and the manifest is still accepted.
    QTest::newRow("engine of the wrong type")
        << QByteArray("{\"bundled_engine\": \"bin/tesseract\"}") << QStringList{no_engine} << QStringList{no_manifest};
    // The digest is in capitals with a blank on either side and must still match, so it is trimmed
    // and compared without regard to case.
    QTest::newRow("engine matches, SHA in capitals")
        << engine(", \"size_bytes\": 6, \"sha256\": \" " + engine_sha_hex.toUpper() + " \"") << QStringList{}
        << QStringList{no_engine, engine_size, engine_sha, no_manifest};
    // The French file's digest serves as a well-formed but wrong one, and the size is 7 instead of
    // 6. Both differences are reported, not just the first.
    QTest::newRow("engine size and SHA differ")
        << engine(", \"size_bytes\": 7, \"sha256\": \"" + french_sha_hex + "\"") << QStringList{engine_size, engine_sha}
        << QStringList{no_engine};
    // The text "7" would differ from the real size of 6, but a size that is not a number is
    // ignored and raises no issue.
    QTest::newRow("engine size as text") << engine(", \"size_bytes\": \"7\"") << QStringList{}
                                         << QStringList{no_engine, engine_size, engine_sha};
    // This manifest has no engine entry, so the absent engine is reported even though the file
    // lies in app/bin.
    QTest::newRow("carried French file matches")
        << french(", \"size_bytes\": 6, \"sha256\": \"" + french_sha_hex.toUpper() + "\"") << QStringList{no_engine}
        << QStringList{fra_missing, fra_size, fra_sha};
    // A size of 0 is a stated size and is compared with the real 6 bytes; it does not mean that no
    // size was given.
    QTest::newRow("carried French file differs")
        << french(", \"size_bytes\": 0, \"sha256\": \"" + engine_sha_hex + "\"") << QStringList{fra_size, fra_sha}
        << QStringList{fra_missing};
    // The entry's own path is followed. It leads nowhere, and the French file lying in app/carried
    // does not make up for it.
    QTest::newRow("French entry without file")
        << QByteArray("{\"language_files\": [{\"language_code\": \"fra\", \"relative_path\": \"none/fra.traineddata\"}]}")
        << QStringList{fra_missing} << QStringList{no_manifest};
  }

  void manifests() {
    QFETCH(QByteArray, manifest);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    OcrFakeTree tree;
    ToolLayout layout = fake_layout(tree, Platform::other);
    // These two files are the same for all rows, so the differences between rows come from the
    // manifest alone.
    tree.file(QStringLiteral("app/bin/tesseract"), "engine", true);
    tree.file(QStringLiteral("app/carried/fra.traineddata"), "french");
    if (manifest != "<absent>") tree.file(QStringLiteral("app/resources/ocr_runtime_manifest.json"), manifest);
    const ReadinessReport report =
        evaluate_distribution_readiness(load_ocr_runtime_manifest(default_manifest_path(layout)), layout);
    // Other issues may appear beside the expected ones, since this tree lacks most carried files.
    // On failure the whole list is printed.
    for (const QString& issue : present) QVERIFY2(report.issues.contains(issue), qPrintable(report.issues.join('|')));
    for (const QString& issue : absent) QVERIFY2(!report.issues.contains(issue), qPrintable(report.issues.join('|')));
    // Even a manifest that matches leaves the other language files, the PDF font and the data
    // licence missing, so no row can be ready.
    QVERIFY(!report.distribution_ready);
  }

  // The counterpart of the manifest rows: every part the check asks for is there, and the list of
  // issues must be empty. The manifest just states that an engine is present, so it is found at
  // its usual Windows place, and no size or digest is compared.
  void complete_carried_layout_is_ready() {
    OcrFakeTree tree;
    ToolLayout layout = fake_layout(tree, Platform::windows);
    tree.file(QStringLiteral("app/runtime/windows/tesseract/tesseract.exe"), "engine");
    // Taken from the resolver's own list, so a language added there is created here as well.
    for (const QString& file : KNOWN_LANGUAGE_FILES) tree.file(QStringLiteral("app/resources/tessdata/") + file);
    tree.file(QStringLiteral("app/resources/tessdata/configs/pdf"));
    // Filler bytes instead of a font: the check accepts the file without reading it as one.
    tree.file(QStringLiteral("app/resources/tessdata/pdf.ttf"), QByteArray(64, 'f'));
    tree.file(QStringLiteral("app/resources/tessdata/LICENSE"));
    tree.file(QStringLiteral("app/resources/ocr_runtime_manifest.json"), "{\"bundled_engine\": {\"present\": true}}");
    const ReadinessReport report =
        evaluate_distribution_readiness(load_ocr_runtime_manifest(default_manifest_path(layout)), layout);
    QCOMPARE(report.issues, QStringList());
    QVERIFY(report.distribution_ready);
    QVERIFY(report.bundled_engine_present);
  }

  // Run as an unprivileged user, the check cannot read a carried file: an unexpected digest, no error.
  void unreadable_carried_file() {
    OcrFakeTree tree;
    // The digits give the owner full access and group and others read and search access. The other
    // user has to pass through this folder to reach the tree, and temporary folders are normally
    // closed to others.
    QFile::setPermissions(QFileInfo(tree.root()).absolutePath(), QFileDevice::Permissions(0x7755));
    tree.file(QStringLiteral("app/bin/tesseract"), "engine", true);
    const QString french = tree.file(QStringLiteral("app/resources/tessdata/fra.traineddata"), "french");
    // Takes the read permission away while the file stays in place. The superuser could still read
    // it, which is why the check runs as another user.
    QFile::setPermissions(french, QFileDevice::WriteOwner);
    // The digest is the right one for the file's content, so a mismatch can arise only because the
    // content cannot be read.
    tree.file(QStringLiteral("app/resources/ocr_runtime_manifest.json"),
              "{\"language_files\": [{\"language_code\": \"fra\", \"sha256\": \"" + sha256_hex("french") + "\"}]}");
    QByteArray output;
    // setpriv starts the helper with user and group 65534 and without extra groups. Changing the
    // user needs privileges, so the test itself has to run as root. The helper gets the "app"
    // folder and prints one issue per line.
    const int code = test_support::run_program(
        QStringLiteral("setpriv"),
        {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
         test_support::helper_program(QStringLiteral("helper_ocr_readiness")), tree.path(QStringLiteral("app"))},
        &output);
    QCOMPARE(code, 0);
    const QStringList issues = QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(issues.contains(QStringLiteral("Empreinte inattendue pour fra.traineddata.")), output.constData());
    // The file exists, so it must not be reported as missing as well.
    QVERIFY(!issues.contains(QStringLiteral("Fichier linguistique manquant : fra.traineddata")));
  }
};

// No window system is needed for these tests, so a plain core application is enough.
QTEST_GUILESS_MAIN(TestOcrRuntime)
#include "test_ocr_runtime.moc"

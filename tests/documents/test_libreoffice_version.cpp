// The LibreOffice version read from an installation's own files: the real installation gives
// what its program says to "--version"; installations laid out as on Linux, Windows and macOS
// give theirs; an installation that does not tell gives none.

#include "documents/libreoffice_version.h"
#include "documents/pdf_format_converters.h"

#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Checks that a LibreOffice version can be read from the files around its program, without running
// it. The function here builds a configuration file with a chosen version; the tests lay out small
// installations in a temporary folder, call read_installation_version on the program and on a link
// to it, and expect an empty string when the version cannot be told. One test compares the reading
// with what the installed program prints.
QByteArray main_xcd(const QByteArray& version) {
  // The wanted value is surrounded by look-alikes: the schema part has a property of the same name
  // with an empty value, ooName holds 9.9.9, and ooSetupVersion holds 7.4. A reader that takes the
  // first match or a similar name gets the wrong answer. The line breaks around the value must be
  // tolerated too.
  return "<?xml version=\"1.0\"?>\n<oor:data><oor:component-schema><prop oor:name=\"ooSetupVersionAboutBox\" "
         "oor:type=\"xs:string\">\n  <value/>\n</prop><prop oor:name=\"ooName\"><value>9.9.9</value></prop>"
         "</oor:component-schema><oor:component-data oor:name=\"Setup\" oor:package=\"org.openoffice\">"
         "<node oor:name=\"Product\"><prop oor:name=\"ooSetupVersion\"><value>7.4</value></prop>\n"
         "<prop oor:name=\"ooSetupVersionAboutBox\">\n  <value>" +
         version + "</value>\n</prop></node></oor:component-data></oor:data>\n";
}

}  // namespace

class LibreOfficeVersionTest : public QObject {
  Q_OBJECT

  QTemporaryDir work_;

 private Q_SLOTS:
  void the_real_installation_tells_what_its_program_says() {
    const QString soffice = pdf_format_converters::detect_libreoffice_soffice_path();
    QVERIFY(!soffice.isEmpty());
    QByteArray said;
    QTemporaryDir profile;
    // The temporary profile spares the user's own profile and avoids meeting an instance that
    // already uses it.
    QCOMPARE(test_support::run_program(soffice, {QStringLiteral("-env:UserInstallation=file://") + profile.path(),
                                                 QStringLiteral("--version")},
                                       &said),
             0);
    // The program's output ends with a line break, so it is trimmed before the comparison.
    QCOMPARE(libreoffice_version::read_installation_version(soffice), QString::fromUtf8(said).trimmed());
    QCOMPARE(libreoffice_version::installation_version(soffice), QString::fromUtf8(said).trimmed());
  }

  void installations_data() {
    QTest::addColumn<QString>("program");  // below the installation
    QTest::addColumn<QString>("configuration");
    QTest::addColumn<QByteArray>("about_box");
    QTest::addColumn<QString>("version_file");
    QTest::addColumn<QString>("expected");
    QTest::newRow("linux") << "program/soffice" << "share/registry/main.xcd" << QByteArray("24.2.1.2") << "program/versionrc"
                           << "LibreOffice 24.2.1.2 420(Build:2)";
    QTest::newRow("windows") << "program/soffice.exe" << "share/registry/main.xcd" << QByteArray("7.6.4.1")
                             << "program/version.ini" << "LibreOffice 7.6.4.1 420(Build:2)";
    // An empty version_file means that none is written, and the version then stands without a
    // build part.
    QTest::newRow("macos") << "Contents/MacOS/soffice" << "Contents/Resources/registry/main.xcd" << QByteArray("7.5.9.2")
                           << "" << "LibreOffice 7.5.9.2";
    // The build file alone is not enough: without main.xcd there is no version at all.
    QTest::newRow("no configuration") << "program/soffice" << "" << QByteArray() << "program/versionrc" << "";
    QTest::newRow("no about-box version") << "program/soffice" << "share/registry/main.xcd" << QByteArray("")
                                          << "program/versionrc" << "";
    // The text goes into the XML unescaped, so it reads as an unclosed tag inside the value. The
    // answer must be empty, not a piece of it.
    QTest::newRow("not a version") << "program/soffice" << "share/registry/main.xcd" << QByteArray("<inconnue>")
                                   << "program/versionrc" << "";
  }
  void installations() {
    QFETCH(QString, program);
    QFETCH(QString, configuration);
    QFETCH(QByteArray, about_box);
    QFETCH(QString, version_file);
    QFETCH(QString, expected);
    // The row's name becomes the folder's name, so rows do not see one another's files.
    const QDir root(work_.filePath(QString::fromLatin1(QTest::currentDataTag())));
    // This script prints nothing, so a version can come from the files alone.
    QVERIFY(test_support::write_file(root.filePath(program), "#!/bin/sh\n"));
    if (!configuration.isEmpty()) QVERIFY(test_support::write_file(root.filePath(configuration), main_xcd(about_box)));
    if (!version_file.isEmpty())
      QVERIFY(test_support::write_file(root.filePath(version_file), "[Version]\nAllLanguages=en-US\nbuildid=420(Build:2)\n"));
    QCOMPARE(libreoffice_version::read_installation_version(root.filePath(program)), expected);
    // Through a link, as /usr/bin/soffice points into the installation.
    const QString link = root.filePath(QStringLiteral("lien_soffice"));
    // The link lies in the root, not beside the program. Paths counted from the link's own folder
    // would miss the configuration, so the link has to be followed first.
    QVERIFY(QFile::link(root.filePath(program), link));
    QCOMPARE(libreoffice_version::read_installation_version(link), expected);
  }

  // An empty path and a program that does not exist both give an empty string rather than an
  // error.
  void no_program_no_version() {
    QCOMPARE(libreoffice_version::read_installation_version(QString()), QString());
    QCOMPARE(libreoffice_version::read_installation_version(work_.filePath(QStringLiteral("absent/soffice"))), QString());
    QCOMPARE(libreoffice_version::installation_version(QString()), QString());
  }
};

QTEST_GUILESS_MAIN(LibreOfficeVersionTest)
#include "test_libreoffice_version.moc"

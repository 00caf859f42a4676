// The Office files of a client folder are converted once, not at every start: three filings,
// each in a process of its own over the same data folder and a real client folder (six Office
// files and two PDFs), with real LibreOffice runs counted through the converters' process hook.

#include "filing/existing_file_fingerprint_store.h"
#include "foundation/zorva_storage_paths.h"

#include "pdf_factory.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString fixture(const QString& name) { return test_support::source_dir() + QStringLiteral("/tests/documents/fixtures/") + name; }

}  // namespace

class FilingFingerprintsAcrossStartsTest : public QObject {
  Q_OBJECT

  QTemporaryDir work_;
  QString cabinet_;

  // One start of the application filing a text attachment: its answer and LibreOffice runs.
  QStringList file_in_new_process(const QString& name, const QByteArray& text, int message) {
    const QString bytes = work_.filePath(QStringLiteral("received/%1/").arg(message) + name);
    if (!test_support::write_file(bytes, text)) return {QStringLiteral("source not written")};
    QByteArray output;
    const int code = test_support::run_program(test_support::helper_program(QStringLiteral("helper_file_one_attachment")),
                                               {cabinet_, QStringLiteral("Dupont"), bytes, name, QString::number(message)},
                                               &output, nullptr, 240000);
    if (code != 0) return {QStringLiteral("exit %1").arg(code)};
    return QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

 private Q_SLOTS:
  void initTestCase() {
    cabinet_ = work_.filePath(QStringLiteral("cabinet"));
    const QString client = QDir(cabinet_).filePath(QStringLiteral("Dupont"));
    const QMap<QString, QString> office{{"Actes/texte.docx", "texte.docx"},   {"Actes/texte.odt", "texte.odt"},
                                        {"Actes/ancien/texte.doc", "texte.doc"}, {"Compta/tableur.xlsx", "tableur.xlsx"},
                                        {"Compta/tableur.ods", "tableur.ods"},   {"Audience/diapo.pptx", "diapo.pptx"}};
    for (auto it = office.cbegin(); it != office.cend(); ++it)
      QVERIFY(test_support::write_file(QDir(client).filePath(it.key()), test_support::read_file(fixture(it.value()))));
    QVERIFY(QDir().mkpath(client + QStringLiteral("/Courriers")));
    QVERIFY(pdf_factory::write_text_pdf(client + QStringLiteral("/Courriers/assignation.pdf"), {"Assignation Dupont"}));
    QVERIFY(pdf_factory::write_text_pdf(client + QStringLiteral("/Courriers/jugement.pdf"), {"Jugement Dupont"}));
  }

  void office_files_are_converted_once_across_starts() {
    const QStringList all{"libreoffice diapo.pptx", "libreoffice tableur.ods", "libreoffice tableur.xlsx",
                          "libreoffice texte.doc",  "libreoffice texte.docx", "libreoffice texte.odt"};
    QCOMPARE(file_in_new_process(QStringLiteral("courrier.txt"), "Courrier du greffe, audience du 12 mars.", 1),
             QStringList{"ok"} + all);

    const QString store = QDir(zorva_storage_paths::resolve_storage_paths().cache_dir)
                              .filePath(QString::fromLatin1(existing_file_fingerprint_store::FILE_NAME));
    QVERIFY(QFileInfo(store).isFile());
    QCOMPARE(QFileInfo(store).permissions() & 0x0777, QFileDevice::Permissions(0x0600));

    QCOMPARE(file_in_new_process(QStringLiteral("relance.txt"), "Relance du confrère, réponse attendue.", 2),
             QStringList{"ok"});

    // A file changed on disk is converted again, and only that one.
    const QString changed = QDir(cabinet_).filePath(QStringLiteral("Dupont/Compta/tableur.ods"));
    QVERIFY(test_support::write_file(changed, test_support::read_file(fixture(QStringLiteral("tableur.fods")))));
    QCOMPARE(file_in_new_process(QStringLiteral("bordereau.txt"), "Bordereau de communication de pièces.", 3),
             (QStringList{"ok", "libreoffice tableur.ods"}));
  }
};

QTEST_MAIN(FilingFingerprintsAcrossStartsTest)
#include "test_filing_fingerprints_across_starts.moc"

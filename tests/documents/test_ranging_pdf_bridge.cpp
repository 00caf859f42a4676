// Filing conversion: the documentary fingerprint, unique and readable names, the client-scope
// walk, and every outcome of the conversion into a client folder.

#include "documents/ranging_pdf_bridge.h"
#include "documents/file_fingerprint_cache.h"
#include "foundation/zorva_file_digest.h"

#include "bridge_fixture.h"
#include "pdf_factory.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using bridge_fixture::present_fields;
using conversion_result::ConversionResult;
namespace bridge = ranging_pdf_bridge;

namespace {

// The fingerprint function takes a path, so the bytes go through a file in a folder that is
// deleted on return. Only the digest outlives the call.
QString documentary_of_bytes(const QByteArray& bytes) {
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("x.pdf"));
  test_support::write_file(path, bytes);
  return bridge::sha256_pdf_documentary_v0(path);
}

// The same bytes with one digit changed inside the first "(D:…)": same length, same document.
QByteArray with_other_date(QByteArray bytes) {
  // The bytes must hold a "(D:", as the PDFs written for these tests do; the first one found is
  // changed.
  const qsizetype at = bytes.indexOf("(D:");
  Q_ASSERT(at >= 0);
  // "(D:" takes three bytes, so at + 4 is the second digit of the year: "(D:2024" becomes
  // "(D:2124". A '1' becomes '2' instead, so the byte changes in either case.
  bytes[at + 4] = bytes[at + 4] == '1' ? '2' : '1';
  return bytes;
}

}  // namespace

// The tests share one work folder. Under it each test, and each data row, gets its own cabinet
// with a client folder "Dupont", while the files to convert lie apart in "sources". Snapshots of
// the client folder taken before and after a conversion thus show just what that conversion wrote.
class RangingPdfBridgeTest : public QObject {
  Q_OBJECT

  QTemporaryDir work_;
  // The parent of the client folder. Targets that must be refused as outside the client are built
  // from it.
  QString cabinet_;
  // Serves both as the place of the targets and as the scope searched for equivalent documents.
  QString client_;
  QByteArray facture_;  // a small PDF made by QPdfWriter
  QByteArray autre_;    // another document

  // A fresh client folder "Dupont" for each test.
  void fresh_client() {
    // Static, so the number grows over the whole run: cabinet1, cabinet2 and so on. No row then
    // meets files left by an earlier one.
    static int counter = 0;
    cabinet_ = work_.filePath(QStringLiteral("cabinet%1").arg(++counter));
    client_ = cabinet_ + QStringLiteral("/Dupont");
    QVERIFY(QDir().mkpath(client_));
  }
  // Creates the missing parent folders and gives back the full path, which the tests compare with
  // the paths in the records. The path is relative to the client folder of the current row.
  QString put(const QString& relative, const QByteArray& bytes) {
    const QString path = client_ + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).path());
    test_support::write_file(path, bytes);
    return path;
  }
  // Kept outside the client folder: a source inside it would be found as an equivalent of itself.
  QString source(const QString& name, const QByteArray& bytes) {
    const QString path = work_.filePath(QStringLiteral("sources/") + name);
    QDir().mkpath(QFileInfo(path).path());
    // The same source names come back in several rows while the work folder lasts for the whole
    // run, so the file of an earlier row is removed first.
    QFile::remove(path);
    test_support::write_file(path, bytes);
    return path;
  }
  // The flags the filing of one attachment passes.
  bridge::ConvertOptions filing_flags() const {
    bridge::ConvertOptions options;
    options.allow_real_target = true;
    // With a scope root, the conversion looks through the client folder for an equivalent before
    // it writes. Tests that clear it take the direct route.
    options.search_scope_root = client_;
    // A document equal in all but its dates or identifier is then reported as a collision for the
    // user to settle, and not reused silently.
    options.auto_reuse_documentary = false;
    return options;
  }

 private Q_SLOTS:
  // Both documents are written once and kept as bytes. A PDF written again would carry another
  // creation date, and the "identical copy" cases need exactly the same bytes.
  void initTestCase() {
    QVERIFY(work_.isValid());
    const QString facture = work_.filePath(QStringLiteral("facture.pdf"));
    const QString autre = work_.filePath(QStringLiteral("autre.pdf"));
    QVERIFY(pdf_factory::write_text_pdf(facture, {QStringLiteral("Facture 2024-117")}));
    QVERIFY(pdf_factory::write_text_pdf(autre, {QStringLiteral("Un autre document")}));
    facture_ = test_support::read_file(facture);
    autre_ = test_support::read_file(autre);
  }
  // QtTest calls this before each test function and before each data row.
  void init() { fresh_client(); }

  // Each row gives two contents and says whether they count as the same document. They differ
  // inside or outside the parts that the fingerprint leaves out: creation and modification dates,
  // the file identifier and bare "(D:…)" strings.
  void documentary_fingerprint_data() {
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<bool>("same");
    const QByteArray body = "%PDF-1.4\n1 0 obj << /Title (Acte) >> endobj\n";
    // The blank between the key and its parenthesis is optional.
    QTest::newRow("creation date") << body + "/CreationDate (D:20240101)" << body + "/CreationDate(D:19991231)" << true;
    // Line ends and tabs may stand before the value, and the value itself may run over a line end
    // up to its closing parenthesis.
    QTest::newRow("mod date across lines") << body + "/ModDate \n\t(x\ny)" << body + "/ModDate (other)" << true;
    QTest::newRow("identifier") << body + "/ID [<0a><0b>]" << body + "/ID[<ff><ee>]" << true;
    // A date string is left out even with no key in front of it.
    QTest::newRow("bare date") << body + "(D:2024)" << body + "(D:1999)" << true;
    // The dates are equal here; only the title changes, from "Acte" to "Acta", and it must count.
    QTest::newRow("title differs") << body + "(D:2024)" << QByteArray(body).replace("Acte", "Acta") + "(D:2024)" << false;
    // Without a closing parenthesis nothing is removed, so the years 2024 and 1999 remain and tell
    // the files apart.
    QTest::newRow("unclosed date stays") << body + "/CreationDate (D:2024" << body + "/CreationDate (D:1999" << false;
    // Only blanks may stand between "/ID" and its bracket. With the "x" in between this is another
    // key, and its value counts.
    QTest::newRow("ID without bracket stays") << body + "/IDx [a]" << body + "/IDx [b]" << false;
    QTest::newRow("producer stays") << body + "/Producer (Qt)" << body + "/Producer (Gs)" << false;
  }
  void documentary_fingerprint() {
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(bool, same);
    QCOMPARE(documentary_of_bytes(first) == documentary_of_bytes(second), same);
  }

  void documentary_fingerprint_removes_exactly_the_patterns() {
    // The fingerprint is the plain SHA-256 of what remains.
    const QByteArray kept = "%PDF-1.4\nA  B C";
    // The date and the identifier go and the blanks around them stay: "A " then " B " then "C"
    // give "A  B C", with two blanks after the A. Nothing is put in place of what was removed.
    QCOMPARE(documentary_of_bytes("%PDF-1.4\nA /CreationDate (x) B /ID [1 2]C"),
             QString::fromLatin1(QCryptographicHash::hash(kept, QCryptographicHash::Sha256).toHex()));
    QCOMPARE(documentary_of_bytes(facture_), documentary_of_bytes(with_other_date(facture_)));
    // Guards the line above, which would prove nothing if the helper had left the bytes unchanged.
    QVERIFY(facture_ != with_other_date(facture_));
    // A file that cannot be read throws; a digest of nothing could be taken for the fingerprint of
    // an empty file.
    QVERIFY_THROWS_EXCEPTION(zorva_file_digest::FileReadError,
                             bridge::sha256_pdf_documentary_v0(work_.filePath(QStringLiteral("missing.pdf"))));
    QVERIFY_THROWS_EXCEPTION(zorva_file_digest::FileReadError,
                             bridge::sha256_file_v0(work_.filePath(QStringLiteral("missing.pdf"))));
  }

  // Names already in the client folder, the name asked for and the name expected. The first file
  // of a name carries no number and the second takes "_2", which decides what counts as a counter
  // at the end of a name.
  void unique_names_data() {
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("filename");
    QTest::addColumn<QString>("expected");
    QTest::newRow("free") << QStringList() << "document.pdf" << "document.pdf";
    QTest::newRow("taken") << QStringList{"document.pdf"} << "document.pdf" << "document_2.pdf";
    // A number from 2 up is read as a counter and goes on from there: 5 gives 6, without trying
    // "_2" or adding a second suffix.
    QTest::newRow("_5 continues") << QStringList{"document_5.pdf"} << "document_5.pdf" << "document_6.pdf";
    // Counters start at 2, so "_1" belongs to the name itself and the suffix comes after it.
    QTest::newRow("_1 is no counter") << QStringList{"document_1.pdf"} << "document_1.pdf" << "document_1_2.pdf";
    // A leading zero also makes the digits part of the name.
    QTest::newRow("_05 is no counter") << QStringList{"document_05.pdf"} << "document_05.pdf" << "document_05_2.pdf";
    // Counters are read as numbers of several digits: 10 is followed by 11.
    QTest::newRow("_10 continues") << QStringList{"document_10.pdf"} << "document_10.pdf" << "document_11.pdf";
    // The trailing slash tells the test to make a folder; a folder occupies the name just as a
    // file does.
    QTest::newRow("a folder takes the name") << QStringList{"acte.pdf/"} << "acte.pdf" << "acte_2.pdf";
    QTest::newRow("path and blanks dropped") << QStringList{"acte.pdf"} << " dossier/acte.pdf " << "acte_2.pdf";
    // A blank name becomes "document", with no extension added.
    QTest::newRow("empty name") << QStringList() << "  " << "document";
  }
  void unique_names() {
    QFETCH(QStringList, taken);
    QFETCH(QString, filename);
    QFETCH(QString, expected);
    for (const QString& name : taken) {
      if (name.endsWith(QLatin1Char('/'))) QDir().mkpath(client_ + QLatin1Char('/') + name);
      else put(name, "x");
    }
    QCOMPARE(bridge::unique_ranged_filename_v0(client_, filename), expected);
    // The variant that takes a full path is tried only with plain names: with blanks or a slash in
    // the name, the joined path would point to another folder.
    if (filename == filename.trimmed() && !filename.contains(QLatin1Char('/')))
      QCOMPARE(bridge::unique_ranged_path_v0(client_ + QLatin1Char('/') + filename), client_ + QLatin1Char('/') + expected);
  }

  void unique_names_taken_up_to_9999_fail() {
    // Its ten thousand files would weigh on every later snapshot of the work folder.
    const auto remove_cabinet = qScopeGuard([this] { QDir(cabinet_).removeRecursively(); });
    put(QStringLiteral("document.pdf"), "x");
    // Together with "document.pdf" this takes the names up to "document_9999.pdf", the last one
    // that may be tried.
    for (int counter = 2; counter < 10000; ++counter) {
      QFile file(client_ + QStringLiteral("/document_%1.pdf").arg(counter));
      QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QCOMPARE(test_support::thrown_text([&] { bridge::unique_ranged_filename_v0(client_, QStringLiteral("document.pdf")); }),
             QStringLiteral("Impossible d'allouer un nom de fichier unique pour le rangement"));
    // With an empty folder there is nothing to collide with, and the name comes back as it is.
    QCOMPARE(bridge::unique_ranged_filename_v0(QString(), QStringLiteral("document.pdf")), QStringLiteral("document.pdf"));
  }

  // A stem is free only when it is free with each of the extensions asked for, so that files saved
  // side by side in several formats share one name.
  void unique_stems_for_several_extensions() {
    put(QStringLiteral("Acte.docx"), "x");
    const QStringList both{QStringLiteral(".pdf"), QStringLiteral(".DOCX")};
    // "Acte.docx" blocks the stem although the extension was asked for as ".DOCX" and "Acte.pdf"
    // is free.
    QCOMPARE(bridge::unique_ranged_stem_for_extensions_v0(client_, QStringLiteral("Acte"), both), QStringLiteral("Acte_2"));
    // Now the other extension is taken for "Acte_2", and the search moves on to 3.
    put(QStringLiteral("Acte_2.pdf"), "x");
    QCOMPARE(bridge::unique_ranged_stem_for_extensions_v0(client_, QStringLiteral("Acte"), both), QStringLiteral("Acte_3"));
    // The extension may come without its dot, and an empty one is accepted. "Acte.pdf" does not
    // exist, so the stem is free even though "Acte.docx" is there.
    QCOMPARE(bridge::unique_ranged_stem_for_extensions_v0(client_, QStringLiteral("Acte"), {QStringLiteral("pdf"), {}}),
             QStringLiteral("Acte"));
    QCOMPARE(bridge::unique_ranged_stem_for_extensions_v0(QString(), QStringLiteral("Acte"), both), QStringLiteral("Acte"));
    QCOMPARE(bridge::unique_ranged_stem_for_extensions_v0(client_, QStringLiteral(" "), both), QStringLiteral("document"));
  }

  // Original names of received files and the PDF name expected for each: the last part of the
  // path, its extension replaced by ".pdf", and characters that Windows refuses in a name turned
  // into blanks.
  void readable_pdf_names_data() {
    QTest::addColumn<QString>("original");
    QTest::addColumn<QString>("expected");
    QTest::newRow("office") << "facture.docx" << "facture.pdf";
    QTest::newRow("pdf") << "FOB.pdf" << "FOB.pdf";
    // Nothing readable remains once blanks, dots and underscores are set aside, so the fallback
    // name is used.
    QTest::newRow("only blanks dots underscores") << " ._ " << "document.pdf";
    QTest::newRow("folders") << "dossier/acte.odt" << "acte.pdf";
    // A backslash separates folders here as well, whatever the platform, so no part of the path
    // reaches the name.
    QTest::newRow("backslash folders") << "..\\..\\x.pdf" << "x.pdf";
    QTest::newRow("colon") << "Acte:signé.docx" << "Acte signé.pdf";
    // Each refused character becomes one blank, so the letters around it stay apart.
    QTest::newRow("every replaced character") << "a*b?c\"d<e>f|g.txt" << "a b c d e f g.pdf";
    // The NUL is dropped without leaving a blank, which joins "a" and "b"; the run of blanks and
    // the tab shrink to a single blank.
    QTest::newRow("NUL and runs of blanks") << QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b  \t c.rtf")
                                            << "ab c.pdf";
  }
  void readable_pdf_names() {
    QFETCH(QString, original);
    QFETCH(QString, expected);
    QCOMPARE(bridge::safe_pdf_name_from_original(original), expected);
  }

  // Builds a client folder with files that must be found and others that must not. The same walk
  // feeds the search for equivalents, so what it skips is never offered for reuse.
  void walk_skips_technical_hidden_and_linked_folders() {
    const QString top = put(QStringLiteral("a.pdf"), facture_);
    const QString upper = put(QStringLiteral("Factures/B.PDF"), facture_);
    const QString deep = put(QStringLiteral("Factures/2024/c.pdf"), facture_);
    put(QStringLiteral("Factures/note.txt"), "x");
    // "pdf" and "Orig" are recognised whatever their case and at any depth; names that begin with
    // a dot are skipped for files as well as folders.
    for (const char* skipped : {"pdf/x.pdf", "Factures/Orig/x.pdf", "mail_source/x.pdf", ".cache/x.pdf",
                                   "__MACOSX/x.pdf", ".hidden.pdf"})
      put(QString::fromLatin1(skipped), facture_);
    // Unlike those two, "mail_source" is matched in its exact case, so this folder is an ordinary
    // one.
    const QString mail_source_other_case = put(QStringLiteral("Mail_Source/m.pdf"), facture_);
    // A folder whose name ends in .pdf must not be listed as a file.
    QVERIFY(QDir().mkpath(client_ + QStringLiteral("/folder.pdf")));
    // A link whose target is missing leads to no file and is left out.
    QVERIFY(QFile::link(client_ + QStringLiteral("/missing.pdf"), client_ + QStringLiteral("/dangling.pdf")));
    const QString linked_file = client_ + QStringLiteral("/linked.pdf");
    // A link to an existing file is listed, under the path of the link and not that of its target.
    QVERIFY(QFile::link(top, linked_file));
    // This link leads back to the client folder; a walk that followed it would go round in circles
    // and list the same files again.
    QVERIFY(QFile::link(client_, client_ + QStringLiteral("/Factures/loop")));
    const QString outside = work_.filePath(QStringLiteral("outside"));
    QDir().mkpath(outside);
    test_support::write_file(outside + QStringLiteral("/o.pdf"), facture_);
    // Following this one would bring in a file that lies outside the client folder.
    QVERIFY(QFile::link(outside, client_ + QStringLiteral("/outside")));

    QStringList found = bridge::iter_pdf_files_in_client_scope_v0(client_);
    // The order of the walk is not part of the check, so both lists are sorted.
    found.sort();
    QStringList expected{top, upper, deep, mail_source_other_case, linked_file};
    expected.sort();
    QCOMPARE(found, expected);
    QVERIFY(bridge::iter_pdf_files_in_client_scope_v0(client_ + QStringLiteral("/none")).isEmpty());
    // The walked folder itself is walked whatever its name.
    QCOMPARE(bridge::iter_pdf_files_in_client_scope_v0(client_ + QStringLiteral("/pdf")).size(), 1);
  }

  // Both files have the wanted fingerprint, and A would come first by name. The one in B must win
  // because B is the folder given as preferred.
  void equivalent_search_prefers_the_target_folder() {
    put(QStringLiteral("A/first.pdf"), facture_);
    const QString preferred = put(QStringLiteral("B/second.pdf"), with_other_date(facture_));
    const QString fingerprint = documentary_of_bytes(facture_);
    // The fingerprint is accepted in capitals and with a blank after it; the result below carries
    // it in its plain lower-case form.
    const auto found = bridge::find_equivalent_pdf_in_client_scope_v0(fingerprint.toUpper() + QLatin1Char(' '), client_,
                                                                      client_ + QStringLiteral("/B"));
    QVERIFY(found);
    QCOMPARE(found->path, preferred);
    QCOMPARE(found->sha256, fingerprint);
    QCOMPARE(found->match_kind, QStringLiteral("documentary_sha"));
    // A preferred folder outside the root is ignored; an empty fingerprint finds nothing.
    QVERIFY(bridge::find_equivalent_pdf_in_client_scope_v0(fingerprint, client_, work_.path()));
    QVERIFY(!bridge::find_equivalent_pdf_in_client_scope_v0(QStringLiteral(" "), client_));
    QVERIFY(!bridge::find_equivalent_pdf_in_client_scope_v0(fingerprint, client_ + QStringLiteral("/none")));
  }

  // One row for each way a conversion can end. The scenario name selects the setup in the test
  // function, and the other columns describe the record: its action, the path it names and the
  // exact list of optional fields it carries.
  void conversion_outcomes_data() {
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("target_exists");
    QTest::addColumn<QString>("written");  // relative to the client folder: the record's target_pdf_path
    // Compared as an ordered list, so a field too many fails just as a missing one does.
    QTest::addColumn<QStringList>("fields");
    // Carried when an existing file stands in for the new one: it names that file and says how it
    // matched.
    const QStringList reuse_fields{"format", "created", "reused_existing", "pdf_content_sha256", "match_kind",
                                   "binary_identical", "documentary_equivalent", "existing_path",
                                   "range_anyway_eligible"};
    // Carried when an existing file blocks the filing. The fields tell the caller what stands in
    // the way and that filing anyway may be offered.
    const QStringList collision_fields{"error", "format", "created", "reused_existing", "pdf_content_sha256",
                                       "binary_identical", "documentary_equivalent", "existing_path",
                                       "collision_kind", "range_anyway_eligible"};
    // Carried when a file is written after the search for equivalents, hence the fingerprint that
    // the direct route does not give.
    const QStringList new_copy_fields{"format", "created", "reused_existing", "pdf_content_sha256", "binary_identical",
                                      "range_anyway_eligible"};
    QTest::newRow("direct PDF copy") << "direct_pdf" << true << "copy_pdf" << false << "Factures/x.pdf"
                                     << QStringList{"format", "created", "reused_existing"};
    QTest::newRow("direct text conversion: no created")
        << "direct_text" << true << "text_to_pdf" << false << "Factures/x.pdf" << QStringList{"format"};
    // The record then names the file found, Archives/old.pdf, as its PDF path, and nothing is
    // written at the requested target.
    QTest::newRow("identical copy in a subfolder is reused")
        << "identical_elsewhere" << true << "reuse_existing" << true << "Archives/old.pdf" << reuse_fields;
    // The name Factures/x.pdf is free here, yet target_exists is true: the equivalent in Archives
    // is what blocks. The record keeps the requested path and gives the other one as
    // existing_path.
    QTest::newRow("documentary equivalent with the filing flags")
        << "documentary_flags" << false << "error" << true << "Factures/x.pdf" << collision_fields;
    QTest::newRow("documentary equivalent with the defaults")
        << "documentary_defaults" << true << "reuse_existing" << true << "Archives/old.pdf" << reuse_fields;
    QTest::newRow("other document at the target")
        << "target_name" << false << "error" << true << "Factures/x.pdf" << collision_fields;
    // The path moves to x_2.pdf and target_exists is false, since it speaks of that new name and
    // not of the taken one.
    QTest::newRow("other document at the target, unique name")
        << "target_name_unique" << true << "copy_pdf" << false << "Factures/x_2.pdf"
        << new_copy_fields + QStringList{"unique_name_applied"};
    // An identical copy lies in Archives, as in the reuse row above; only the flag makes the
    // difference.
    QTest::newRow("forced new copy") << "force_new_copy" << true << "copy_pdf" << false << "Factures/x.pdf"
                                     << new_copy_fields;
    QTest::newRow("text through the equivalence route")
        << "text_scope" << true << "convert_to_pdf" << false << "Factures/x.pdf" << new_copy_fields;
    // The walk does not enter these folders, so an identical file inside them is neither reused
    // nor reported.
    QTest::newRow("identical copy in .cache is not reused")
        << "hidden_cache" << true << "copy_pdf" << false << "Factures/x.pdf" << new_copy_fields;
    QTest::newRow("identical copy in __MACOSX is not reused")
        << "hidden_macosx" << true << "copy_pdf" << false << "Factures/x.pdf" << new_copy_fields;
    QTest::newRow("identical copy in PDF is not reused")
        << "technical_copy" << true << "copy_pdf" << false << "Factures/x.pdf" << new_copy_fields;
    QTest::newRow("same document at the target itself")
        << "identical_at_target" << true << "reuse_existing" << true << "Factures/x.pdf" << reuse_fields;
    // An empty file is no readable PDF, but a source that already has the .pdf extension is copied
    // and not checked.
    QTest::newRow("zero-byte PDF filed as received")
        << "empty_pdf" << true << "copy_pdf" << false << "Factures/x.pdf" << new_copy_fields;
    // The format field holds the extension that was refused; the next row has no extension and so
    // lacks that field.
    QTest::newRow("unknown extension") << "bin" << false << "unsupported" << false << "Factures/x.pdf"
                                       << QStringList{"error", "format", "created", "reused_existing"};
    QTest::newRow("no extension") << "no_extension" << false << "unsupported" << false << "Factures/x.pdf"
                                  << QStringList{"error", "created", "reused_existing"};
  }
  void conversion_outcomes() {
    QFETCH(QString, scenario);
    QFETCH(bool, ok);
    QFETCH(QString, action);
    QFETCH(bool, target_exists);
    QFETCH(QString, written);
    QFETCH(QStringList, fields);

    const QString target = client_ + QStringLiteral("/Factures/x.pdf");
    // The default source; scenarios about text, empty or unknown files replace it below.
    QString source_path = source(QStringLiteral("piece.pdf"), facture_);
    bridge::ConvertOptions options = filing_flags();
    QString existing;
    if (scenario == QLatin1String("direct_pdf")) {
      options.search_scope_root.clear();
    } else if (scenario == QLatin1String("direct_text")) {
      options.search_scope_root.clear();
      source_path = source(QStringLiteral("note.txt"), "Bonjour\n");
    } else if (scenario == QLatin1String("identical_elsewhere") || scenario == QLatin1String("force_new_copy")) {
      existing = put(QStringLiteral("Archives/old.pdf"), facture_);
      // Both scenarios place the same identical copy and differ in this flag alone: one reuses the
      // copy, the other writes beside it.
      options.force_new_copy = scenario == QLatin1String("force_new_copy");
    } else if (scenario.startsWith(QLatin1String("documentary"))) {
      // Same document with another date: equal by documentary fingerprint, different byte for
      // byte.
      existing = put(QStringLiteral("Archives/old.pdf"), with_other_date(facture_));
      options.auto_reuse_documentary = scenario == QLatin1String("documentary_defaults");
    } else if (scenario.startsWith(QLatin1String("target_name"))) {
      existing = put(QStringLiteral("Factures/x.pdf"), autre_);
      options.allow_unique_name = scenario == QLatin1String("target_name_unique");
    } else if (scenario == QLatin1String("text_scope")) {
      source_path = source(QStringLiteral("note.txt"), "Bonjour\n");
    } else if (scenario == QLatin1String("hidden_cache")) {
      put(QStringLiteral(".cache/x.pdf"), facture_);
    } else if (scenario == QLatin1String("hidden_macosx")) {
      put(QStringLiteral("__MACOSX/x.pdf"), facture_);
    } else if (scenario == QLatin1String("technical_copy")) {
      put(QStringLiteral("PDF/x.pdf"), facture_);
    } else if (scenario == QLatin1String("identical_at_target")) {
      existing = put(QStringLiteral("Factures/x.pdf"), facture_);
      // Without a scope root no folder is searched, so the reuse expected here shows that the file
      // at the target itself is still compared.
      options.search_scope_root.clear();
    } else if (scenario == QLatin1String("empty_pdf")) {
      source_path = source(QStringLiteral("empty.pdf"), QByteArray());
    } else if (scenario == QLatin1String("bin")) {
      source_path = source(QStringLiteral("data.bin"), "x");
    } else if (scenario == QLatin1String("no_extension")) {
      source_path = source(QStringLiteral("noext"), "x");
    }
    // Taken once the scenario has placed its files, so that any difference afterwards comes from
    // the conversion.
    const auto before = bridge_fixture::snapshot(client_);
    const ConversionResult record = bridge::convert_file_to_pdf_v0(source_path, target, options);

    QCOMPARE(record.ok(), ok);
    QCOMPARE(record.action(), action);
    QCOMPARE(record.target_exists(), std::optional<bool>(target_exists));
    QCOMPARE(record.allow_real_target, std::optional<bool>(true));
    QCOMPARE(record.source_path, source_path);
    QCOMPARE(present_fields(record), fields);
    QCOMPARE(record.target_pdf_path, client_ + QLatin1Char('/') + written);
    // Checked only where the record has the field; the field list above already settles whether it
    // must be there.
    if (record.existing_path()) QCOMPARE(*record.existing_path(), existing.isEmpty() ? target : existing);
    // Of the records that carry it, only a success that wrote a file says created; reuse,
    // collision and unsupported formats say false.
    if (record.created()) QCOMPARE(*record.created(), ok && action != QLatin1String("reuse_existing"));
    if (record.reused_existing()) QCOMPARE(*record.reused_existing(), action == QLatin1String("reuse_existing"));
    // Filing anyway is offered only after a collision; a success leaves nothing to override.
    if (record.range_anyway_eligible()) QCOMPARE(*record.range_anyway_eligible(), !ok);

    const auto after = bridge_fixture::snapshot(client_);
    if (!ok || action == QLatin1String("reuse_existing")) {
      QCOMPARE(after, before);  // nothing written
    } else {
      QVERIFY(QFileInfo(record.target_pdf_path).isFile());
      // The snapshot counts folders too. When "Factures" was already there, only the PDF is new
      // (+1); otherwise the folder and the PDF are (+2). A temporary file left behind would break
      // the count.
      QCOMPARE(after.size(), before.size() + (before.contains(QStringLiteral("Factures")) ? 1 : 2));
      // A copied PDF must equal its source byte for byte; a converted text has no such reference.
      if (action == QLatin1String("copy_pdf"))
        QCOMPARE(test_support::read_file(record.target_pdf_path), test_support::read_file(source_path));
    }
    if (scenario == QLatin1String("identical_elsewhere")) QCOMPARE(record.binary_identical(), std::optional<bool>(true));
    // The dates differ, so the reuse rests on the documentary fingerprint and the record must not
    // claim identical bytes.
    if (scenario == QLatin1String("documentary_defaults")) QCOMPARE(record.binary_identical(), std::optional<bool>(false));
    if (scenario == QLatin1String("documentary_flags")) {
      // The kind separates the two collisions: "documentary" for the same content elsewhere,
      // "target_name" for another content under the same name.
      QCOMPARE(record.collision_kind(), std::optional<QString>(QStringLiteral("documentary")));
      QCOMPARE(record.documentary_equivalent(), std::optional<bool>(true));
      QCOMPARE(record.error(), std::optional<QString>(QStringLiteral(
                                 "Un document équivalent existe déjà — contenu réellement différent")));
    }
    if (scenario == QLatin1String("target_name")) {
      QCOMPARE(record.collision_kind(), std::optional<QString>(QStringLiteral("target_name")));
      QCOMPARE(record.documentary_equivalent(), std::optional<bool>(false));
      QCOMPARE(record.error(), std::optional<QString>(QStringLiteral("Le fichier PDF cible existe déjà — écrasement refusé")));
    }
    if (scenario == QLatin1String("bin")) QCOMPARE(record.format, std::optional<QString>(QStringLiteral("bin")));
    if (record.action() == QLatin1String("unsupported"))
      QCOMPARE(record.error(), std::optional<QString>(QStringLiteral("Format non supporté en conversion PDF V0")));
  }

  // Requests that must be refused before anything is written. Each row names a source, a target
  // and a scope, with the exact message that the user would read.
  void refusals_data() {
    QTest::addColumn<QString>("source_name");   // "" for a missing source, "/" for a folder, "->" for a dangling link
    QTest::addColumn<QString>("target");        // relative to the cabinet, or absolute
    QTest::addColumn<bool>("allow_real_target");
    QTest::addColumn<QString>("scope");         // relative to the cabinet; "" for none
    QTest::addColumn<QString>("error");
    const QString technical = QStringLiteral("Écriture interdite dans un sous-dossier technique (ORIG, PDF, mail_source)");
    QTest::newRow("missing source") << "" << "Dupont/x.pdf" << true << "Dupont" << "Fichier source introuvable";
    QTest::newRow("source is a folder") << "/" << "Dupont/x.pdf" << true << "Dupont" << "Fichier source introuvable";
    QTest::newRow("dangling link source") << "->" << "Dupont/x.pdf" << true << "Dupont" << "Fichier source introuvable";
    QTest::newRow("target not a PDF") << "a.pdf" << "Dupont/x.docx" << true << "" << "Le chemin cible doit se terminer par .pdf";
    QTest::newRow("scope missing") << "a.pdf" << "Dupont/x.pdf" << true << "Autre"
                                   << "Périmètre client invalide pour la détection d'équivalent";
    QTest::newRow("target outside the scope") << "a.pdf" << "x.pdf" << true << "Dupont"
                                              << "Cible PDF hors du dossier client sélectionné";
    // The text of this path begins with the client folder, but once resolved it points two levels
    // up. The check has to work on the resolved path.
    QTest::newRow("dot-dot out of the scope") << "a.pdf" << "Dupont/../../x.pdf" << true << "Dupont"
                                              << "Cible PDF hors du dossier client sélectionné";
    // The scope must be given in the exact case of the folder: "dupont" does not stand for
    // "Dupont".
    QTest::newRow("scope in another case") << "a.pdf" << "Dupont/x.pdf" << true << "dupont"
                                           << "Périmètre client invalide pour la détection d'équivalent";
    QTest::newRow("pdf folder") << "a.pdf" << "Dupont/pdf/x.pdf" << true << "Dupont" << technical;
    QTest::newRow("Orig at depth") << "a.pdf" << "Dupont/A/Orig/B/x.pdf" << true << "Dupont" << technical;
    // Folders above the client folder count as well, and the rule holds even when no scope is
    // given.
    QTest::newRow("technical above the root") << "a.pdf" << "PDF/Dupont/x.pdf" << true << "" << technical;
    // "@build" stands for the folder of the test program. The permission for real targets is off
    // in this row, which leaves only the temporary areas open to writing.
    QTest::newRow("temporary area only") << "a.pdf" << "@build/zorva_never/x.pdf" << false << "" 
                                         << "Phase 6E-1 : écriture autorisée uniquement en dossier temporaire";
    // Windows reserves device names even with an extension behind them.
    QTest::newRow("reserved device name") << "a.pdf" << "Dupont/CON.pdf" << true << "Dupont"
                                          << "Le nom de fichier « CON.pdf » est un nom réservé Windows.";
    // Neither lower case nor the blank before the dot hides the device name.
    QTest::newRow("device name with a blank") << "a.pdf" << "Dupont/nul .pdf" << true << "Dupont"
                                              << "Le nom de fichier « nul .pdf » est un nom réservé Windows.";
    // 300 letters and ".pdf" make 304 characters, above the 255 that common file systems allow for
    // one name.
    QTest::newRow("name too long") << "a.pdf" << "Dupont/" + QString(300, QLatin1Char('a')) + ".pdf" << true << "Dupont"
                                   << "Le nom de fichier est trop long pour le système de fichiers ; raccourcissez-le.";
  }
  void refusals() {
    QFETCH(QString, source_name);
    QFETCH(QString, target);
    QFETCH(bool, allow_real_target);
    QFETCH(QString, scope);
    QFETCH(QString, error);
    // The row needs a folder outside the temporary areas (the process's own and the system's):
    // the program's own folder, unless the build itself lies in one of them.
    const QString program_folder = QDir::cleanPath(QCoreApplication::applicationDirPath()) + QLatin1Char('/');
    const QStringList temporary_areas{QDir::cleanPath(QDir::tempPath()), QStringLiteral("/tmp"),
                                      QStringLiteral("/private/tmp"), QStringLiteral("/var/folders"),
                                      QStringLiteral("/private/var/folders")};
    const bool build_in_temporary_area = std::any_of(temporary_areas.begin(), temporary_areas.end(), [&](const QString& area) {
      return program_folder.startsWith(area + QLatin1Char('/'));
    });
    // Inside a temporary area the write would be allowed and the refusal could not be observed.
    if (target.startsWith(QLatin1Char('@')) && build_in_temporary_area) QSKIP("the build folder lies in a temporary area");
    // Never created, so it serves as the missing source unless the row asks for something else.
    QString source_path = work_.filePath(QStringLiteral("refusal_sources/missing.pdf"));
    if (source_name == QLatin1String("/")) {
      source_path = work_.filePath(QStringLiteral("refusal_sources/folder.pdf"));
      QDir().mkpath(source_path);
    } else if (source_name == QLatin1String("->")) {
      source_path = work_.filePath(QStringLiteral("refusal_sources/dangling.pdf"));
      QFile::link(work_.filePath(QStringLiteral("nothing")), source_path);
    } else if (!source_name.isEmpty()) {
      source_path = source(source_name, facture_);
    }
    // mid(6) cuts "@build" off: "@build/zorva_never/x.pdf" keeps "/zorva_never/x.pdf", joined to
    // the program's folder. Other targets hang below the cabinet.
    const QString absolute_target = target.startsWith(QLatin1Char('@'))
                                        ? QCoreApplication::applicationDirPath() + target.mid(6)
                                        : cabinet_ + QLatin1Char('/') + target;
    // Covers the whole work folder, because some of the refused targets lie outside the client
    // folder and one lies outside the cabinet.
    const auto before = bridge_fixture::snapshot(work_.path());
    bridge::ConvertOptions options;
    options.allow_real_target = allow_real_target;
    options.search_scope_root = scope.isEmpty() ? QString() : cabinet_ + QLatin1Char('/') + scope;
    const ConversionResult record = bridge::convert_file_to_pdf_v0(source_path, absolute_target, options);
    QCOMPARE(record.ok(), false);
    QCOMPARE(record.action(), QStringLiteral("error"));
    QCOMPARE(record.error(), std::optional<QString>(error));
    // A refusal comes before the file comparison, so the record has no format, fingerprint or
    // collision field.
    QCOMPARE(present_fields(record), (QStringList{"error", "created", "reused_existing"}));
    QCOMPARE(record.target_exists(), std::optional<bool>(false));
    // The record gives the path with its dots resolved, so "Dupont/../../x.pdf" comes back as the
    // place it really means.
    QCOMPARE(record.target_pdf_path, QDir::cleanPath(absolute_target));
    QCOMPARE(bridge_fixture::snapshot(work_.path()), before);
    // This folder lies outside the work folder, where the snapshot does not see it. Not even the
    // parent folder of a refused target may be created.
    QVERIFY(!QFileInfo::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/zorva_never")));
  }

  // Follows the same rule as the walk: only the exact "mail_source" is technical, so a filing into
  // this folder succeeds.
  void mail_source_in_another_case_is_not_technical() {
    const ConversionResult record = bridge::convert_file_to_pdf_v0(
        source(QStringLiteral("a.pdf"), facture_), client_ + QStringLiteral("/Mail_Source/x.pdf"), filing_flags());
    QVERIFY(record.ok());
  }

  // The original name serves to choose the converter by its extension. Its folders must not
  // influence where the PDF is written.
  void hostile_original_name_stays_in_the_client_folder() {
    const auto parent_before = bridge_fixture::snapshot(cabinet_);
    const QString target = client_ + QStringLiteral("/x.pdf");
    bridge::ConvertOptions options = filing_flags();
    options.original_filename = QStringLiteral("../../../x.txt");
    // The source "tmp123" has no extension, so without the original name it would be unsupported.
    const ConversionResult record = bridge::convert_file_to_pdf_v0(source(QStringLiteral("tmp123"), "Texte\n"), target, options);
    QVERIFY2(record.ok(), qPrintable(record.error().value_or(QString())));
    QCOMPARE(record.action(), QStringLiteral("convert_to_pdf"));
    QCOMPARE(record.format, std::optional<QString>(QStringLiteral("txt")));
    auto expected = parent_before;
    // The entry is taken from the new snapshot itself: what matters is that Dupont/x.pdf is the
    // one addition in the cabinet, not what it contains.
    expected.insert(QStringLiteral("Dupont/x.pdf"), bridge_fixture::snapshot(cabinet_).value(QStringLiteral("Dupont/x.pdf")));
    QCOMPARE(bridge_fixture::snapshot(cabinet_), expected);
    // The conversion works in a temporary folder with this prefix, which must be gone when it
    // returns.
    QVERIFY(QDir(QDir::tempPath()).entryList({QStringLiteral("zorva_w6b_equiv_*")}, QDir::Dirs).isEmpty());
  }

  // One real LibreOffice run per filing: a temporary source routed by its original name.
  void office_document_filed_then_refused_as_taken() {
    // Stored under ".bin", an extension that is refused on its own: the filing succeeds only
    // because the original name takes precedence.
    const QString temporary = source(QStringLiteral("tmp4821.bin"),
                                     test_support::read_file(test_support::source_dir() + QStringLiteral("/tests/documents/fixtures/texte.docx")));
    int runs = 0;
    bridge::ConvertOptions options = filing_flags();
    options.original_filename = QStringLiteral("Contrat.DOCX");
    // Counts the runs and passes each on to the real program. The counter is held by reference and
    // so has to outlive the options.
    options.converters.libreoffice_run = [&runs](const QString& soffice, const QStringList& arguments,
                                                 const zorva_windows_external_process::LibreOfficeRunOptions& run_options) {
      ++runs;
      return zorva_windows_external_process::run_libreoffice_argv_v0(soffice, arguments, run_options);
    };
    const QString target = client_ + QStringLiteral("/Factures/x.pdf");
    const ConversionResult first = bridge::convert_file_to_pdf_v0(temporary, target, options);
    QVERIFY2(first.ok(), qPrintable(first.error().value_or(QString())));
    QCOMPARE(first.action(), QStringLiteral("convert_to_pdf"));
    // The capitals of ".DOCX" are brought to lower case in the record.
    QCOMPARE(first.format, std::optional<QString>(QStringLiteral("docx")));
    QCOMPARE(first.target_pdf_path, target);
    QCOMPARE(runs, 1);
    QVERIFY(test_support::read_file(target).startsWith("%PDF-"));
    const QByteArray filed = test_support::read_file(target);

    // The target is now taken. The source is converted again before the comparison, which explains
    // the second run, and the result is a collision of names that leaves the filed PDF as it was.
    const ConversionResult again = bridge::convert_file_to_pdf_v0(temporary, target, options);
    QCOMPARE(again.ok(), false);
    QCOMPARE(again.collision_kind(), std::optional<QString>(QStringLiteral("target_name")));
    QCOMPARE(again.existing_path(), std::optional<QString>(target));
    QCOMPARE(runs, 2);
    QCOMPARE(test_support::read_file(target), filed);
    // Neither a second PDF nor a partial file may remain beside the filed one.
    QCOMPARE(QDir(client_ + QStringLiteral("/Factures")).entryList(QDir::Files), QStringList{QStringLiteral("x.pdf")});
    QVERIFY(QDir(QDir::tempPath()).entryList({QStringLiteral("zorva_w6b_equiv_*")}, QDir::Dirs).isEmpty());
  }

  void kept_conversion_is_filed_without_converting_again() {
    // No converter could make the expected PDF from these bytes, so finding it at the target
    // proves that the kept one was used.
    const QByteArray docx_bytes("PK\x03\x04 not really a document");
    const QString docx = source(QStringLiteral("Contrat.docx"), docx_bytes);
    int runs = 0;
    bridge::ConvertOptions options = filing_flags();
    options.converters.detect_soffice = [] { return QStringLiteral("/opt/soffice"); };
    // Returns a default result and writes no PDF, so any conversion that gets this far must fail.
    options.converters.libreoffice_run = [&runs](const QString&, const QStringList&,
                                                 const zorva_windows_external_process::LibreOfficeRunOptions&) {
      ++runs;
      return zorva_windows_external_process::ExternalProcessResultV0{};
    };
    // Noted outside the block, because the folder must be checked after the object that owns it is
    // gone.
    QString reuse_folder;
    {
      conversion_reuse::ConversionReuse reuse;
      reuse_folder = reuse.folder();
      const QString kept_pdf = source(QStringLiteral("kept.pdf"), facture_);
      ConversionResult made;
      made.detail = conversion_result::Written{.action = QStringLiteral("office_to_pdf")};
      made.format = QStringLiteral("docx");
      // A kept PDF is filed under the digest of the source bytes together with the extension used
      // to convert it; both must match for it to be found again.
      QVERIFY(reuse.keep(bridge::sha256_file_v0(docx), QStringLiteral(".docx"), kept_pdf, made));
      // Only the address is stored, so conversions with these options have to end inside this
      // block.
      options.reuse = &reuse;

      const ConversionResult filed = bridge::convert_file_to_pdf_v0(docx, client_ + QStringLiteral("/Contrat.pdf"), options);
      QVERIFY2(filed.ok(), qPrintable(filed.error().value_or(QString())));
      QCOMPARE(runs, 0);
      // The record reports the filing as usual; the action of the kept conversion,
      // "office_to_pdf", does not show through.
      QCOMPARE(filed.action(), QStringLiteral("convert_to_pdf"));
      QCOMPARE(filed.format, std::optional<QString>(QStringLiteral("docx")));
      QCOMPARE(test_support::read_file(filed.target_pdf_path), facture_);

      // The same bytes routed as another extension are converted as that extension.
      options.original_filename = QStringLiteral("note.txt");
      const ConversionResult as_text = bridge::convert_file_to_pdf_v0(docx, client_ + QStringLiteral("/note.pdf"), options);
      QVERIFY2(as_text.ok(), qPrintable(as_text.error().value_or(QString())));
      QCOMPARE(as_text.format, std::optional<QString>(QStringLiteral("txt")));
      QVERIFY(test_support::read_file(as_text.target_pdf_path) != facture_);

      // Another source is converted: here the stand-in run makes nothing.
      options.original_filename.clear();
      const ConversionResult other = bridge::convert_file_to_pdf_v0(
          source(QStringLiteral("Autre.docx"), "other bytes"), client_ + QStringLiteral("/Autre.pdf"), options);
      // One run in all: neither the reuse nor the text conversion called LibreOffice.
      QCOMPARE(runs, 1);
      QCOMPARE(other.ok(), false);
      // A failed conversion keeps the action of its converter, which tells it apart from a refusal
      // or a collision.
      QCOMPARE(other.action(), QStringLiteral("office_to_pdf"));
      QVERIFY(!QFileInfo::exists(client_ + QStringLiteral("/Autre.pdf")));
    }
    // The kept files disappear with the object that holds them.
    QVERIFY(!QFileInfo::exists(reuse_folder));
  }

  // A cached fingerprint may save reading a file that does not match, but a match is confirmed on
  // the file itself before it is returned.
  void cached_fingerprints_only_rule_files_out() {
    // The cache is shared by the whole process, so entries from earlier tests are dropped first.
    file_fingerprint_cache::clear();
    const QString wanted = documentary_of_bytes(facture_);
    const QString other = put(QStringLiteral("A/other.pdf"), autre_);
    // A stale cached value that claims a match is not believed: the file is read again.
    file_fingerprint_cache::store(other, file_fingerprint_cache::Kind::documentary_sha256, wanted);
    QVERIFY(!bridge::find_equivalent_pdf_in_client_scope_v0(wanted, client_));
    // The second reading also corrected the stale entry.
    QCOMPARE(file_fingerprint_cache::lookup(other, file_fingerprint_cache::Kind::documentary_sha256),
             std::optional<QString>(documentary_of_bytes(autre_)));
    // A file rewritten since it was cached is read again and found.
    test_support::write_file(other, facture_);
    {
      // Rewritten later than the cached value, whatever the file system's clock grain.
      QFile file(other);
      // ReadWrite opens the file without emptying it; QFile changes the time only on an open file.
      QVERIFY(file.open(QIODevice::ReadWrite));
      QVERIFY(file.setFileTime(QFileInfo(other).lastModified().addSecs(1), QFileDevice::FileModificationTime));
    }
    const auto found = bridge::find_equivalent_pdf_in_client_scope_v0(wanted, client_);
    QVERIFY(found);
    QCOMPARE(found->path, other);
    // Nothing stored here may reach the tests that follow.
    file_fingerprint_cache::clear();
  }

  // Six threads file different documents under one free name. Exactly one may succeed, the others
  // must see a collision, and the file must hold one whole source.
  void concurrent_writers_to_one_free_target() {
    const QString target = client_ + QStringLiteral("/concurrent.pdf");
    QStringList sources;
    // Each source ends in its own letter and length, from 1000 times "a" to 6000 times "f", so the
    // winner can be recognised and mixed content would show.
    for (int index = 0; index < 6; ++index)
      sources.append(source(QStringLiteral("c%1.pdf").arg(index), facture_ + QByteArray(1000 * (index + 1), char('a' + index))));
    // Sized before the threads start: each one writes only its own element, so neither a lock nor
    // a reallocation comes into play.
    std::vector<ConversionResult> results(sources.size());
    std::vector<std::thread> threads;
    // The index is captured by value, because the loop changes it while the threads run; the rest
    // is shared by reference and stays alive until the join.
    for (int index = 0; index < sources.size(); ++index)
      threads.emplace_back([&, index] {
        // No scope root is set, so the threads meet on the direct route, with the name of the
        // target alone to decide between them.
        bridge::ConvertOptions options;
        options.allow_real_target = true;
        results[index] = bridge::convert_file_to_pdf_v0(sources[index], target, options);
      });
    // The results may be read only once all the threads have ended.
    for (auto& thread : threads) thread.join();
    int written = -1;
    for (int index = 0; index < sources.size(); ++index) {
      if (results[index].ok()) {
        // A second success would find the index already set and fail here.
        QCOMPARE(written, -1);
        written = index;
      } else {
        QCOMPARE(results[index].collision_kind(), std::optional<QString>(QStringLiteral("target_name")));
        QCOMPARE(results[index].target_exists(), std::optional<bool>(true));
      }
    }
    QVERIFY(written >= 0);
    // The target holds all the bytes of the one writer that reported success.
    QCOMPARE(test_support::read_file(target), test_support::read_file(sources[written]));
  }
};

// QPdfWriter draws text with fonts, which need a GUI application.
QTEST_MAIN(RangingPdfBridgeTest)
#include "test_ranging_pdf_bridge.moc"

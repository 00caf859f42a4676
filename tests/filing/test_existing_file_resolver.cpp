// The existing client file resolver: exact copies, text equivalents, the walk of a client
// folder, the text normalisation, the clean-up of its temporary files, the bound on the
// conversions of candidates, and large or unreadable candidates.

#include "filing/zorva_existing_client_file_resolver.h"

#include "documents/file_fingerprint_cache.h"
#include "filing/existing_file_fingerprint_store.h"

#include "client_folder_files.h"
#include "output_capture.h"
#include "pdf_factory.h"
#include "test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <sys/stat.h>

namespace resolver = zorva_existing_client_file_resolver;
using conversion_result::ConversionResult;

namespace {

// Looks in QDir::tempPath(), which initTestCase points at the suite's own area, so an empty list
// after a search means that the search removed its work folders. The pattern has to follow the
// prefix the resolver gives those folders; with another prefix the emptiness checks would pass
// without testing anything.
QStringList resolver_temp_folders() {
  return QDir(QDir::tempPath()).entryList({QStringLiteral("zorva_exist_resolve_*")}, QDir::Dirs | QDir::Hidden);
}

// A conversion stand-in that counts its calls (from any thread), takes `delay_ms` each and makes
// nothing.
struct CountingConversion {
  // The test owns the counter. A plain pointer lets copies of this functor add to the same count,
  // and the atomic lets them do so from several threads. The counter has to outlive the options
  // that hold the functor.
  std::atomic<int>* calls;
  int delay_ms = 0;
  ConversionResult operator()(const QString& source, const QString& target, const ranging_pdf_bridge::ConvertOptions&) const {
    // Counted on entry, before the delay, so a conversion that has begun is included however long
    // it takes.
    ++*calls;
    if (delay_ms > 0) QThread::msleep(static_cast<unsigned long>(delay_ms));
    ConversionResult record;
    record.source_path = source;
    record.target_pdf_path = target;
    // The record is a refusal and nothing is written at `target`, so a caller gets neither a PDF
    // nor any text to compare.
    record.detail = conversion_result::Refused{.action = QStringLiteral("office_to_pdf"), .error = QStringLiteral("échec")};
    return record;
  }
};

// The relative path of the fixture file of that name.
QString expected_path_of(const QMap<QString, QByteArray>& files, const QString& name) {
  // QMap is walked in key order and the first file of that name wins, so the fixture's file names
  // have to differ between folders. A name that is not found gives an empty path.
  for (auto it = files.cbegin(); it != files.cend(); ++it) {
    if (QFileInfo(it.key()).fileName() == name) return it.key();
  }
  return {};
}

// A LibreOffice stand-in that places, for each candidate, the PDF made beforehand for its bytes,
// as LibreOffice would (the record names the program). Thread-safe: counts the conversions of
// each file name and how many run at once. With `hold_first`, the conversion of that file waits
// until the one of `release_by` has finished, so the later candidate's result comes first.
struct PremadeConversion {
  // Held through a shared_ptr because the functor is copied into the options: the test keeps its
  // own copy and reads the counts and sets the hold through the same state.
  struct Shared {
    QHash<QByteArray, QString> pdf_for_bytes;
    std::mutex mutex;
    std::condition_variable finished;
    QHash<QString, int> calls;
    QStringList done;
    // Conversions that have entered and not yet finished. One that is being held still counts, so
    // it also adds to `most_at_once`.
    int running = 0;
    int most_at_once = 0;
    QString hold_first;
    QString release_by;
    // Set when the held conversion waited its full 60 seconds without `release_by` finishing. A
    // test that sets up a hold has to check it, because the conversion then goes on and the
    // results may no longer come out of order.
    bool held_in_vain = false;
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();

  ConversionResult operator()(const QString& source, const QString& target, const ranging_pdf_bridge::ConvertOptions& options) const {
    // The calls are counted under the original file name handed over in the options, which is why
    // the tests look them up by names such as "premier.docx".
    const QString name = options.original_filename;
    {
      // The lock covers only the bookkeeping and ends with this block, so the copying below can
      // overlap between threads. While a conversion is held, wait_for gives the mutex up;
      // otherwise the others could neither enter nor report that they are done.
      std::unique_lock lock(shared->mutex);
      ++shared->calls[name];
      shared->most_at_once = std::max(shared->most_at_once, ++shared->running);
      if (name == shared->hold_first &&
          !shared->finished.wait_for(lock, std::chrono::seconds(60), [&] { return shared->done.contains(shared->release_by); }))
        shared->held_in_vain = true;
    }
    ConversionResult record;
    record.source_path = source;
    record.target_pdf_path = target;
    record.libreoffice_path = QStringLiteral("soffice");
    // Bytes with no PDF made for them give an empty path, the copy fails and the record is a
    // refusal. QFile::copy does not overwrite either, so a target that already exists is refused
    // as well.
    if (QFile::copy(shared->pdf_for_bytes.value(test_support::read_file(source)), target))
      record.detail = conversion_result::Written{.action = QStringLiteral("office_to_pdf")};
    else
      record.detail = conversion_result::Refused{.action = QStringLiteral("office_to_pdf")};
    // The name joins `done` under the same mutex that the waiting predicate reads it with, and
    // before the notification, so the held conversion cannot miss its release.
    std::lock_guard lock(shared->mutex);
    --shared->running;
    shared->done << name;
    shared->finished.notify_all();
    return record;
  }
};

// Candidates whose fingerprints are known beforehand: recorded in a store for their bytes, or
// made by the LibreOffice stand-in from a PDF of their text.
struct KnownCandidates {
  // Its state is shared with the copy placed in the options, so PDFs added here and calls counted
  // there are seen on both sides.
  PremadeConversion conversion;
  QTemporaryDir premade;
  QTemporaryDir cache;
  // Declared after `cache` because it is built from that folder's path; members are destroyed in
  // reverse order, so the store also goes before its folder is removed.
  existing_file_fingerprint_store::FingerprintStore store{cache.path()};
  // The same text is used to record the fingerprints and as the answer of `converter_version`, so
  // that entries recorded beforehand belong to the converter the search asks about.
  const QString version = QStringLiteral("LibreOffice 7.4.7.2 40(Build:2)");
  std::vector<existing_file_fingerprint_store::Fingerprint> to_store;

  // Only queues the entry, under the hex SHA-256 of the bytes; it reaches the store when options()
  // is called. The fingerprint is taken as given, so a test can record one that does not belong to
  // any real text.
  void stored(const QByteArray& bytes, const QString& fingerprint) {
    to_store.push_back({QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()), fingerprint});
  }
  bool converted(const QByteArray& bytes, const QString& text) {
    // The file is named after the number of PDFs known so far: 0.pdf, then 1.pdf. The bytes
    // therefore have to be new at each call: repeated bytes do not make the map grow, and the next
    // call would write over a PDF that is still in use.
    const QString pdf = premade.filePath(QStringLiteral("%1.pdf").arg(conversion.shared->pdf_for_bytes.size()));
    conversion.shared->pdf_for_bytes.insert(bytes, pdf);
    return pdf_factory::write_text_pdf(pdf, {text});
  }
  // The options of a search with them, once the store holds what it is to hold.
  resolver::ResolveOptions options() {
    // Writes the queued fingerprints in one go, and the queue is then emptied so that a second
    // call does not record them again.
    store.record(version, to_store);
    to_store.clear();
    resolver::ResolveOptions options;
    options.convert = conversion;
    // The options keep a pointer into this object, so it has to outlive them and must not be moved
    // while they are in use.
    options.fingerprint_store = &store;
    // The version is captured by value, so this callback does not depend on the object, unlike the
    // store pointer above.
    options.converter_version = [known_version = version] { return known_version; };
    return options;
  }
};

}  // namespace

class ExistingFileResolverTest : public QObject {
  Q_OBJECT

  client_folder_files::ClientFolderFiles files_;
  // The suite's own temporary area, so that the check for work folders left behind sees only
  // this run's searches, not those of another test run on the same machine.
  QTemporaryDir temporary_area_;
  // Set anew by init() before each test and each data row. Its parent folder plays the cabinet,
  // and skipped_searches relies on its last part being "Dupont".
  QString client_;

  // Every path below the client folder with its size and modification time.
  QStringList tree_listing() {
    // Taken before and after a search, two equal listings show that nothing was added, removed,
    // resized or rewritten. Times are in milliseconds, and the lines are sorted because
    // QDirIterator promises no order.
    QStringList listing;
    QDirIterator walk(client_, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
      const QFileInfo info(walk.next());
      listing.append(QStringLiteral("%1 %2 %3").arg(info.filePath()).arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch()));
    }
    listing.sort();
    return listing;
  }
  // Keeps the order in which the search returned the matches. Tests about listing order compare it
  // directly; the others sort it first.
  QStringList relative_paths(const resolver::ExistingFileResolveResult& result) {
    QStringList paths;
    for (const auto& match : result.matches) paths.append(match.relative_path);
    return paths;
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(temporary_area_.isValid());
    // Writable by the unprivileged run of the search as well, like the system's own.
    QVERIFY(::chmod(QFile::encodeName(temporary_area_.path()).constData(), 01777) == 0);
    // Has to come before any search, since QDir::tempPath() reads TMPDIR. Programs started by the
    // tests inherit it too, so their work folders would show up in the same area.
    qputenv("TMPDIR", QFile::encodeName(temporary_area_.path()));
    QCOMPARE(QDir::tempPath(), temporary_area_.path());
  }

  void init() {
    // The cache belongs to the process and would carry over from one test to the next: a candidate
    // already known would not be converted, and the counts of calls would come out too low.
    file_fingerprint_cache::clear();
    client_ = files_.new_client();
    QVERIFY(!client_.isEmpty());
  }

  void exact_copies_and_the_walk() {
    const QByteArray bytes("%PDF-1.4 facture 117");
    // The source lies outside the client folder, so it is not a candidate for itself.
    const QString source = files_.outside(QStringLiteral("piece.pdf"), bytes);
    files_.put(QStringLiteral("A/facture.pdf"), bytes);
    files_.put(QStringLiteral("B/copie.pdf"), bytes);
    files_.put(QStringLiteral("pdf/minuscule.pdf"), bytes);
    // Byte-for-byte copies in places the walk leaves out. "PDF/x.pdf" is absent from the result
    // while "pdf/minuscule.pdf" is found, so that folder name is matched with its letter case.
    for (const char* never : {"PDF/x.pdf", "ORIG/x.pdf", "mail_source/x.pdf", ".git/x.pdf", "__MACOSX/x.pdf", ".cache/x.pdf",
                              "A/.cache.pdf"})
      files_.put(QString::fromLatin1(never), bytes);
    files_.put(QStringLiteral("A/other.pdf"), "%PDF-1.4 facture 118");  // same size, other bytes
    // Four links: to a file outside, to a file already listed, to the client folder itself and to
    // nothing. None may add a match. Following the third would lead the walk back to its start
    // again and again, and following the second would report A/facture.pdf twice.
    QVERIFY(QFile::link(files_.outside(QStringLiteral("dehors.pdf"), bytes), client_ + QStringLiteral("/lien_dehors.pdf")));
    QVERIFY(QFile::link(client_ + QStringLiteral("/A/facture.pdf"), client_ + QStringLiteral("/lien_dedans.pdf")));
    QVERIFY(QFile::link(client_, client_ + QStringLiteral("/B/boucle")));
    QVERIFY(QFile::link(client_ + QStringLiteral("/absent"), client_ + QStringLiteral("/casse.pdf")));

    const auto result = resolver::resolve_existing_in_client_folder(source, client_);
    QVERIFY(result.skipped_reason.isEmpty());
    QStringList found = relative_paths(result);
    found.sort();
    QCOMPARE(found, (QStringList{"A/facture.pdf", "B/copie.pdf", "pdf/minuscule.pdf"}));
    // With three copies there is no single answer, so unique_match() is empty although the search
    // succeeded; callers have to tell this apart from finding nothing.
    QVERIFY(result.is_ambiguous());
    QVERIFY(!result.unique_match());
    for (const auto& match : result.matches) {
      QCOMPARE(match.kind, resolver::ExistingMatchKind::exact_binary);
      QCOMPARE(match.sha256, result.source_sha256);
      QCOMPARE(match.size_bytes, qint64(bytes.size()));
      QCOMPARE(match.absolute_path, client_ + QLatin1Char('/') + match.relative_path);
    }
    QCOMPARE(resolver::kind_text(resolver::ExistingMatchKind::exact_binary), QStringLiteral("exact_binary"));
    QVERIFY(resolver_temp_folders().isEmpty());

    // The candidates are real paths, also when the client folder is named through a link.
    const QString named_through_link = files_.work().filePath(QStringLiteral("lien_client"));
    QVERIFY(QFile::link(client_, named_through_link));
    const QStringList candidates = resolver::enumerate_client_files(named_through_link);
    // Both ways of naming the folder give the same paths. If the link's name stayed in the
    // candidates, the later comparisons with the real client path would fail.
    QCOMPARE(candidates, resolver::enumerate_client_files(client_));
    QVERIFY(candidates.contains(client_ + QStringLiteral("/A/facture.pdf")));
    for (const QString& candidate : candidates) QCOMPARE(candidate, QFileInfo(candidate).canonicalFilePath());
  }

  void walk_stops_at_the_limit() {
    // One file more than the default limit, so the listing has to stop at 5000 instead of
    // returning all 5001. The explicit limit of 3 shows that the caller's value takes the
    // default's place.
    for (int index = 0; index < 5001; ++index) {
      QFile file(client_ + QStringLiteral("/f%1.txt").arg(index));
      QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QCOMPARE(resolver::enumerate_client_files(client_).size(), 5000);
    QCOMPARE(resolver::enumerate_client_files(client_, 3).size(), 3);
  }

  void skipped_searches_data() {
    QTest::addColumn<QString>("source");  // "" for a missing one
    QTest::addColumn<QString>("client");  // relative to the cabinet
    QTest::addColumn<QString>("reason");
    QTest::newRow("source missing") << "" << "Dupont" << "source_missing";
    QTest::newRow("client missing") << "a.txt" << "Martin" << "client_root_missing";
    // An existing path that is not a folder gives the same reason as a missing one. The test
    // creates this file for every row.
    QTest::newRow("client is a file") << "a.txt" << "Dupont/file" << "client_root_missing";
  }
  void skipped_searches() {
    QFETCH(QString, source);
    QFETCH(QString, client);
    QFETCH(QString, reason);
    files_.put(QStringLiteral("file"), "x");
    // The empty name stands for a path that is not created, so the search meets a source that does
    // not exist, not an empty path.
    const QString source_path = source.isEmpty() ? files_.work().filePath(QStringLiteral("none")) : files_.outside(source, "x");
    const auto result = resolver::resolve_existing_in_client_folder(source_path, QFileInfo(client_).path() + QLatin1Char('/') + client);
    QCOMPARE(result.skipped_reason, reason);
    QVERIFY(!result.has_matches());
  }

  void client_roots_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    // Blanks around the name are trimmed before it is joined to the cabinet. The rows after it are
    // names that would lead to the cabinet itself, above it or deeper than one level; these give
    // an empty root.
    QTest::newRow("plain") << " Dupont " << "/cabinet/Dupont";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("dot") << "." << "";
    QTest::newRow("dot-dot") << ".." << "";
    QTest::newRow("separator") << "a/b" << "";
  }
  void client_roots() {
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(resolver::client_root_from_cabinet(QStringLiteral("/cabinet"), name), expected);
    // Without a cabinet there is no root for any of the names, not even for a valid one, so no
    // path relative to the working folder can come out.
    QCOMPARE(resolver::client_root_from_cabinet(QString(), name), QString());
  }

  void containment_resolves_links() {
    const QString inside = files_.put(QStringLiteral("A/x.pdf"), "x");
    // A path with ".." is accepted when it ends up inside; the one below leaves the folder and is
    // refused. The decision is taken on the resolved path, not on the presence of "..".
    QCOMPARE(resolver::resolve_under_client_root(client_ + QStringLiteral("/A/../A/x.pdf"), client_), inside);
    QVERIFY(!resolver::resolve_under_client_root(client_ + QStringLiteral("/../x"), client_));
    const QString out = files_.outside(QStringLiteral("o.pdf"), "o");
    QVERIFY(QFile::link(out, client_ + QStringLiteral("/o.pdf")));
    // The link lies inside the client folder but its target does not, and it is the target that
    // counts.
    QVERIFY(!resolver::resolve_under_client_root(client_ + QStringLiteral("/o.pdf"), client_));
    // A sibling whose path starts with the same characters, such as "Dupont2" beside "Dupont". A
    // bare prefix comparison without the separator would take it for a path inside.
    QVERIFY(!resolver::resolve_under_client_root(client_ + QStringLiteral("2"), client_));
    QCOMPARE(resolver::relative_path_under_client(inside, client_), QStringLiteral("A/x.pdf"));
  }

  void normalisation_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("same");
    QTest::newRow("line endings") << "Acte\r\nde vente\rfin" << "Acte\nde vente\nfin" << true;
    // Both the no-break space and the narrow no-break space become plain blanks, so an amount
    // typeset with them equals the same amount typed by hand.
    QTest::newRow("no-break spaces") << QStringLiteral("12\u00A0000\u202F€") << "12 000 €" << true;
    QTest::newRow("blank lines") << "a\n\n\n\n\nb" << "a\n\nb" << true;
    QTest::newRow("tabs and blank runs") << "a\t \tb  " << "a b" << true;
    QTest::newRow("letter case") << "ACTE De Vente" << "acte de vente" << true;
    QTest::newRow("compatibility forms") << QStringLiteral("ﬁn") << "fin" << true;
    // Letter case is folded but accents are kept: "signé" and "signe" stay different texts.
    QTest::newRow("accent") << "acte signé" << "acte signe" << false;
    QTest::newRow("one blank line is kept") << "a\n\nb" << "a\nb" << false;
    // Runs are collapsed before the lines are trimmed: lines of blanks leave their line breaks.
    QTest::newRow("lines of blanks are not a run") << "a\n \n \nb" << "a\n\nb" << false;
    // Here the blanks lie outside the run of breaks, so the three breaks stand together and shrink
    // to two, and trimming the lines then gives "a\n\nb". In the row before, the blanks separate
    // the breaks and no run is seen.
    QTest::newRow("blank runs beside breaks") << "a \t\n\n\n\t b" << "a\n\nb" << true;
    // Line endings have to be unified before runs are counted: four "\r\n" become four "\n", which
    // then shrink to two.
    QTest::newRow("Windows blank lines") << "a\r\n\r\n\r\n\r\nb" << "a\n\nb" << true;
  }
  void normalisation() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, same);
    // Compares the two fingerprints with each other, so the rows state which texts count as equal
    // without fixing the form of the fingerprint.
    QCOMPARE(resolver::document_text_fingerprint(first) == resolver::document_text_fingerprint(second), same);
    QVERIFY(!resolver::document_text_fingerprint(first).isEmpty());
    // Text made only of blanks gives an empty fingerprint, which means "no text" and must not be
    // compared as if it were one; otherwise all blank documents would be equivalent.
    QVERIFY(resolver::document_text_fingerprint(QStringLiteral(" \n\t ")).isEmpty());
  }

  void text_equivalents_without_conversion() {
    const QString source = files_.outside(QStringLiteral("note.txt"), "Facture 2024-117\r\nTotal 300");
    QVERIFY(QDir().mkpath(client_ + QStringLiteral("/A")));
    QVERIFY(pdf_factory::write_text_pdf(client_ + QStringLiteral("/A/facture.pdf"), {QStringLiteral("Facture 2024-117\nTotal 300")}));
    // The same words, but only as a picture: without a text layer there is nothing to compare, so
    // this file is absent from the result. The empty PDF and the damaged one below are passed over
    // too, without ending the search.
    QVERIFY(pdf_factory::write_scanned_pdf(client_ + QStringLiteral("/A/scan.pdf"), {QStringLiteral("Facture 2024-117\nTotal 300")}));
    files_.put(QStringLiteral("A/copie.txt"), "facture 2024-117\ntotal 300\n");
    files_.put(QStringLiteral("A/vide.pdf"), QByteArray());
    files_.put(QStringLiteral("A/bruit.pdf"), "%PDF-\x01\x02 random");
    const auto before = QDir(client_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    const auto result = resolver::resolve_existing_in_client_folder(source, client_);
    QStringList found = relative_paths(result);
    found.sort();
    QCOMPARE(found, (QStringList{"A/copie.txt", "A/facture.pdf"}));
    for (const auto& match : result.matches) {
      QCOMPARE(match.kind, resolver::ExistingMatchKind::document_equivalent);
      // An equivalent was matched by its text and not by its bytes, so the match carries no hash
      // that could be mistaken for the source's.
      QVERIFY(match.sha256.isEmpty());
      QVERIFY(match.size_bytes > 0);
    }
    // With the fourth argument false, the text equivalents found above are no longer returned. No
    // candidate holds the source's exact bytes, so nothing remains, whatever the variable's name
    // suggests.
    const auto exact_off = resolver::resolve_existing_in_client_folder(source, client_, {}, false);
    QVERIFY(!exact_off.has_matches());
    QCOMPARE(QDir(client_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
  }

  // The text fingerprints of PDFs written by Qt, by Ghostscript and by hand, pinned: a change of
  // the text extraction must not change which documents are found equivalent.
  void pdf_text_fingerprints_data() {
    QTest::addColumn<QString>("producer");
    QTest::addColumn<QStringList>("pages");
    QTest::addColumn<QString>("fingerprint");
    const QStringList invoice{QStringLiteral("Facture 2024-117\nTotal 300")};
    const QStringList lease{QStringLiteral("Bail commercial — été 2026\nLoyer : 1 250,00 €\tcharges comprises"),
                            QStringLiteral("Article 2 : durée\n\n\n\nNeuf années entières et consécutives."),
                            QStringLiteral("Fait à Paris, le 12 mars")};
    QTest::newRow("Qt, one page") << "qt" << invoice << QStringLiteral("5d0eedfc474cd75707220ea50d2e066d3ff40b3a6ffd595ec079296ab4b43f5b");
    QTest::newRow("Qt, three pages, accents and tabs") << "qt" << lease << QStringLiteral("1d2efd29d6772596dba2e73b4f097615368e30d12b0d7c3082e3f01739b08ff4");
    QTest::newRow("Ghostscript, two pages") << "gs" << QStringList{QStringLiteral("Premier acte"), QStringLiteral("Second acte")}
                                            << QStringLiteral("ad2413eb5881ce02b73296e6fca075d69ec3b5a5b1e2a9dfbb6f47bdc57504ad");
    // The page list is empty because this factory writes its own text. A tree 100 levels deep
    // still has to be read: depth alone is no reason to give a PDF up.
    QTest::newRow("by hand, 100 levels of page tree") << "tree" << QStringList() << QStringLiteral("4316d4f312af4c4d9826ad4d3e5d047e42b01215be8edbfbb51d92ea913678fa");
    QTest::newRow("scan without text") << "scan" << invoice << QString();
  }
  void pdf_text_fingerprints() {
    QFETCH(QString, producer);
    QFETCH(QStringList, pages);
    QFETCH(QString, fingerprint);
    // Creates an empty file only to obtain the path; the factory chosen by `producer` then writes
    // the PDF there.
    const QString pdf = files_.outside(QStringLiteral("empreinte.pdf"), {});
    if (producer == QLatin1String("qt")) QVERIFY(pdf_factory::write_text_pdf(pdf, pages));
    if (producer == QLatin1String("gs")) QVERIFY(pdf_factory::write_ghostscript_pdf(pdf, pages));
    if (producer == QLatin1String("tree")) QVERIFY(pdf_factory::deep_page_tree_pdf(pdf, 100));
    if (producer == QLatin1String("scan")) QVERIFY(pdf_factory::write_scanned_pdf(pdf, pages));
    QStringList tracked;
    QCOMPARE(resolver::extract_document_fingerprint(pdf, {}, tracked), fingerprint);
  }

  // Qt PDF would spin for ever on a looping page tree: such a candidate is passed over, and such
  // a received file has no text fingerprint (the filing then copies it as it is).
  void looping_page_trees_are_passed_over() {
    QVERIFY(pdf_factory::looping_page_tree_pdf(client_ + QStringLiteral("/boucle.pdf")));
    // The counterpart of the looping tree: very deep but finite. Its text is the source's, so the
    // search has to return it and only it, which shows that the loop is recognised without
    // refusing deep trees.
    QVERIFY(pdf_factory::deep_page_tree_pdf(client_ + QStringLiteral("/profond.pdf"), 100));
    const QString source = files_.outside(QStringLiteral("recu.pdf"), {});
    QVERIFY(pdf_factory::write_text_pdf(source, {pdf_factory::PAGE_TREE_TEXT}));
    const auto result = resolver::resolve_existing_in_client_folder(source, client_);
    QCOMPARE(relative_paths(result), QStringList{QStringLiteral("profond.pdf")});
    QCOMPARE(result.matches.front().kind, resolver::ExistingMatchKind::document_equivalent);

    const QString looping = files_.outside(QStringLiteral("boucle_recue.pdf"), {});
    QVERIFY(pdf_factory::looping_page_tree_pdf(looping, 50));  // not the bytes of the one filed
    QStringList tracked;
    QCOMPARE(resolver::extract_document_fingerprint(looping, {}, tracked), QString());
    // Neither this source nor the looping candidate has a text fingerprint, and two empty
    // fingerprints must not count as equal.
    QVERIFY(!resolver::resolve_existing_in_client_folder(looping, client_).has_matches());
  }

  void failing_conversions_leave_no_temporary_folder() {
    files_.put(QStringLiteral("acte.docx"), "candidate");
    std::atomic<int> calls = 0;
    resolver::ResolveOptions options;
    options.convert = CountingConversion{&calls};
    const auto result = resolver::resolve_existing_in_client_folder(files_.outside(QStringLiteral("s.docx"), "source"), client_, {}, true, options);
    QVERIFY(!result.has_matches());
    QCOMPARE(calls.load(), 1);  // the source's own conversion failed: no text, no candidate converted
    // The result still lists the folders that were made, although they are already gone from the
    // disk; the list is a record and not something left to clean up.
    QVERIFY(!result.temps_created.isEmpty());
    QVERIFY(resolver_temp_folders().isEmpty());

    // Alone, the fingerprint hands its temporary folder to the caller.
    QStringList tracked;
    QVERIFY(resolver::extract_document_fingerprint(client_ + QStringLiteral("/acte.docx"), {}, tracked, options).isEmpty());
    QCOMPARE(tracked.size(), 1);
    QVERIFY(QDir(tracked.first()).removeRecursively());
    const QString note = files_.put(QStringLiteral("note.bin"), "Total 300");
    // The original name decides how the file is read, not the path: note.bin is taken as plain
    // text because of "note.TXT", whatever the letter case of the extension. Plain text needs no
    // work folder, so `tracked` stays at one entry.
    QCOMPARE(resolver::extract_document_fingerprint(note, QStringLiteral("note.TXT"), tracked, options),
             resolver::document_text_fingerprint(QStringLiteral("total 300")));
    QCOMPARE(tracked.size(), 1);

    // A converter that throws while reading the source counts as a failed conversion: the search
    // returns without matches and the exception does not reach the caller.
    options.convert = [](const QString&, const QString&, const ranging_pdf_bridge::ConvertOptions&) -> ConversionResult {
      throw std::runtime_error("conversion interrompue");
    };
    const auto thrown = resolver::resolve_existing_in_client_folder(files_.outside(QStringLiteral("t.docx"), "source"), client_, {}, true, options);
    QVERIFY(!thrown.has_matches());
    QVERIFY(resolver_temp_folders().isEmpty());

    // A failure met while the candidates are looked up, on whichever thread, reaches the caller.
    options.converter_version = []() -> QString { throw std::runtime_error("version illisible"); };
    // The source is a text file here, so its fingerprint is available without conversion and the
    // search goes on to the candidate acte.docx, where the version is asked for. The work folders
    // have to be gone after this exit as well.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, resolver::resolve_existing_in_client_folder(
                                                     files_.outside(QStringLiteral("u.txt"), "source"), client_, {}, true, options));
    QVERIFY(resolver_temp_folders().isEmpty());
  }

  void candidate_conversions_are_bounded() {
    // Used in turn, so the 35 files hold seven of each kind and the bound is shown to apply to all
    // of them together, not to each kind.
    const QStringList extensions{".docx", ".odt", ".rtf", ".csv", ".doc"};
    for (int index = 0; index < 35; ++index)
      files_.put(QStringLiteral("pieces/p%1%2").arg(index).arg(extensions[index % 5]), QByteArray("candidate ") + QByteArray::number(index));
    const QString source = files_.outside(QStringLiteral("note.txt"), "Texte de la source");
    std::atomic<int> calls = 0;
    resolver::ResolveOptions options;
    options.convert = CountingConversion{&calls};

    test_support::OutputCapture capture;
    resolver::resolve_existing_in_client_folder(source, client_, {}, true, options);
    const QStringList events = test_support::lines_starting_with(capture.finish(), "[FILING]");
    // 30 of the 35 candidates are converted by default and the other 5 are reported in a single
    // event, not one event per file.
    QCOMPARE(calls.load(), 30);
    QCOMPARE(events.size(), 1);
    QVERIFY2(events.first().contains(QStringLiteral("action=existing_file_conversions_capped")), qPrintable(events.first()));
    QVERIFY2(events.first().contains(QStringLiteral("skipped=5")), qPrintable(events.first()));

    calls = 0;
    resolver::resolve_existing_in_client_folder(source, client_, {}, true, options);
    // The 30 candidates already tried are answered from the cache, although their conversions
    // failed, so this search spends its allowance on the 5 left over. Repeated searches thus get
    // through a large folder bit by bit.
    QCOMPARE(calls.load(), 5);
    {
      // Rewritten later than the cached conversion, whatever the file system's clock grain.
      const QString rewritten = files_.put(QStringLiteral("pieces/p0.docx"), "rewritten candidate");
      QFile file(rewritten);
      QVERIFY(file.open(QIODevice::ReadWrite));
      // Moves the modification time a full second on, so that the cached result for p0.docx no
      // longer applies. It alone is then converted again.
      QVERIFY(file.setFileTime(QFileInfo(rewritten).lastModified().addSecs(1), QFileDevice::FileModificationTime));
    }
    calls = 0;
    resolver::resolve_existing_in_client_folder(source, client_, {}, true, options);
    QCOMPARE(calls.load(), 1);
  }

  void conversion_time_is_bounded() {
    for (int index = 0; index < 6; ++index) files_.put(QStringLiteral("p%1.docx").arg(index), QByteArray::number(index));
    std::atomic<int> calls = 0;
    resolver::ResolveOptions options;
    options.convert = CountingConversion{&calls, 400};
    // At 400 ms each, the conversions start at about 0, 0.4 and 0.8 seconds. The third begins
    // within the limit and is allowed to finish at about 1.2; the fourth is not begun, which gives
    // three calls.
    options.max_conversion_seconds = 1.0;
    // One at a time, because with several side by side more than three could begin within the
    // first second.
    options.parallel_conversions = 1;
    test_support::OutputCapture capture;
    resolver::resolve_existing_in_client_folder(files_.outside(QStringLiteral("n.txt"), "source"), client_, {}, true, options);
    capture.finish();
    QCOMPARE(calls.load(), 3);

    // The source's own conversion is not bounded.
    file_fingerprint_cache::clear();
    calls = 0;
    options.convert = CountingConversion{&calls};
    // With no time left for candidates, the one call counted is the source's own.
    options.max_conversion_seconds = 0;
    resolver::resolve_existing_in_client_folder(files_.outside(QStringLiteral("s.docx"), "source"), client_, {}, true, options);
    QCOMPARE(calls.load(), 1);
  }

  // A 20 MB text file reads as its first 2,000,000 characters: a source holding just those is
  // its equivalent, and a file differing only beyond the cap reads the same.
  void a_large_text_file_is_read_up_to_the_cap() {
    // Built from "acte ", five ASCII bytes, so bytes and characters are the same in number and the
    // cap falls between two words.
    QByteArray big;
    big.reserve(20 * 1024 * 1024);
    while (big.size() < 20 * 1024 * 1024) big += "acte ";
    const QString large = files_.put(QStringLiteral("A/gros.txt"), big);
    // Differs within the cap: 1,999,995 characters of the common text followed by "fin". It has to
    // stay out of the matches, which shows that the text is compared right up to its end.
    files_.put(QStringLiteral("A/autre.txt"), big.left(resolver::MAX_TEXT_CHARS - 5) + "fin");
    QCOMPARE(resolver::extract_plain_text_file(large).size(), resolver::MAX_TEXT_CHARS);
    // The same first 2,000,000 characters with another ending. The bytes differ from those of
    // gros.txt, so the match can only come from the text.
    const QString source = files_.outside(QStringLiteral("debut.txt"), big.left(resolver::MAX_TEXT_CHARS) + "tout autre suite");
    const auto result = resolver::resolve_existing_in_client_folder(source, client_);
    QCOMPARE(relative_paths(result), QStringList{QStringLiteral("A/gros.txt")});
    QCOMPARE(result.matches.front().kind, resolver::ExistingMatchKind::document_equivalent);
  }

  // Run as an unprivileged user, candidates it cannot read are passed over: no exact match through
  // an unreadable copy, no text from an unreadable file or folder, the readable equivalent found,
  // and nothing in the client folder changes.
  void unreadable_candidates_are_passed_over() {
    const QByteArray text("Facture 2024-117\nTotal 300");
    const QString source = files_.outside(QStringLiteral("note.txt"), text);
    files_.put(QStringLiteral("A/copie.txt"), text);
    files_.put(QStringLiteral("B/equivalente.txt"), "FACTURE 2024-117\r\ntotal 300\n");
    QVERIFY(QDir().mkpath(client_ + QStringLiteral("/C")));
    QVERIFY(pdf_factory::write_text_pdf(client_ + QStringLiteral("/C/illisible.pdf"), {QString::fromUtf8(text)}));
    files_.put(QStringLiteral("D/fermé/copie.txt"), text);
    for (const char* unreadable : {"A/copie.txt", "C/illisible.pdf"})
      QVERIFY(QFile::setPermissions(client_ + QLatin1Char('/') + QLatin1String(unreadable), QFileDevice::WriteOwner));
    // Qt's permission values are hexadecimal digits for owner, user, group and others: 0x7700
    // leaves the folder to its owner alone, while 0x7755 below lets others list and enter the work
    // folder, which the other user needs to reach the rest.
    QVERIFY(QFile::setPermissions(client_ + QStringLiteral("/D/fermé"), QFileDevice::Permissions(0x7700)));
    QVERIFY(QFile::setPermissions(files_.work().path(), QFileDevice::Permissions(0x7755)));
    // Taken after the permissions are set, so the comparison at the end covers only what the
    // search itself did.
    const QStringList before = tree_listing();

    QByteArray output;
    // Runs in a separate program, so this process keeps its own rights for the checks that follow.
    // Switching to user 65534 needs privileges, so the suite has to be run with them for this test
    // to succeed.
    const int code = test_support::run_program(
        QStringLiteral("setpriv"),
        {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
         test_support::helper_program(QStringLiteral("helper_existing_file_resolve")), source, client_},
        &output);
    QCOMPARE(code, 0);
    // The helper prints one line per match, kind and path. The unreadable exact copy is missing
    // although its bytes are the source's, and only the readable equivalent is reported.
    QCOMPARE(QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             QStringList{QStringLiteral("document_equivalent B/equivalente.txt")});
    QCOMPARE(tree_listing(), before);
    QVERIFY(resolver_temp_folders().isEmpty());
  }

  // Two candidates hold the source's text and a third holds the bytes of one of them. Converted
  // one at a time or four at once, with the later candidate finishing first, the search gives the
  // same matches in listing order; the same bytes are converted once; a new process's search
  // then answers from the store without any conversion.
  void side_by_side_conversions_decide_as_a_sequential_search() {
    PremadeConversion conversion;
    // premier and copie hold the same bytes; second holds other bytes whose PDF has the same text.
    // So three files should match, while six files need only five conversions.
    const QMap<QString, QByteArray> files{{"a/premier.docx", "meme acte, premier"}, {"b/autre.odt", "autre"},
                                          {"c/second.docx", "meme acte, second"},  {"d/tableau.xlsx", "tableau"},
                                          {"e/copie.docx", "meme acte, premier"},  {"f/note.rtf", "note"}};
    QTemporaryDir premade;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
      files_.put(it.key(), it.value());
      const QString pdf = premade.filePath(QFileInfo(it.key()).completeBaseName() + QStringLiteral(".pdf"));
      const bool same = it.value().startsWith("meme acte");
      QVERIFY(pdf_factory::write_text_pdf(pdf, {same ? QStringLiteral("Le même acte") : QString::fromUtf8(it.value())}));
      // The second insertion for the bytes of "premier" replaces the first; both PDFs hold the
      // same text, so the outcome does not depend on which one stays.
      conversion.shared->pdf_for_bytes.insert(it.value(), pdf);
    }
    const QString source = files_.outside(QStringLiteral("acte.txt"), "le MÊME acte");
    QStringList expected;
    QStringList comparable;
    // The expected order is taken from the listing itself, so the test does not assume how the
    // folder is sorted.
    for (const QString& candidate : resolver::enumerate_client_files(client_)) {
      comparable << QFileInfo(candidate).fileName();
      if (!candidate.endsWith(QStringLiteral("autre.odt")) && !candidate.endsWith(QStringLiteral("tableau.xlsx")) &&
          !candidate.endsWith(QStringLiteral("note.rtf")))
        expected << resolver::relative_path_under_client(candidate, client_);
    }
    QTemporaryDir cache;
    existing_file_fingerprint_store::FingerprintStore store(cache.path());
    resolver::ResolveOptions options;
    options.convert = conversion;
    options.fingerprint_store = &store;
    options.converter_version = [] { return QStringLiteral("LibreOffice 7.4.7.2 40(Build:2)"); };

    options.parallel_conversions = 1;
    // The first search runs without the store; otherwise its fingerprints would answer the second
    // one and no conversion would run side by side.
    options.fingerprint_store = nullptr;
    const QStringList sequential = relative_paths(resolver::resolve_existing_in_client_folder(source, client_, {}, true, options));
    QCOMPARE(sequential, expected);
    QCOMPARE(conversion.shared->most_at_once, 1);

    // Everything the sequential search left behind is dropped: the process cache, so that
    // conversions happen again, and the counters, so that the figures below belong to the second
    // search alone.
    file_fingerprint_cache::clear();
    conversion.shared->calls.clear();
    conversion.shared->done.clear();
    conversion.shared->most_at_once = 0;
    // The first conversion waits for the last one: the results come back out of order.
    QStringList jobs;
    QSet<QByteArray> seen;
    for (const QString& name : comparable) {
      const QByteArray bytes = test_support::read_file(client_ + QLatin1Char('/') + expected_path_of(files, name));
      // Only the first name in the listing for given bytes is a job, because a later copy is not
      // converted on its own. Were a copy chosen as `release_by`, the hold would wait for a
      // conversion that does not come.
      if (!seen.contains(bytes)) jobs << name;
      seen.insert(bytes);
    }
    conversion.shared->hold_first = jobs.first();
    // The last job can finish only while the first is held, so at least two have to run at once;
    // with a single thread the hold would end in vain after a minute.
    conversion.shared->release_by = jobs.last();
    options.parallel_conversions = 4;
    options.fingerprint_store = &store;
    const auto side_by_side = resolver::resolve_existing_in_client_folder(source, client_, {}, true, options);
    QCOMPARE(relative_paths(side_by_side), expected);
    QVERIFY(!conversion.shared->held_in_vain);
    QVERIFY(conversion.shared->most_at_once >= 2 && conversion.shared->most_at_once <= 4);
    // Either name may have been converted, but just one of them: the second file with those bytes
    // takes over the result.
    QCOMPARE(conversion.shared->calls.value(QStringLiteral("premier.docx")) + conversion.shared->calls.value(QStringLiteral("copie.docx")), 1);
    QCOMPARE(conversion.shared->calls.size(), 5);
    for (const auto& match : side_by_side.matches) QCOMPARE(match.kind, resolver::ExistingMatchKind::document_equivalent);
    QVERIFY(resolver_temp_folders().isEmpty());

    file_fingerprint_cache::clear();
    conversion.shared->calls.clear();
    // A new store object on the same folder, together with the emptied cache, plays a freshly
    // started process: what it knows can only have come from the disk.
    existing_file_fingerprint_store::FingerprintStore next_start(cache.path());
    options.fingerprint_store = &next_start;
    QCOMPARE(relative_paths(resolver::resolve_existing_in_client_folder(source, client_, {}, true, options)), expected);
    QVERIFY(conversion.shared->calls.isEmpty());
  }

  // Forty candidates, each known another way: the store answers for half of them, the others are
  // converted; the matches are those holding the source's text, in listing order, whichever
  // thread looked each one up. A second search in the same process answers from its cache.
  void many_candidates_known_in_several_ways() {
    KnownCandidates known;
    const QString wanted = resolver::document_text_fingerprint(QStringLiteral("le même acte"));
    QSet<QString> holding_the_text;
    // Two independent splits: multiples of 3 hold the wanted text, 14 of the 40, and even numbers
    // are in the store, 20 of them. Matches thus come from both ways of knowing a candidate; 0 is
    // stored, for example, and 3 is converted.
    for (int index = 0; index < 40; ++index) {
      const QByteArray bytes = "candidat " + QByteArray::number(index);
      const QString name = QStringLiteral("p%1.docx").arg(index, 2, 10, QLatin1Char('0'));
      files_.put(QStringLiteral("pieces/") + name, bytes);
      const bool same = index % 3 == 0;
      if (same) holding_the_text.insert(name);
      if (index % 2 == 0)
        known.stored(bytes, same ? wanted : resolver::document_text_fingerprint(QString::fromUtf8(bytes)));
      else
        QVERIFY(known.converted(bytes, same ? QStringLiteral("Le même acte") : QString::fromUtf8(bytes)));
    }
    QStringList expected;
    for (const QString& candidate : resolver::enumerate_client_files(client_)) {
      if (holding_the_text.contains(QFileInfo(candidate).fileName()))
        expected << resolver::relative_path_under_client(candidate, client_);
    }
    QCOMPARE(expected.size(), 14);
    const resolver::ResolveOptions options = known.options();
    const QString source = files_.outside(QStringLiteral("acte.txt"), "Le MÊME acte");
    QCOMPARE(relative_paths(resolver::resolve_existing_in_client_folder(source, client_, {}, true, options)), expected);
    // A reference to the live table, not a copy: after the clear() below it shows only the calls
    // of the second search.
    const auto& calls = known.conversion.shared->calls;
    QCOMPARE(calls.size(), 20);
    for (auto it = calls.cbegin(); it != calls.cend(); ++it) {
      QCOMPARE(it.value(), 1);
      // The third character of a name such as "p07.docx" is the units digit. Only odd numbers may
      // appear, since the even ones were in the store.
      QVERIFY2(it.key().at(2).digitValue() % 2 == 1, qPrintable(it.key()));
    }
    known.conversion.shared->calls.clear();
    QCOMPARE(relative_paths(resolver::resolve_existing_in_client_folder(source, client_, {}, true, options)), expected);
    QVERIFY(calls.isEmpty());
  }

  // Without a candidate whose text can be compared, the source's text is not read: a Word source
  // is not converted, and nothing is found.
  void no_comparable_candidate_no_source_text() {
    files_.put(QStringLiteral("photos/scan.jpg"), "image");
    files_.put(QStringLiteral("archives/dossier.zip"), "archive");
    std::atomic<int> calls = 0;
    resolver::ResolveOptions options;
    options.convert = CountingConversion{&calls};
    const auto result = resolver::resolve_existing_in_client_folder(files_.outside(QStringLiteral("s.docx"), "source"), client_,
                                                                    {}, true, options);
    QVERIFY(!result.has_matches());
    // Finding nothing to compare is not a skipped search: the reason stays empty and the source's
    // hash is still computed.
    QVERIFY(result.skipped_reason.isEmpty());
    QVERIFY(!result.source_sha256.isEmpty());
    QCOMPARE(calls.load(), 0);
    QVERIFY(result.temps_created.isEmpty());

    // One comparable candidate is enough to make the source's text needed, and with it the
    // source's conversion.
    files_.put(QStringLiteral("notes/note.docx"), "candidate");
    QVERIFY(!resolver::resolve_existing_in_client_folder(files_.outside(QStringLiteral("t.docx"), "source"), client_, {}, true,
                                                         options)
                 .has_matches());
    QCOMPARE(calls.load(), 1);  // the source's conversion, which fails: no candidate converted
  }

  // A PDF's text fingerprint is kept for its bytes: a new process finds the same equivalent
  // without a new entry, and a PDF whose bytes changed is read again.
  void pdf_texts_are_kept_for_their_bytes() {
    const QString pdf = client_ + QStringLiteral("/A/facture.pdf");
    QVERIFY(QDir().mkpath(client_ + QStringLiteral("/A")));
    QVERIFY(pdf_factory::write_text_pdf(pdf, {QStringLiteral("Facture 2024-117")}));
    const QString source = files_.outside(QStringLiteral("note.txt"), "facture 2024-117");
    QTemporaryDir cache;
    resolver::ResolveOptions options;
    // The figure is the number of store entries expected after each round: the first reads the
    // PDF, the second finds it in the store, and the third, with a page added, records a second
    // entry and no longer matches.
    for (const int expected_entries : {1, 1, 2}) {
      if (expected_entries == 2) QVERIFY(pdf_factory::write_text_pdf(pdf, {QStringLiteral("Facture 2024-117"), QStringLiteral("Annexe")}));
      file_fingerprint_cache::clear();
      // A new store in each round on the same folder. The options point at it, so they are given
      // the new one before every search and must not be used after the round.
      existing_file_fingerprint_store::FingerprintStore store(cache.path());
      options.fingerprint_store = &store;
      const QStringList found = relative_paths(resolver::resolve_existing_in_client_folder(source, client_, {}, true, options));
      QCOMPARE(found, expected_entries == 2 ? QStringList() : QStringList{QStringLiteral("A/facture.pdf")});
      QCOMPARE(store.size(), expected_entries);
    }
  }

  // Fingerprints found in the store do not count against the bound on conversions.
  void the_bound_counts_only_real_conversions() {
    KnownCandidates known;
    for (int index = 0; index < 8; ++index) {
      const QByteArray bytes = "candidat " + QByteArray::number(index);
      files_.put(QStringLiteral("p%1.docx").arg(index), bytes);
      QVERIFY(known.converted(bytes, QString::fromUtf8(bytes)));
      // The even candidates are given both a PDF and a made-up fingerprint. They could be
      // converted, so their absence from the calls shows that the store was asked first.
      if (index % 2 == 0) known.stored(bytes, QString(64, QLatin1Char('e')));
    }
    resolver::ResolveOptions options = known.options();
    // Just enough for the four candidates missing from the store. If stored ones used up the
    // allowance too, some odd ones would be left out and the event about capped conversions would
    // appear.
    options.max_candidate_conversions = 4;
    test_support::OutputCapture capture;
    resolver::resolve_existing_in_client_folder(files_.outside(QStringLiteral("n.txt"), "source"), client_, {}, true, options);
    QVERIFY(test_support::lines_starting_with(capture.finish(), "[FILING]").isEmpty());
    const auto& calls = known.conversion.shared->calls;
    QCOMPARE(calls.size(), 4);
    for (auto it = calls.cbegin(); it != calls.cend(); ++it) {
      QCOMPARE(it.value(), 1);
      QVERIFY2(QStringLiteral("1357").contains(it.key().at(1)), qPrintable(it.key()));
    }
  }

  // Real LibreOffice, twice: the twin filed earlier, then the source's comparable PDF.
  void office_document_against_its_filed_twin() {
    const QString docx = test_support::source_dir() + QStringLiteral("/tests/documents/fixtures/texte.docx");
    ranging_pdf_bridge::ConvertOptions filing;
    filing.allow_real_target = true;
    filing.search_scope_root = client_;
    // Writes the twin straight into the client folder, where the search later finds it as a PDF
    // candidate; the options allow that real target and name the folder as their scope.
    const ConversionResult twin = ranging_pdf_bridge::convert_file_to_pdf_v0(docx, client_ + QStringLiteral("/texte.pdf"), filing);
    QVERIFY2(twin.ok(), qPrintable(twin.error().value_or(QString())));
    conversion_reuse::ConversionReuse reuse;
    resolver::ResolveOptions options;
    options.reuse = &reuse;
    // The received file carries a neutral name, so its type has to come from the "Texte.DOCX"
    // passed to the search. Its bytes are those of a Word file and the twin is a PDF, so only the
    // text can match.
    const QString source = files_.outside(QStringLiteral("piece.bin"), test_support::read_file(docx));
    const auto result = resolver::resolve_existing_in_client_folder(source, client_, QStringLiteral("Texte.DOCX"), true, options);
    QVERIFY(result.unique_match());
    QCOMPARE(result.unique_match()->relative_path, QStringLiteral("texte.pdf"));
    QCOMPARE(result.unique_match()->kind, resolver::ExistingMatchKind::document_equivalent);
    QVERIFY(result.unique_match()->sha256.isEmpty());
    // The conversion made for the comparison is kept under the source's hash and the lower-case
    // extension, although the name given was in capitals. Its PDF can still be read after the
    // search has removed its work folders.
    const auto kept = reuse.find(result.source_sha256, QStringLiteral(".docx"));
    QVERIFY(kept);
    QVERIFY(test_support::read_file(kept->pdf_path).startsWith("%PDF-"));
    QVERIFY(resolver_temp_folders().isEmpty());
  }
};

// Supplies main() and the application object, then runs initTestCase() once and init() before each
// test and data row. The include below is needed because the Q_OBJECT class is defined in this
// .cpp file and not in a header.
QTEST_MAIN(ExistingFileResolverTest)
#include "test_existing_file_resolver.moc"

// The local search index over state maps and real temporary trees: normalisation, matching,
// ranking, truncation, the four filters, account labels, deduplication between sources, the
// records of filed entries whose PDF moved or vanished, and the walk (depth limit, hidden and
// unreadable folders, links that lead back into their own branch, links leading outside).

#include "pages/rules/client_folders_rules.h"
#include "pages/search/local_search_index.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <boost/json/object.hpp>

#include <sys/stat.h>
#include <utime.h>

using namespace global_local_search_page;
namespace json = boost::json;

namespace {

// Builds one state entry whose values are plain strings. If a field name is given twice, the later
// value replaces the earlier one.
json::object entry(std::initializer_list<std::pair<const char*, const char*>> fields) {
  json::object object;
  for (const auto& [key, value] : fields) object[key] = value;
  return object;
}

// Keeps the order of the records, so tests of ranking compare it directly, while tests that care
// about content sort the result first.
QStringList names_of(const QList<SearchRecord>& records) {
  QStringList names;
  for (const SearchRecord& record : records) names << record.name;
  return names;
}

QStringList ids_of(const QList<SearchRecord>& records) {
  QStringList ids;
  for (const SearchRecord& record : records) ids << record.record_id;
  return ids;
}

// The pointer leads into the caller's list, so it holds as long as that list lives unchanged. It
// is null when no record has the id.
const SearchRecord* find_id(const QList<SearchRecord>& records, const QString& id) {
  for (const SearchRecord& record : records)
    if (record.record_id == id) return &record;
  return nullptr;
}

// Builds pending records from pairs of name and date. The keys p0, p1 and so on also serve as
// match keys, so that two entries are not merged as one document. An empty date gives a record
// without a date.
QList<SearchRecord> pending_named(const QList<std::pair<QString, QString>>& name_and_date) {
  json::object items;
  int index = 0;
  for (const auto& [name, date] : name_and_date) {
    const std::string key = "p" + std::to_string(index++);
    items[key] = json::object{{"original_filename", name.toStdString()}, {"mail_date", date.toStdString()},
                              {"match_key", key}};
  }
  return build_zorva_metadata_catalog(items, {}, {});
}

// Sets access and modification time to the same second, so that a test can expect an exact date
// from the walk.
void set_mtime(const QString& path, qint64 seconds) {
  const utimbuf times{.actime = seconds, .modtime = seconds};
  QCOMPARE(::utime(QFile::encodeName(path).constData(), &times), 0);
}

}  // namespace

// There is no shared set-up: a test that needs files makes a subfolder of its own under base_,
// such as types/ or dedup/. The tests therefore do not see one another's files and do not depend
// on their order.
class LocalSearchIndexTest : public QObject {
  Q_OBJECT

  QTemporaryDir base_;
  QString at(const QString& relative) const { return QDir(base_.path()).filePath(relative); }

 private Q_SLOTS:
  void normalisation_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("normalised");
    QTest::newRow("accents, case and spaces") << "  Échéance  2024 " << "echeance 2024";
    QTest::newRow("full folding") << "Straße" << "strasse";
    // The joined letter "ﬁ" becomes "fi" and the single character "Ⅳ" becomes "IV" before folding,
    // so both can be found with ordinary typing.
    QTest::newRow("compatibility forms") << "ﬁchier Ⅳ" << "fichier iv";
    // The accents are separate characters here, as some systems store them; they must vanish just
    // like those of ready-made letters.
    QTest::newRow("decomposed accent") << QString::fromUtf8("e\u0301te\u0301") << "ete";
    // With the marks removed nothing is left. A query of this kind therefore has no term, a case
    // tested further down.
    QTest::newRow("only combining marks") << QString::fromUtf8("\u0301\u0308") << "";
    QTest::newRow("line breaks and tabs") << "a\n\tb" << "a b";
  }
  void normalisation() {
    QFETCH(QString, text);
    QFETCH(QString, normalised);
    QCOMPARE(normalize_search_text(text), normalised);
    QCOMPARE(normalize_search_text(QStringLiteral("STRASSE")), normalize_search_text(QStringLiteral("Straße")));
  }

  void names_dates_and_extensions() {
    QCOMPARE(extension_from_name(QStringLiteral(" dossier/Rapport.PDF ")), QStringLiteral("pdf"));
    // A backslash separates folders as well, so the last component is "sans" and the dot in "a.b"
    // belongs to a folder.
    QCOMPARE(extension_from_name(QStringLiteral("a.b\\sans")), QString());
    QCOMPARE(extension_from_name(QStringLiteral("archive.")), QString());
    QCOMPARE(tokenize_query(QStringLiteral("  Facture   2024 ")), (QStringList{"facture", "2024"}));
    // A blank query gives an empty list and not a list holding one empty term.
    QCOMPARE(tokenize_query(QStringLiteral("   ")), QStringList{});
  }

  void dates_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("local");  // "" for none
    QTest::newRow("a local date-time") << "2024-03-05T10:00:00" << "2024-03-05T10:00:00";
    QTest::newRow("a date alone is midnight") << "2024-03-05" << "2024-03-05T00:00:00";
    // Paris is one hour ahead of UTC in early March, so 10:00Z is 11:00 there.
    QTest::newRow("Z converted to local time") << "2024-03-05T10:00:00Z" << "2024-03-05T11:00:00";
    // 10:00 at +05:00 is 05:00 UTC, hence 06:00 in Paris. Dropping the offset would leave 10:00.
    QTest::newRow("an offset converted to local time") << "2024-03-05T10:00:00+05:00" << "2024-03-05T06:00:00";
    QTest::newRow("a space before the time") << "2024-03-05 10:00:00" << "2024-03-05T10:00:00";
    // A well-formed date that the calendar lacks is refused and not moved on to 1 March.
    QTest::newRow("no such day") << "2024-02-30" << "";
    QTest::newRow("text") << "hier" << "";
    QTest::newRow("empty") << "  " << "";
  }
  void dates() {
    QFETCH(QString, value);
    QFETCH(QString, local);
    const test_support::ScopedTimeZone zone("Europe/Paris");
    const auto parsed = parse_record_datetime(value);
    if (local.isEmpty()) {
      QVERIFY(!parsed);
      return;
    }
    QVERIFY(parsed);
    // Converted to local time before comparing, so the row does not depend on the time zone in
    // which the parsed value is held.
    QCOMPARE(parsed->toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")), local);
  }

  void matching_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("both words in any order") << "2024 facture" << QStringList{"Facture 2024 Dupont.pdf"};
    QTest::newRow("upper case") << "FACTURE" << QStringList{"Facture 2024 Dupont.pdf", "Facture Martin.pdf"};
    QTest::newRow("an accent typed") << "facturé" << QStringList{"Facture 2024 Dupont.pdf", "Facture Martin.pdf"};
    QTest::newRow("decomposed accent typed") << QString::fromUtf8("e\u0301che\u0301ance") << QStringList{"Échéance.pdf"};
    QTest::newRow("through the sender") << "martin@exemple" << QStringList{"Facture Martin.pdf"};
    // No name holds these words. They come from the status label of pending records, which is part
    // of the searched text, so the three records match.
    QTest::newRow("through the status") << "a ranger" << QStringList{"Facture 2024 Dupont.pdf", "Facture Martin.pdf", "Échéance.pdf"};
    // Signs with a meaning in patterns are ordinary characters here: "*" matches nothing instead
    // of everything.
    QTest::newRow("special characters") << "*" << QStringList{};
    QTest::newRow("a parenthesis") << "(" << QStringList{};
    QTest::newRow("a very long query") << QString(2000, 'f') << QStringList{};
  }
  void matching() {
    QFETCH(QString, query);
    QFETCH(QStringList, names);
    json::object pending;
    pending["a"] = entry({{"original_filename", "Facture 2024 Dupont.pdf"}, {"sender", "dupont@exemple.fr"}});
    pending["b"] = entry({{"original_filename", "Facture Martin.pdf"}, {"sender", "martin@exemple.fr"}});
    pending["c"] = entry({{"original_filename", "Échéance.pdf"}});
    auto result = search_catalog(build_zorva_metadata_catalog(pending, {}, {}), {.text = query});
    QStringList found = names_of(result.records);
    // Sorted because this test is about which records match and not about their rank. The sort
    // goes by character code, which puts "Échéance.pdf" after the names in F.
    found.sort();
    QCOMPARE(found, names);
  }

  // A record holds a query when it holds each of its terms, whatever their order and length,
  // and whichever term rules out the record before it.
  void every_term_in_any_order_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("three terms") << "dupont 42 facture" << QStringList{"42 dupont facture", "facture 42 dupont"};
    QTest::newRow("a short term first") << "42 dupont"
                                        << QStringList{"42 dupont facture", "avoir 42 dupont", "facture 42 dupont"};
    // A term matches inside a word, so "4" finds 42 and 43 as well. Only "dupont" and "rapport 日"
    // hold no 4.
    QTest::newRow("one digit") << "4"
                               << QStringList{"42 dupont facture", "Rapport 日本 4", "avoir 42 dupont",
                                              "facture 42 dupont", "facture 42 martin", "facture 43 dupont",
                                              "日本 rapport 42"};
    // Both pieces lie in "facture", one at its start and one at its end: terms are looked for
    // anywhere in the text and may share a word.
    QTest::newRow("two short pieces of one word") << "ure fac"
                                                  << QStringList{"42 dupont facture", "facture 42 dupont",
                                                                 "facture 42 martin", "facture 43 dupont"};
    QTest::newRow("a short term beyond ASCII") << "日"
                                               << QStringList{"Rapport 日本 4", "rapport 日", "日本 rapport 42"};
    // "Rapport 日本 4" has the first term but no 42, so one record remains.
    QTest::newRow("a long term beyond ASCII") << "日本 42" << QStringList{"日本 rapport 42"};
    QTest::newRow("the last record's text") << "日本 4" << QStringList{"Rapport 日本 4", "日本 rapport 42"};
    QTest::newRow("one term missing everywhere") << "dupont 42 avenant" << QStringList{};
  }
  void every_term_in_any_order() {
    QFETCH(QString, query);
    QFETCH(QStringList, names);
    QList<std::pair<QString, QString>> named;
    for (const char* name : {"facture 42 dupont", "facture 43 dupont", "avoir 42 dupont", "facture 42 martin",
                             "42 dupont facture", "dupont", "日本 rapport 42", "rapport 日"})
      named.append({QString::fromUtf8(name), QString()});
    QList<SearchRecord> catalogue = pending_named(named);
    // A record whose search text is its normalised name alone.
    catalogue.append(SearchRecord{.record_id = "x", .name = "Rapport 日本 4", .normalized_name = "rapport 日本 4"});
    QStringList found = names_of(search_catalog(catalogue, {.text = query}).records);
    found.sort();
    QCOMPARE(found, names);
  }

  void only_combining_marks_match_everything() {
    const auto catalogue = pending_named({{"un", ""}, {"deux", ""}});
    // The query is not empty but becomes so once normalised. It then has no term that could rule a
    // record out.
    QCOMPARE(search_catalog(catalogue, {.text = QString::fromUtf8("\u0301")}).total, 2);
  }

  void status_words_find_their_records() {
    json::object ranged;
    ranged["r"] = entry({{"final_pdf_name", "Bail commercial.pdf"}});
    json::object pending;
    pending["p"] = entry({{"original_filename", "Devis.pdf"}});
    const auto catalogue = build_zorva_metadata_catalog(pending, ranged, {});
    // "À ranger" holds "range" too.
    for (const char* query : {"range", "rangé"})
      QVERIFY(ids_of(search_catalog(catalogue, {.text = QString::fromUtf8(query)}).records).contains("ranged:r"));
    // Normalised to "deja range". The pending label holds "range" but not "deja", so the second
    // term singles out the filed record.
    QCOMPARE(ids_of(search_catalog(catalogue, {.text = QStringLiteral("DÉJÀ RANGE")}).records), QStringList{"ranged:r"});
  }

  void ranking() {
    const auto catalogue = pending_named({{"Avenant bail", "2024-05-01T00:00:00"},
                                          {"bail.pdf", "2024-01-01T00:00:00"},
                                          {"Bail", "2023-01-01T00:00:00"},
                                          {"Ancien avenant bail", "2024-06-01T00:00:00"},
                                          {"Sans date bail", ""}});
    // The exact name comes first although it has the oldest date, then the name that begins with
    // the query. The others go from newest to oldest, and the record without a date ends the list.
    QCOMPARE(names_of(search_catalog(catalogue, {.text = QStringLiteral("bail")}).records),
             (QStringList{"Bail", "bail.pdf", "Ancien avenant bail", "Avenant bail", "Sans date bail"}));
    // Without a text there is no closeness to rank by, so dates alone decide: from June 2024 back
    // to January 2023, then the undated record.
    QCOMPARE(names_of(search_catalog(catalogue, {.filters = {.status = QStringLiteral("pending")}}).records),
             (QStringList{"Ancien avenant bail", "Avenant bail", "bail.pdf", "Bail", "Sans date bail"}));
  }

  void truncation() {
    QList<std::pair<QString, QString>> many;
    for (int index = 0; index < 600; ++index) many.append({QStringLiteral("facture %1").arg(index), QString()});
    const auto result = search_catalog(pending_named(many), {.text = QStringLiteral("facture")});
    // The list stops at 500 records while the total goes on counting, so the display can tell how
    // many were left out.
    QCOMPARE(result.records.size(), 500);
    QCOMPARE(result.total, 600);
    QVERIFY(result.truncated);
    // Sixteen of the names hold 12: 12, 112, 212, 312, 412, 512 and 120 to 129. That is far below
    // the limit.
    QVERIFY(!search_catalog(pending_named(many), {.text = QStringLiteral("facture 12")}).truncated);
  }

  void period() {
    // A fixed reference time keeps the test independent of the clock. Thirty days earlier is 31
    // May at 12:00, exactly the date of "limite", which shows that the boundary itself is
    // included.
    const QDateTime reference(QDate(2024, 6, 30), QTime(12, 0));
    const auto catalogue = pending_named({{"recent", "2024-06-15T09:00:00"},
                                          {"limite", "2024-05-31T12:00:00"},
                                          {"ancien", "2024-05-01T00:00:00"},
                                          {"sans date", ""},
                                          {"illisible", "2024-02-30"}});
    const auto result = search_catalog(catalogue, {.filters = {.status = QStringLiteral("pending"), .period_days = 30}},
                                       MAX_DISPLAY_RESULTS, reference);
    // Records with no date, or with one that cannot be read, drop out as soon as a period is set.
    QCOMPARE(names_of(result.records), (QStringList{"recent", "limite"}));
  }

  void types_and_statuses() {
    QDir base(base_.path());
    QVERIFY(base.mkpath("types/Client/Sous"));
    for (const char* file : {"types/Client/acte.pdf", "types/Client/LISEZMOI", "types/Client/photo.JPG",
                             "types/Client/Sous/tableau.xlsx", "types/Client/Sous/note.txt", "types/Client/Sous/plan.dwg"})
      QVERIFY(test_support::write_file(at(QString::fromUtf8(file)), "x"));
    const auto scan = scan_cabinet_names_readonly(at("types"));
    QVERIFY(!scan.incomplete);
    // Searches with filters and no text, and sorts the names, so the checks below do not depend on
    // ranking.
    const auto names_for = [&](SearchFilters filters) {
      QStringList names = names_of(search_catalog(scan.records, {.filters = filters}).records);
      names.sort();
      return names;
    };
    // The status covers client folders and their subfolders alike.
    QCOMPARE(names_for({.status = QStringLiteral("client_folder")}), (QStringList{"Client", "Sous"}));
    // "other" takes the file without an extension and the one whose extension belongs to no known
    // group.
    QCOMPARE(names_for({.status = QStringLiteral("cabinet_file"), .file_type = QStringLiteral("other")}),
             (QStringList{"LISEZMOI", "plan.dwg"}));
    // Folders have no extension, so this type keeps them instead of hiding them.
    QCOMPARE(names_for({.status = QStringLiteral("client_folder"), .file_type = QStringLiteral("other")}),
             (QStringList{"Client", "Sous"}));
    QCOMPARE(names_for({.status = QStringLiteral("cabinet_file"), .file_type = QStringLiteral("images")}),
             QStringList{"photo.JPG"});
    QCOMPARE(names_for({.status = QStringLiteral("cabinet_file"), .file_type = QStringLiteral("documents")}),
             QStringList{"note.txt"});
    // An unknown type matches nothing; it is not read as the absence of a filter.
    QCOMPARE(names_for({.status = QStringLiteral("cabinet_file"), .file_type = QStringLiteral("inconnu")}), QStringList{});
    // "Sous-dossier" holds "dossier" too.
    QStringList folders = names_of(search_catalog(scan.records, {.text = QStringLiteral("dossier client")}).records);
    folders.sort();
    QCOMPARE(folders, (QStringList{"Client", "Sous"}));
  }

  void accounts() {
    json::object pending;
    // Written with a bar and capitals, while the account list below has a colon and small letters.
    // The two must still be recognised as the same account.
    pending["a"] = entry({{"original_filename", "a.pdf"}, {"account_scope", "imap|Cabinet@Exemple.fr"}});
    pending["b"] = entry({{"original_filename", "b.pdf"}, {"account_scope", "gmail|autre@exemple.fr"}});
    pending["c"] = entry({{"original_filename", "c.pdf"}, {"account_scope", "microsoft:tiers@exemple.fr"}});
    pending["d"] = entry({{"original_filename", "d.pdf"}});
    // Pairs of account key and display label.
    const QList<QPair<QString, QString>> accounts = {{"imap:cabinet@exemple.fr", "Cabinet principal"}};
    QDir(base_.path()).mkpath("accounts/Client");
    auto catalogue = build_zorva_metadata_catalog(pending, {}, {}, accounts);
    // Adds a folder record, which belongs to no mail account, to see how the account filter treats
    // it.
    catalogue += scan_cabinet_names_readonly(at("accounts")).records;
    QCOMPARE(find_id(catalogue, "pending:a")->account_label, QStringLiteral("Cabinet principal"));
    // No configured account matches, so the label falls back to the address that follows the
    // separator.
    QCOMPARE(find_id(catalogue, "pending:b")->account_label, QStringLiteral("autre@exemple.fr"));
    QCOMPARE(find_id(catalogue, "pending:c")->account_label, QStringLiteral("tiers@exemple.fr"));
    QCOMPARE(find_id(catalogue, "pending:d")->account_label, QStringLiteral("—"));
    QCOMPARE(find_id(catalogue, "client:Client")->account_label, QStringLiteral("—"));
    // The filter removes records of another account and keeps those with none: b and c go, while d
    // and the client folder stay.
    QStringList ids = ids_of(search_catalog(catalogue, {.filters = {.account = "imap:cabinet@exemple.fr"}}).records);
    ids.sort();
    QCOMPARE(ids, (QStringList{"client:Client", "pending:a", "pending:d"}));
  }

  void deduplication() {
    QDir base(base_.path());
    QVERIFY(base.mkpath("dedup/Dupont/2024"));
    const QString pdf = at("dedup/Dupont/2024/bail.pdf");
    QVERIFY(test_support::write_file(pdf, "%PDF"));
    json::object ranged;
    ranged["present"] = json::object{{"final_pdf_name", "bail.pdf"}, {"target_pdf_path", pdf.toStdString()},
                                     {"match_key", "m1"}};
    // Its target is not written to disk, so this entry stands for a filed document that has since
    // vanished. It shares the match key m2 with a pending and an ignored entry.
    ranged["deleted"] = json::object{{"final_pdf_name", "ancien.pdf"},
                                     {"target_pdf_path", at("dedup/Dupont/2024/ancien.pdf").toStdString()},
                                     {"match_key", "m2"}, {"sender", ""}};
    json::object pending;
    pending["p2"] = entry({{"original_filename", "ancien.pdf"}, {"match_key", "m2"}});
    pending["p3"] = entry({{"original_filename", "commun.pdf"}, {"match_key", "m3"}});
    // A value that is not an object gives no record and does not stop the others from being read.
    pending["not a map"] = "valeur";
    json::object ignored;
    ignored["i3"] = entry({{"original_filename", "commun.pdf"}, {"match_key", "m3"}});
    ignored["i2"] = entry({{"original_filename", "ancien.pdf"}, {"match_key", "m2"}});
    const auto state = build_zorva_metadata_catalog(pending, ranged, ignored, {}, at("dedup"));
    // For m2 the filed entry wins over pending and ignored, and for m3 pending wins over ignored.
    // Pending entries come first in the catalogue and a winner takes the place of the one it
    // replaces, so ranged:deleted stands where p2 was.
    QCOMPARE(ids_of(state), (QStringList{"ranged:deleted", "pending:p3", "ranged:present"}));
    const auto scan = scan_cabinet_names_readonly(at("dedup"));
    const auto catalogue = deduplicate_search_results(state + scan.records);
    // The walk also finds bail.pdf, but ranged:present already has that path, so the file record
    // is dropped. The folders have no counterpart and stay.
    QCOMPARE(ids_of(catalogue),
             (QStringList{"ranged:deleted", "pending:p3", "ranged:present", "client:Dupont", "subdir:Dupont/2024"}));

    const SearchRecord* present = find_id(catalogue, "ranged:present");
    QCOMPARE(present->client, QStringLiteral("Dupont"));
    QCOMPARE(present->subfolder, QStringLiteral("2024"));
    QCOMPARE(present->relative_path, QStringLiteral("Dupont/2024/bail.pdf"));
    QVERIFY(present->can_open_file && present->file_exists);
    const SearchRecord* deleted = find_id(catalogue, "ranged:deleted");
    // A vanished file must leave no path to open, yet its folder can still be opened and shown.
    QCOMPARE(deleted->local_path, QString());
    QVERIFY(!deleted->can_open_file && !deleted->file_exists);
    QVERIFY(deleted->can_open_folder && deleted->can_navigate_client_folders);
    // With no such file on disk, everything after the client counts as the subfolder, the file
    // name included. For the file that exists it is "2024" alone.
    QCOMPARE(deleted->subfolder, QStringLiteral("2024/ancien.pdf"));
  }

  void a_cabinet_file_found_first_gives_way_to_the_filed_record_with_its_sender() {
    QDir(base_.path()).mkpath("inherit/Client");
    const QString pdf = at("inherit/Client/acte.pdf");
    QVERIFY(test_support::write_file(pdf, "%PDF"));
    json::object ranged;
    ranged["r"] = json::object{{"final_pdf_name", "acte.pdf"}, {"target_pdf_path", pdf.toStdString()}};
    // The walk's records come first here, the reverse of the test above, so the winner is shown to
    // depend on the kind of record and not on its position.
    const auto scan = scan_cabinet_names_readonly(at("inherit"));
    const auto merged =
        deduplicate_search_results(scan.records + build_zorva_metadata_catalog({}, ranged, {}, {}, at("inherit")));
    QCOMPARE(ids_of(merged), (QStringList{"client:Client", "ranged:r"}));
    // The filed entry names no sender. It takes over the value of the file record it replaces,
    // which is the client's name.
    QCOMPARE(merged.last().sender_or_client, QStringLiteral("Client"));
  }

  void filed_paths_data() {
    QTest::addColumn<QString>("target");  // "@" stands for the temporary folder
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("client");
    QTest::addColumn<QString>("subfolder");
    QTest::addColumn<QString>("relative");
    QTest::newRow("empty, the destination folder") << "" << "@/filed/Martin/Courriers" << "Martin" << "Courriers"
                                                   << "Martin/Courriers";
    QTest::newRow("relative to the working folder") << "acte.pdf" << "" << "" << "" << "";
    // From filed/Martin the two ".." lead to the temporary folder, so x.pdf lies beside the root
    // although its text begins with it.
    QTest::newRow("going up out") << "@/filed/Martin/../../x.pdf" << "" << "" << "" << "";
    QTest::newRow("a folder") << "@/filed/Martin/Courriers" << "" << "Martin" << "Courriers" << "Martin/Courriers";
    QTest::newRow("outside the root") << "@/elsewhere.pdf" << "" << "" << "" << "";
    QTest::newRow("the root itself, no client") << "@/filed" << "" << "" << "" << "";
    QTest::newRow("a client alone") << "@/filed/Martin" << "" << "Martin" << "" << "Martin";
  }
  void filed_paths() {
    QFETCH(QString, target);
    QFETCH(QString, destination);
    QFETCH(QString, client);
    QFETCH(QString, subfolder);
    QFETCH(QString, relative);
    QDir(base_.path()).mkpath("filed/Martin/Courriers");
    // The temporary folder's name is known at run time only, so the rows write "@" and it is
    // filled in here.
    target.replace(QLatin1Char('@'), base_.path());
    destination.replace(QLatin1Char('@'), base_.path());
    json::object ranged;
    ranged["r"] = json::object{{"target_pdf_path", target.toStdString()}, {"destination_folder", destination.toStdString()}};
    const auto records = build_zorva_metadata_catalog({}, ranged, {}, {}, at("filed"));
    QCOMPARE(records.size(), 1);
    const SearchRecord& record = records.first();
    // The entry has no file name, so the default one is used; it is not derived from the path.
    QCOMPARE(record.name, QStringLiteral("Pièce rangée"));
    QCOMPARE(record.client, client);
    QCOMPARE(record.subfolder, subfolder);
    QCOMPARE(record.relative_path, relative);
    // No row has a target that is an existing file: they are empty, missing, or folders.
    QVERIFY(!record.can_open_file);
    // One of the two paths is enough here, even in the rows whose path lies outside the root and
    // gives no client.
    QCOMPARE(record.can_open_folder, !target.isEmpty() || !destination.isEmpty());
  }

  void defaults_of_entries_with_missing_fields() {
    json::object empty_entry;
    json::object pending{{"p", empty_entry}};
    json::object ranged{{"r", empty_entry}};
    json::object ignored{{"i", empty_entry}};
    const auto records = build_zorva_metadata_catalog(pending, ranged, ignored);
    // Also fixes the order of the catalogue: pending, filed, then ignored.
    QCOMPARE(names_of(records), (QStringList{"Pièce", "Pièce rangée", "Pièce ignorée"}));
    for (const SearchRecord& record : records) {
      QCOMPARE(record.date_iso, QString());
      QCOMPARE(record.account_label, QStringLiteral("—"));
    }
    // Without a match key of its own the entry uses its key in the map, which keeps the entries of
    // one map apart.
    QCOMPARE(records.first().match_key, QStringLiteral("p"));
    QCOMPARE(records.first().dedupe_key, QStringLiteral("pending:p"));
  }

  void offset_dates_sort_as_local_times() {
    const test_support::ScopedTimeZone zone("Europe/Paris");
    // 10:30 local; 10:00Z is 11:00 local; 14:00+05:00 is 10:00 local.
    const auto catalogue =
        pending_named({{"local", "2024-03-05T10:30:00"}, {"zulu", "2024-03-05T10:00:00Z"}, {"offset", "2024-03-05T14:00:00+05:00"}});
    // From newest to oldest: 11:00, 10:30 and 10:00 local. Compared as text, the offset date would
    // come first because of its "14:00".
    QCOMPARE(names_of(search_catalog(catalogue, {.filters = {.status = QStringLiteral("pending")}}).records),
             (QStringList{"zulu", "local", "offset"}));
  }

  void walk_records_and_dates() {
    const test_support::ScopedTimeZone zone("Europe/Paris");
    QDir base(base_.path());
    // A hidden folder with a visible one inside: neither may appear, since what is hidden is not
    // entered.
    QVERIFY(base.mkpath("walk/Client A/Actes/.cache/dedans"));
    QVERIFY(base.mkpath("walk/.cache_client"));
    QVERIFY(base.mkpath("outside/Vrac"));
    QVERIFY(test_support::write_file(at("walk/Client A/Actes/Contrat.PDF"), "x"));
    QVERIFY(test_support::write_file(at("walk/fichier_racine.txt"), "x"));
    QVERIFY(QFile::link(at("outside"), at("walk/Client lien")));  // a client folder leading outside
    QVERIFY(QFile::link(at("outside/Vrac"), at("walk/Client A/vers_dehors")));
    set_mtime(at("walk/Client A/Actes/Contrat.PDF"), QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)).toSecsSinceEpoch());
    // The blanks around the path must be removed before it is used.
    const auto scan = scan_cabinet_names_readonly(QStringLiteral("  ") + at("walk") + QStringLiteral(" "));
    // Hidden entries and links leading outside are left out by rule, so they do not count as
    // something the walk missed.
    QVERIFY(!scan.incomplete);
    // A folder's record comes before those of its content. The file lying directly in the root
    // belongs to no client and gives no record.
    QCOMPARE(ids_of(scan.records), (QStringList{"client:Client A", "subdir:Client A/Actes", "file:Client A/Actes/Contrat.PDF"}));
    const SearchRecord& file = scan.records.last();
    QCOMPARE(file.source_type, QStringLiteral("cabinet_file"));
    QCOMPARE(file.status_label, QStringLiteral("Fichier du cabinet"));
    QCOMPARE(file.sender_or_client, QStringLiteral("Client A"));
    // Records of the walk include the client in the subfolder, whereas filed entries leave it out:
    // compare "2024" for Dupont in the deduplication test.
    QCOMPARE(file.subfolder, QStringLiteral("Client A/Actes"));
    QCOMPARE(file.extension, QStringLiteral("pdf"));
    QCOMPARE(file.date_iso, QStringLiteral("2024-03-05T14:07:09"));
    QCOMPARE(file.local_path, *client_folders_page::resolve_path(at("walk/Client A/Actes/Contrat.PDF")));
    QVERIFY(file.can_open_file && file.can_open_folder && file.can_navigate_client_folders && file.file_exists);
    const SearchRecord& sub = scan.records.at(1);
    QCOMPARE(sub.subfolder, QStringLiteral("Client A/Actes"));
    // The key is built from the resolved path, so it names the folder itself and not the way that
    // led to it.
    QCOMPARE(sub.dedupe_key, QStringLiteral("dir:") + *client_folders_page::resolve_path(at("walk/Client A/Actes")));
    QVERIFY(!sub.can_open_file);

    // A root that is empty, missing or not a folder gives no incomplete mark: the mark concerns
    // content that was left out below a usable root.
    QCOMPARE(scan_cabinet_names_readonly(QString()).records.size(), 0);
    QVERIFY(!scan_cabinet_names_readonly(QString()).incomplete);
    QVERIFY(!scan_cabinet_names_readonly(at("walk/fichier_racine.txt")).incomplete);
    QVERIFY(!scan_cabinet_names_readonly(at("absent")).incomplete);
  }

  void the_depth_limit() {
    QString deep = QStringLiteral("deep/Client");
    // Client is level 1 and n2 to n40 follow, which makes a single branch of 40 nested folders.
    for (int level = 2; level <= 40; ++level) deep += QStringLiteral("/n%1").arg(level);
    QVERIFY(QDir(base_.path()).mkpath(deep));
    const auto scan = scan_cabinet_names_readonly(at("deep"));
    QVERIFY(scan.incomplete);
    // With the default limit the folder at level 33 is recorded but what it holds is not, so the
    // walk reports itself incomplete.
    QCOMPARE(scan.records.size(), 33);
    QCOMPARE(scan.records.last().relative_path.count(QLatin1Char('/')) + 1, 33);
    // A limit equal to the depth of the tree leaves nothing out, so the mark must stay off.
    const auto exact = scan_cabinet_names_readonly(at("deep"), 40);
    QVERIFY(!exact.incomplete);
    QCOMPARE(exact.records.size(), 40);
  }

  // A link back into its own branch gives its record and is not walked into: two links of a
  // folder to itself, and two folders linking to each other, end with few records.
  void links_back_into_the_branch_end() {
    QDir base(base_.path());
    QVERIFY(base.mkpath("loops/Client/Moi"));
    QVERIFY(base.mkpath("loops/Client/A"));
    QVERIFY(base.mkpath("loops/Client/B"));
    QVERIFY(base.mkpath("loops/Autre"));
    QVERIFY(QFile::link(at("loops/Client/Moi"), at("loops/Client/Moi/moi_1")));
    QVERIFY(QFile::link(at("loops/Client/Moi"), at("loops/Client/Moi/moi_2")));
    QVERIFY(QFile::link(at("loops/Client/B"), at("loops/Client/A/vers_b")));
    QVERIFY(QFile::link(at("loops/Client/A"), at("loops/Client/B/vers_a")));
    // Leads to another client's folder. Its file must appear under Autre and not a second time
    // under Client.
    QVERIFY(QFile::link(at("loops/Autre"), at("loops/Client/vers_autre")));
    QVERIFY(test_support::write_file(at("loops/Autre/note.txt"), "x"));
    const auto scan = scan_cabinet_names_readonly(at("loops"));
    QVERIFY(!scan.incomplete);
    QStringList ids = ids_of(scan.records);
    ids.sort();
    // Every link leads to a folder already entered (a client folder counts from the start): each
    // is recorded under its own name, none is walked again.
    QCOMPARE(ids, (QStringList{"client:Autre", "client:Client", "file:Autre/note.txt", "subdir:Client/A",
                               "subdir:Client/A/vers_b", "subdir:Client/B", "subdir:Client/B/vers_a", "subdir:Client/Moi",
                               "subdir:Client/Moi/moi_1", "subdir:Client/Moi/moi_2", "subdir:Client/vers_autre"}));
  }

  // 16 nested folders, each with links to the next two and one file: walked under every link,
  // the files would be listed tens of thousands of times; each folder is entered once.
  void a_link_fan_out_enters_each_folder_once() {
    QString folder = at("fan/Client");
    QStringList folders;
    for (int level = 1; level <= 16; ++level) {
      folder += QStringLiteral("/D%1").arg(level);
      folders << folder;
    }
    // Creating the deepest folder creates the fifteen above it and the client folder as well.
    QVERIFY(QDir().mkpath(folders.last()));
    int links = 0;
    for (int level = 0; level < 16; ++level) {
      QVERIFY(test_support::write_file(folders[level] + QStringLiteral("/piece.txt"), "x"));
      // The bound stops links past the last folder. Levels 0 to 13 get two links, level 14 gets
      // one and level 15 none: 14 * 2 + 1 = 29.
      for (int step = 1; step <= 2 && level + step < 16; ++step)
        links += QFile::link(folders[level + step], folders[level] + QStringLiteral("/vers_%1").arg(step)) ? 1 : 0;
    }
    QCOMPARE(links, 29);
    const auto scan = scan_cabinet_names_readonly(at("fan"));
    QVERIFY(!scan.incomplete);
    int files = 0;
    int folder_records = 0;
    QSet<QString> file_paths;
    for (const SearchRecord& record : scan.records) {
      if (record.source_type == QLatin1String("cabinet_file")) {
        ++files;
        file_paths.insert(record.local_path);
      }
      if (record.source_type == QLatin1String("cabinet_subfolder")) ++folder_records;
    }
    QCOMPARE(files, 16);
    // Sixteen records could still be one file repeated. Sixteen distinct paths prove that each
    // file came up once.
    QCOMPARE(file_paths.size(), 16);
    // The 16 real folders and the 29 links each give a record, though a link's content is not
    // walked again. The client folder has another source type and is not counted.
    QCOMPARE(folder_records, 16 + 29);
  }

  // A link to the firm root inside a client folder: recorded, never walked.
  void a_link_up_to_the_root_does_not_repeat_the_firm() {
    QDir base(base_.path());
    QVERIFY(base.mkpath("up/Client/Actes"));
    QVERIFY(base.mkpath("up/Autre"));
    QVERIFY(test_support::write_file(at("up/Autre/note.txt"), "x"));
    // A relative target is read from the folder that holds the link: ".." in up/Client means up,
    // the root itself.
    QVERIFY(QFile::link(QStringLiteral(".."), at("up/Client/up")));
    const auto scan = scan_cabinet_names_readonly(at("up"));
    QVERIFY(!scan.incomplete);
    QStringList ids = ids_of(scan.records);
    ids.sort();
    QCOMPARE(ids, (QStringList{"client:Autre", "client:Client", "file:Autre/note.txt", "subdir:Client/Actes", "subdir:Client/up"}));
  }

  // A folder name that is not valid UTF-8 cannot be named: skipped, and the walk says so.
  void an_undecodable_name_makes_the_walk_incomplete() {
    QVERIFY(QDir(base_.path()).mkpath("bytes/Client/Actes"));
    // The name is assembled as bytes and passed to mkdir, because a QString could not carry these
    // two bytes through unchanged.
    const QByteArray odd = QFile::encodeName(at("bytes/Client")) + QByteArray("/Dossier_\xff\xfe");
    QCOMPARE(::mkdir(odd.constData(), 0755), 0);
    const auto scan = scan_cabinet_names_readonly(at("bytes"));
    QVERIFY(scan.incomplete);
    QStringList ids = ids_of(scan.records);
    ids.sort();
    // The readable folder beside it is still listed: an odd name costs its own record and not
    // those of its neighbours.
    QCOMPARE(ids, (QStringList{"client:Client", "subdir:Client/Actes"}));
  }

  void a_stop_request_ends_the_walk_between_two_listings() {
    QDir base(base_.path());
    for (const char* folder : {"stop/Un/a", "stop/Deux/b"}) QVERIFY(base.mkpath(folder));
    // Set before the walk begins, so the result does not depend on timing. The walk receives a
    // pointer, and the flag must outlive the call.
    const std::atomic<bool> stop = true;
    const auto scan = scan_cabinet_names_readonly(at("stop"), MAX_SCAN_DEPTH, &stop);
    QVERIFY(scan.incomplete);
    QCOMPARE(scan.records.size(), 1);  // the first client folder, not listed
  }

  // Tests run as root, whom permission bits do not stop: the probe helper walks as an
  // unprivileged user.
  void an_unreadable_folder_makes_the_walk_incomplete() {
    QTemporaryDir shared(QDir::tempPath() + QStringLiteral("/zorva_scan_perm_XXXXXX"));
    QVERIFY(shared.isValid());
    // Equal to mode 0755, without which the other user could not enter the temporary folder, made
    // for its owner alone.
    QFile::setPermissions(shared.path(), QFileDevice::Permissions(0x7755));
    QVERIFY(QDir(shared.path()).mkpath(QStringLiteral("Cabinet/Client/Fermé/secret")));
    QVERIFY(QDir(shared.path()).mkpath(QStringLiteral("Cabinet/Client/Ouvert")));
    const QString locked = shared.path() + QStringLiteral("/Cabinet/Client/Fermé");
    // An empty set of flags removes every permission, the owner's included.
    QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));
    QByteArray output;
    const int code = test_support::run_program(
        QStringLiteral("setpriv"),
        {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
         test_support::helper_program(QStringLiteral("helper_client_folders_probe")), QStringLiteral("scan"),
         shared.path() + QStringLiteral("/Cabinet")},
        &output);
    // Given back before the checks, since a failed one returns at once and the folder must still
    // be removable.
    QFile::setPermissions(locked, QFileDevice::Permissions(0x7700));
    QCOMPARE(code, 0);
    // The closed folder has its record because its parent can be read, while "secret" inside it
    // stays unseen. The last line is the probe's report that the walk was incomplete. The output
    // is compared unsorted, so the order counts too.
    QCOMPARE(QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             (QStringList{"client:Client", "subdir:Client/Fermé", "subdir:Client/Ouvert", "incomplete"}));
  }
};

// The tests need no window, so a main without a graphical application is enough and they can run
// without a display.
QTEST_GUILESS_MAIN(LocalSearchIndexTest)
#include "test_local_search_index.moc"

// Filing one .docx into a client folder of 200 PDFs and 20 .docx (fingerprints cached, no
// equivalent, a filed state of 2 000 entries), beside one bare soffice conversion of the same
// file in the same run; then the same road step by step: fetch stand-in, early check, resolver
// with the source's conversion, conversion and search, byte copy, state save. Then one 10 KB
// PDF filed into an empty client folder, and into a client folder holding 25 real Office files:
// the first filing there (empty fingerprint store), and a filing in a new process whose store
// holds 20 000 entries, set against the empty folder's filing at the end of the run.

#include "bench_fingerprint_store.h"
#include "bench_home.h"
#include "bench_ratios.h"
#include "documents/conversion_reuse.h"
#include "documents/file_fingerprint_cache.h"
#include "documents/pdf_format_converters.h"
#include "documents/ranging_pdf_bridge.h"
#include "filing/existing_file_fingerprint_store.h"
#include "filing/single_attachment_filing.h"
#include "filing/zorva_existing_client_file_resolver.h"
#include "foundation/zorva_json_text.h"
#include "foundation/zorva_storage_runtime.h"
#include "tracking/account_scopes.h"
#include "tracking/attachment_identity.h"
#include "tracking/state/ranged_state.h"
#include "tracking/state/state_store.h"

#include "pdf_factory.h"
#include "test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

using attachment_records::ScannedAttachment;
namespace filing = single_attachment_filing;

// A path, set in main before any helper runs. The benchmarks read or copy that file and never
// write to it, so each iteration starts from the same input.
QString docx_source;  // the fixture's bytes
// Points at a QTemporaryDir that lives in main and is not owned here. It is null until main sets
// it, and the path helpers below dereference it unchecked, so none of them may be called from a
// static initialiser.
QTemporaryDir* cabinet = nullptr;

QString client_folder() { return cabinet->filePath(QStringLiteral("Dupont")); }
QString destination() { return cabinet->filePath(QStringLiteral("Dupont/2026")); }

// The number alone tells two pieces of the same name apart: it gives the message id, the
// attachment id and the reception time. For 5000 these are "5000", "5000|2" and 09:00 plus 5000
// seconds, 10:23:20. The filed state uses 1 to 2000 and the filings below 4999, 5000, 5001 and
// 6000; a new caller needs a number outside these, or its undo could take away another piece's
// entry.
ScannedAttachment piece(int number, const QString& stem, const QString& ext) {
  ScannedAttachment item;
  item.mail.provider = QStringLiteral("imap");
  item.mail.mailbox = QStringLiteral("avocat@example.test");
  item.account_scope = QStringLiteral("imap:avocat@example.test");
  item.legacy_scope = QStringLiteral("imap|avocat@example.test");
  item.mail.message_id = QString::number(number);
  item.mail.attachment_id = QString::number(number) + QStringLiteral("|2");
  item.mail.from_email = QStringLiteral("greffe@example.test");
  item.mail.from_name = QStringLiteral("Greffe");
  item.mail.received_at = QDateTime(QDate(2026, 12, 1), QTime(9, 0)).addSecs(number);
  item.mail.filename = stem;
  item.mail.file_ext = ext;
  item.mail.size_kb = 12;
  return item;
}

// 200 PDFs and 20 .docx of other content; their text fingerprints cached as a former search
// leaves them.
void make_client_folder() {
  QDir().mkpath(destination());
  for (int index = 0; index < 200; ++index) {
    // Twenty PDFs to a folder: indexes 0 to 19 go to 2000, and 180 to 199 to 2009. None lands in
    // 2026, the destination of the filings, which therefore starts empty.
    const QString path = QDir(client_folder()).filePath(QStringLiteral("%1/piece_%2.pdf").arg(2000 + index / 20).arg(index));
    QDir().mkpath(QFileInfo(path).path());
    pdf_factory::write_text_pdf(path, {QStringLiteral("Pièce numéro %1 du dossier Dupont").arg(index)});
  }
  for (int index = 0; index < 20; ++index) {
    const QString path = QDir(client_folder()).filePath(QStringLiteral("courriers/lettre_%1.docx").arg(index));
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(QByteArray("PK lettre ") + QByteArray::number(index));
    file.close();
    file_fingerprint_cache::store(path, file_fingerprint_cache::Kind::text_sha256, QString(64, QLatin1Char('1')));
  }
}

// 2 000 filed entries of the same account: one registered, then copied under other keys.
void make_filed_state() {
  // The same string as the legacy_scope that piece gives its attachments, set before the first
  // registration.
  account_scopes::set_active_account_scope_v0(QStringLiteral("imap|avocat@example.test"));
  // One entry goes through the real registration, so that the file exists with the layout the
  // tracking code writes. The loop below copies that entry instead of registering 1 999 times.
  ranged_state::register_attachment_ranged_v0(attachment_records::fields_of(piece(1, QStringLiteral("ancien"), "pdf")),
                                              {.target_pdf_path = QStringLiteral("/ailleurs/ancien.pdf"),
                                               .final_pdf_name = QStringLiteral("ancien.pdf"),
                                               .sender = QStringLiteral("greffe@example.test")});
  const QString path = zorva_storage_runtime::production_path_for(QStringLiteral("ranged_attachments_state.json"));
  QFile file(path);
  file.open(QIODevice::ReadOnly);
  boost::json::object document = zorva_json_text::parse_strict(file.readAll()).as_object();
  file.close();
  boost::json::object& items = document["items"].as_object();
  // Copied by value, not held by reference: the insertions in the loop may move the object's
  // storage and would leave a reference or an iterator dangling. The registration above ensures
  // there is a first entry to read.
  const boost::json::object model = items.begin()->value().as_object();
  // Numbers 2 to 2000 add 1 999 copies to the registered entry, hence 2 000 in all.
  for (int number = 2; number <= 2000; ++number) {
    const ScannedAttachment other = piece(number, QStringLiteral("ancien_%1").arg(number), "pdf");
    const QString key = attachment_identity::build_attachment_fingerprint_v0(attachment_records::fields_of(other));
    boost::json::object entry = model;
    // The fingerprint is both the key in items and a field of the entry, and the two must agree.
    // Apart from it and the PDF name, a copy keeps the model's values, the target path included.
    entry["fingerprint"] = key.toStdString();
    entry["final_pdf_name"] = QStringLiteral("ancien_%1.pdf").arg(number).toStdString();
    items[key.toStdString()] = entry;
  }
  file.open(QIODevice::WriteOnly | QIODevice::Truncate);
  file.write(zorva_json_text::dumps(document));
  file.close();
  // The file was rewritten directly, without going through state_store, so its FILED state is
  // reset once the new content is closed on disk.
  state_store::with_state([](state_store::StateAccess& access) { access.reset(state_store::StateFile::FILED); });
}

// Plans two outputs in Dupont/2026, texte.pdf and the original texte.docx. undo_filing removes
// files by these same names, so a name changed here must be changed there too. pdf_entry also
// starts from this entry and replaces what is specific to the Office file.
filing_records::FilingEntry docx_entry(const ScannedAttachment& scan) {
  filing_records::FilingEntry entry;
  entry.attachment = attachment_records::scanned_attachment_to_attachment(scan);
  entry.display_name = QStringLiteral("texte.docx");
  entry.pdf_name = QStringLiteral("texte.pdf");
  entry.target_pdf_path = QDir(destination()).filePath(entry.pdf_name);
  entry.planned_path = entry.target_pdf_path;
  entry.dual_office_ranging = true;
  entry.final_office_name = QStringLiteral("texte.docx");
  entry.target_office_path = QDir(destination()).filePath(entry.final_office_name);
  entry.cabinet_root_folder = cabinet->path();
  entry.client_name = QStringLiteral("Dupont");
  entry.destination_folder = destination();
  entry.sender_email = QStringLiteral("greffe@example.test");
  entry.sender_name = QStringLiteral("Greffe");
  return entry;
}

QString fetch_stand_in() {
  const QString path = QDir(QDir::tempPath()).filePath(QStringLiteral("bench_fetched_texte.docx"));
  // QFile::copy refuses to overwrite an existing file, so the copy left by an earlier call has to
  // go first.
  QFile::remove(path);
  QFile::copy(docx_source, path);
  return path;
}

// The files and the filed entry of one iteration removed again.
void undo_filing(const ScannedAttachment& scan) {
  // Without this clean-up the next iteration would find its own output at the destination and in
  // the client folder, and would no longer measure a filing without an equivalent.
  QFile::remove(QDir(destination()).filePath(QStringLiteral("texte.pdf")));
  QFile::remove(QDir(destination()).filePath(QStringLiteral("texte.docx")));
  ranged_state::unregister_attachment_ranged_v0(attachment_records::fields_of(scan));
}

// Answers at once in place of the user, so that no benchmark waits on a dialog: a name collision
// is cancelled, and the choice among existing files is left empty.
struct NoQuestions : filing::FilingPrompter {
  QString prompt_range_anyway_collision_v0(const QString&, bool) override { return filing_records::RANGE_ANYWAY_CANCEL_V0; }
  filing::ExistingChoice prompt_existing_client_file_choice_v0(const std::vector<filing::ExistingFileMatch>&) override {
    return {};
  }
};

// The bare command with the user's profile, or (fresh_profile) with a new profile each time as
// the converters run it.
void bare_soffice(benchmark::State& state, bool fresh_profile) {
  // Looked up once, outside the loop, so that the detection does not count in the time of the
  // command.
  const QString soffice = pdf_format_converters::detect_libreoffice_soffice_path();
  QTemporaryDir out;
  for (auto _ : state) {
    // Made in both modes, though passed to soffice only with fresh_profile. As it stands inside
    // the loop, its creation and its removal count in the time.
    QTemporaryDir profile;
    QStringList arguments{QStringLiteral("--headless"), QStringLiteral("--convert-to"), QStringLiteral("pdf"),
                          QStringLiteral("--outdir"), out.path(), docx_source};
    if (fresh_profile) arguments.prepend(QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile.path()).toString());
    QProcess process;
    process.start(soffice, arguments);
    // With -1 the wait has no limit. Qt's default gives up after 30 seconds, and a slower
    // conversion would then be cut off when the process object is destroyed.
    process.waitForFinished(-1);
    benchmark::DoNotOptimize(QFileInfo(out.filePath(QStringLiteral("texte.pdf"))).size());
  }
}

void BM_bare_soffice(benchmark::State& state) { bare_soffice(state, false); }
void BM_bare_soffice_fresh_profile(benchmark::State& state) { bare_soffice(state, true); }

// Times the whole road as the service runs it, from the fetch to the registration. The service is
// built once before the loop, and its lookup returns the same scan whatever attachment it is asked
// for.
void BM_file_one_docx(benchmark::State& state) {
  const ScannedAttachment scan = piece(5000, QStringLiteral("texte"), QStringLiteral("docx"));
  NoQuestions prompter;
  filing::FilingCollaborators collaborators;
  collaborators.ensure_libreoffice = [](const QString&) { return true; };
  collaborators.fetch = [](const auto&) { return fetch_stand_in(); };
  filing::SingleAttachmentFiling service(
      [&](const attachment_records::Attachment&) { return std::optional(scan); },
      prompter, collaborators);
  for (auto _ : state) {
    const filing_records::FilingOutcome outcome = service.range_single_attachment_entry(docx_entry(scan));
    if (!outcome.ok) state.SkipWithError(outcome.error.toStdString().c_str());
    // The removal of the two files and of the filed entry is kept out of the measured time; only
    // the filing counts.
    state.PauseTiming();
    undo_filing(scan);
    state.ResumeTiming();
  }
}

// The same road as separate calls, each step timed on its own (milliseconds per iteration).
void BM_filing_split(benchmark::State& state) {
  const ScannedAttachment scan = piece(5001, QStringLiteral("texte"), QStringLiteral("docx"));
  const filing_records::FilingEntry entry = docx_entry(scan);
  QHash<QString, double> total;
  QElapsedTimer clock;
  // Runs the given work at once and adds its duration to the total under that name, in
  // milliseconds. The clock restarts at each call, so the steps must follow one another and not be
  // nested.
  const auto step = [&](const char* name, auto&& work) {
    clock.start();
    work();
    total[QString::fromLatin1(name)] += static_cast<double>(clock.nsecsElapsed()) / 1e6;
  };
  for (auto _ : state) {
    // Shared by the resolver and the conversion step of one iteration, which both receive its
    // address. A new one each time keeps anything from passing from one iteration to the next.
    conversion_reuse::ConversionReuse reuse;
    QString fetched;
    // Has to come first: fetched is empty until then, and the later steps read the file it names.
    step("fetch", [&] { fetched = fetch_stand_in(); });
    step("early_check", [&] {
      benchmark::DoNotOptimize(filing::SingleAttachmentFiling::destination_file_sha_relation_v0(fetched, entry.target_pdf_path));
    });
    // Runs before the copy and the conversion because their destination lies inside the searched
    // client folder: once texte.docx or texte.pdf was written there, the search could meet the
    // piece's own files.
    step("resolver", [&] {
      zorva_existing_client_file_resolver::ResolveOptions options;
      options.reuse = &reuse;
      benchmark::DoNotOptimize(zorva_existing_client_file_resolver::resolve_existing_in_client_folder(
          fetched, client_folder(), entry.display_name, true, options));
    });
    step("office_copy", [&] {
      benchmark::DoNotOptimize(filing::SingleAttachmentFiling::copy_office_original_bytes_v0(fetched, entry.target_office_path,
                                                                                           entry.cabinet_root_folder));
    });
    // Uses the same reuse object as the resolver, so this step's time depends on the resolver
    // having run before it. Timed alone, or placed first, it would measure something else.
    step("conversion_and_search", [&] {
      benchmark::DoNotOptimize(ranging_pdf_bridge::convert_file_to_pdf_v0(
          fetched, entry.target_pdf_path,
          {.original_filename = entry.display_name, .allow_real_target = true, .search_scope_root = client_folder(),
           .auto_reuse_documentary = false, .reuse = &reuse}));
    });
    // Registers under the fields of the scan, which undo_filing uses again to take the entry out.
    // The state thus returns to the same size before each iteration, and the cost of saving it
    // does not grow.
    step("state_save", [&] {
      benchmark::DoNotOptimize(ranged_state::register_attachment_ranged_v0(
          attachment_records::fields_of(scan), {.target_pdf_path = entry.target_pdf_path, .final_pdf_name = entry.pdf_name,
                                                .destination_folder = entry.destination_folder,
                                                .sender = entry.sender_email, .client_name = entry.client_name}));
    });
    // Keeps the clean-up out of the iteration's time. The steps' own figures do not depend on this
    // pause, as each is read from the separate clock.
    state.PauseTiming();
    QFile::remove(fetched);
    undo_filing(scan);
    state.ResumeTiming();
  }
  // Turns the sums into means per iteration: a resolver total of 4 000 ms over 5 iterations gives
  // a counter resolver_ms of 800.
  for (auto it = total.begin(); it != total.end(); ++it)
    state.counters[it.key().toStdString() + "_ms"] = it.value() / static_cast<double>(state.iterations());
}

// --- One PDF and the Office files of a client folder -------------------------------------------

namespace fingerprint_store = existing_file_fingerprint_store;

// Two checks rest on this count: make_office_client wants exactly that many .docx files, and
// fill_store exactly that many fingerprints after its search.
constexpr int OFFICE_FILES = 25;
QString pdf_source;  // a 10 KB text PDF
// The two client folders and .bench_work are siblings under the cabinet. The source PDF, the
// letters' texts and the store are therefore outside the folder searched when filing for Martin or
// Vide.
QString office_client() { return cabinet->filePath(QStringLiteral("Martin")); }
QString empty_client() { return cabinet->filePath(QStringLiteral("Vide")); }
QString full_store_folder() { return cabinet->filePath(QStringLiteral(".bench_work/full_store")); }

// 25 letters of other content, written as .docx by LibreOffice in one run, and the PDF to file.
bool make_office_client() {
  QDir().mkpath(empty_client());
  const QString texts = cabinet->filePath(QStringLiteral(".bench_work/texts"));
  QDir().mkpath(texts);
  // A profile of its own keeps this run apart from a LibreOffice already open under the user's
  // profile.
  QStringList arguments{QStringLiteral("--headless"), QStringLiteral("--norestore"),
                        QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(cabinet->filePath(QStringLiteral(".bench_work/lo-profile"))).toString(),
                        QStringLiteral("--convert-to"), QStringLiteral("docx"), QStringLiteral("--outdir"),
                        office_client() + QStringLiteral("/Courriers")};
  for (int index = 0; index < OFFICE_FILES; ++index) {
    const QString path = QDir(texts).filePath(QStringLiteral("lettre_%1.txt").arg(index));
    // QString::arg replaces both occurrences of %1, so letter 7 reads "Lettre 7 au confrère,
    // dossier Martin, audience du 7 mars." and no two letters have the same text.
    test_support::write_file(path, QStringLiteral("Lettre %1 au confrère, dossier Martin, audience du %1 mars.")
                                       .arg(index).toUtf8());
    arguments.append(path);
  }
  QStringList pages;
  // Four pages of 30 lines, with wording that appears in none of the letters, so that the PDF has
  // no equivalent among them.
  for (int page = 0; page < 4; ++page) {
    QStringList lines;
    for (int line = 0; line < 30; ++line) lines << QStringLiteral("Acte %1, ligne %2 : pièces communiquées").arg(page).arg(line);
    pages << lines.join(QLatin1Char('\n'));
  }
  pdf_source = cabinet->filePath(QStringLiteral(".bench_work/acte_source.pdf"));
  // The files are counted as well as the exit code checked, since a code of 0 does not show that
  // each letter was written. The PDF is made last, and only if both checks pass.
  return test_support::run_program(QStringLiteral("soffice"), arguments, nullptr, nullptr, 300000) == 0 &&
         QDir(office_client() + QStringLiteral("/Courriers")).entryList({QStringLiteral("*.docx")}).size() == OFFICE_FILES &&
         pdf_factory::write_text_pdf(pdf_source, pages);
}

// The client's name serves as its folder under the cabinet too: "Martin" gives Martin/acte.pdf.
// Every field of docx_entry that names Dupont or the Office file is replaced or cleared; the
// cabinet root and the sender are kept. A field added there for the .docx alone must be reset here
// as well.
filing_records::FilingEntry pdf_entry(const ScannedAttachment& scan, const QString& client) {
  filing_records::FilingEntry entry = docx_entry(scan);
  const QString folder = cabinet->filePath(client);
  entry.display_name = QStringLiteral("acte.pdf");
  entry.pdf_name = QStringLiteral("acte.pdf");
  entry.target_pdf_path = QDir(folder).filePath(entry.pdf_name);
  entry.planned_path = entry.target_pdf_path;
  entry.dual_office_ranging = false;
  entry.final_office_name.clear();
  entry.target_office_path.clear();
  entry.client_name = client;
  entry.destination_folder = folder;
  return entry;
}

// Files the PDF into the client folder with that store, then takes the filing back.
void file_pdf(benchmark::State& state, const QString& client, fingerprint_store::FingerprintStore* fingerprints) {
  const ScannedAttachment scan = piece(6000, QStringLiteral("acte"), QStringLiteral("pdf"));
  NoQuestions prompter;
  filing::FilingCollaborators collaborators;
  collaborators.ensure_libreoffice = [](const QString&) { return true; };
  collaborators.fetch = [](const auto&) {
    const QString path = QDir(QDir::tempPath()).filePath(QStringLiteral("bench_fetched_acte.pdf"));
    QFile::remove(path);
    QFile::copy(pdf_source, path);
    return path;
  };
  // Not owned: the caller's store must outlive this call. It is null for the empty client folder,
  // which is filed into without a store.
  collaborators.fingerprint_store = fingerprints;
  filing::SingleAttachmentFiling service(
      [&](const attachment_records::Attachment&) { return std::optional(scan); },
      prompter, collaborators);
  QElapsedTimer clock;
  clock.start();
  const filing_records::FilingOutcome outcome = service.range_single_attachment_entry(pdf_entry(scan, client));
  // SetIterationTime takes seconds, hence the division by 1e9: 250 000 000 ns become 0.25. The
  // clock is read before the outcome is checked and the filing undone, so neither counts.
  state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
  if (!outcome.ok) state.SkipWithError(outcome.error.toStdString().c_str());
  // The benchmarks repeat this filing up to 15 times into the same folder; a remaining acte.pdf or
  // filed entry would change the next one.
  QFile::remove(QDir(cabinet->filePath(client)).filePath(QStringLiteral("acte.pdf")));
  ranged_state::unregister_attachment_ranged_v0(attachment_records::fields_of(scan));
}

// The base of the ratio reported at the end of the run. The cache is cleared here as in the
// benchmark it is compared with, so that both start with nothing in memory.
void BM_file_pdf_into_empty_client(benchmark::State& state) {
  for (auto _ : state) {
    file_fingerprint_cache::clear();
    file_pdf(state, QStringLiteral("Vide"), nullptr);
  }
}

void BM_file_pdf_first_filing_25_office(benchmark::State& state) {
  for (auto _ : state) {
    file_fingerprint_cache::clear();
    // A new folder at each pass, so that no fingerprint saved by an earlier repetition is found.
    // It is declared before the store and so destroyed after it: the folder exists as long as the
    // store does.
    QTemporaryDir empty;
    fingerprint_store::FingerprintStore fingerprints(empty.path());
    file_pdf(state, QStringLiteral("Martin"), &fingerprints);
  }
}

void BM_file_pdf_new_process_full_store_25_office(benchmark::State& state) {
  for (auto _ : state) {
    file_fingerprint_cache::clear();
    fingerprint_store::FingerprintStore fingerprints(full_store_folder());
    file_pdf(state, QStringLiteral("Martin"), &fingerprints);
    // Counted after the timed filing, so that this call cannot touch the store before the filing
    // does.
    state.counters["store_entries"] = fingerprints.size();
  }
}

// The Office files' fingerprints of a first filing, then other entries up to the bound.
bool fill_store() {
  file_fingerprint_cache::clear();
  fingerprint_store::FingerprintStore fingerprints(full_store_folder());
  // Searches the folder of the letters with the store attached, so that their fingerprints are in
  // it before the filler entries are added.
  zorva_existing_client_file_resolver::resolve_existing_in_client_folder(pdf_source, office_client(), QStringLiteral("acte.pdf"), true,
                                                                         {.fingerprint_store = &fingerprints});
  // Anything but one entry per letter means that some were not converted or not recorded. Filling
  // up the store would hide this, and the benchmark would then convert letters it is meant to find
  // there.
  if (fingerprints.size() != OFFICE_FILES) return false;
  // The version comes from default options, as does the one used by the search above, so the added
  // entries and the real ones bear the same version.
  return fill_fingerprint_store_to_bound(fingerprints, zorva_existing_client_file_resolver::ResolveOptions{}.converter_version());
}

}  // namespace

BENCHMARK(BM_bare_soffice)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_bare_soffice_fresh_profile)->Unit(benchmark::kMillisecond)->Iterations(5);
// Registered, like the split below, before the PDF benchmarks: benchmarks run in this order by
// default, and those clear the fingerprint cache that main warms for these two.
BENCHMARK(BM_file_one_docx)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_filing_split)->Unit(benchmark::kMillisecond)->Iterations(5);
// The two filings of the ratio are short and their times spread on a loaded machine: more
// repetitions of them.
BENCHMARK(BM_file_pdf_into_empty_client)
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(15)->ComputeStatistics("min", smallest);
// One iteration per repetition, so that "min" is taken over separately measured filings. Three
// repetitions only, as each starts from an empty store with 25 Office files to go through.
BENCHMARK(BM_file_pdf_first_filing_25_office)
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(3)->ComputeStatistics("min", smallest);
// As many repetitions as the empty folder's filing, so that the two sides of the ratio have the
// same number of chances at a quiet moment.
BENCHMARK(BM_file_pdf_new_process_full_store_25_office)
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(15)->ComputeStatistics("min", smallest);

int main(int argc, char** argv) {
  // Has to precede the QGuiApplication, which chooses its platform plugin when it is built. The
  // offscreen one needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  BenchHome home;
  QGuiApplication app(argc, argv);
  docx_source = test_support::source_dir() + QStringLiteral("/tests/documents/fixtures/texte.docx");
  QTemporaryDir folder;
  // Set before the first make_ function, as the paths they build start from it. The folder lives
  // until main returns, so it covers all the benchmarks, and is then removed with its content.
  cabinet = &folder;
  make_client_folder();
  make_filed_state();
  // The order matters: fill_store searches for the PDF among the letters that make_office_client
  // has just written, and is not reached if that fails.
  if (!make_office_client() || !fill_store()) {
    std::fprintf(stderr, "the Office client folder or the fingerprint store could not be made\n");
    return 1;
  }
  // A first filing warms the fingerprints of the client folder's PDFs.
  {
    // Comes after fill_store, which clears the fingerprint cache and would undo the warming. The
    // filing is then taken back, so the first measured one finds neither its files nor its entry.
    const ScannedAttachment warm = piece(4999, QStringLiteral("texte"), QStringLiteral("docx"));
    NoQuestions prompter;
    filing::FilingCollaborators collaborators;
    collaborators.ensure_libreoffice = [](const QString&) { return true; };
    collaborators.fetch = [](const auto&) { return fetch_stand_in(); };
    filing::SingleAttachmentFiling service(
        [&](const attachment_records::Attachment&) { return std::optional(warm); },
        prompter, collaborators);
    service.range_single_attachment_entry(docx_entry(warm));
    undo_filing(warm);
  }
  benchmark::Initialize(&argc, argv);
  // The benchmarks are found by name, so these strings must follow any renaming of the functions.
  // The new process's filing is set against the empty folder's.
  bench_ratios::RatioReporter reporter({{"new process, full store, 25 Office / empty folder",
                                         "BM_file_pdf_new_process_full_store_25_office",
                                         {"BM_file_pdf_into_empty_client"},
                                         1.2}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

// Filing one attachment over a temporary cabinet and data home with real LibreOffice and real
// state files: a fetch stand-in writes a fixture into the preview cache (or fails), a scripted
// prompter answers the question boxes, and every scenario checks the cabinet tree, the state
// files and the empty preview cache afterwards.

#include "tracking/tracking_fixture.h"
#include "filing_entry_fixture.h"
#include "filing/single_attachment_filing.h"
#include "mail/connectors/scan/mail_scan_readonly_adapter.h"
#include "pdf_factory.h"
#include "test_support.h"
#include "tracking/attachment_identity.h"
#include "tracking/state/pending_queue.h"
#include "tracking/state/pending_state.h"
#include "tracking/state/ranged_state.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using filing_entry_fixture::dialog_entry;
using filing_records::FilingEntry;
using filing_records::FilingOutcome;
using single_attachment_filing::ExistingChoice;
using single_attachment_filing::ExistingFileMatch;
using single_attachment_filing::FilingCollaborators;
using single_attachment_filing::SingleAttachmentFiling;

namespace {

QString fixture(const QString& name) { return test_support::source_dir() + QStringLiteral("/tests/documents/fixtures/") + name; }

// Answers from a queue and records each box asked: "collision:<name>[:documentary]",
// "existing:<kinds>".
struct ScriptedPrompter : single_attachment_filing::FilingPrompter {
  // Answers are used up in the order of the boxes, whichever kind of box asks.
  QStringList answers;
  QStringList shown;

  // A box without a prepared answer is cancelled. The scenario then goes on to its end, and the
  // unexpected box shows up in the list of boxes.
  QString next() { return answers.isEmpty() ? filing_records::RANGE_ANYWAY_CANCEL_V0 : answers.takeFirst(); }

  // Only the file name is recorded, since the temporary cabinet has a different path on each run.
  QString prompt_range_anyway_collision_v0(const QString& existing_path, bool documentary) override {
    shown << QStringLiteral("collision:") + QFileInfo(existing_path).fileName() +
                 (documentary ? QStringLiteral(":documentary") : QString());
    return next();
  }
  ExistingChoice prompt_existing_client_file_choice_v0(const std::vector<ExistingFileMatch>& matches) override {
    QStringList kinds;
    for (const ExistingFileMatch& match : matches) kinds << zorva_existing_client_file_resolver::kind_text(match.kind);
    shown << QStringLiteral("existing:") + kinds.join(QLatin1Char(','));
    const QString answer = next();
    // Keeping the existing file picks the first match, so the list must not be empty when the
    // answer is "already_ranged".
    if (answer == filing_records::RANGE_ANYWAY_ALREADY_V0) return {.match = matches.front(), .cancelled = false};
    if (answer == filing_records::RANGE_ANYWAY_RANGE_V0) return {.cancelled = false, .range_anyway = true};
    // Any other answer, "cancel" included, returns the default choice, which the scenarios expect
    // to count as a cancellation.
    return {};
  }
};

// The name is split at its last dot: "../../x.pdf" gives "../../x" and "pdf", so the climbing part
// stays in the filename and reaches the filing as a mail would deliver it. A name without a dot
// gets an empty extension.
attachment_records::ScannedAttachment scan_of(const QString& full_name) {
  const qsizetype dot = full_name.lastIndexOf(QLatin1Char('.'));
  return tracking_fixture::scan_item(QStringLiteral("41"), dot < 0 ? full_name : full_name.left(dot),
                                     dot < 0 ? QString() : full_name.mid(dot + 1));
}

QStringList tree_of(const QString& root) {
  QStringList files;
  // Hidden and system entries are included so that a temporary or half-written file left in the
  // cabinet fails the comparison. Folders are not listed.
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) files << QDir(root).relativeFilePath(it.next());
  // The iterator promises no order, so the list is sorted. The comparison is by character code:
  // "acte.pdf" comes before "acte_2.pdf" because the dot precedes the underscore, and the expected
  // lists must be written that way.
  files.sort();
  return files;
}

QStringList preview_files() {
  // A cache folder that does not exist gives an empty list as well, so rows that never fetch pass
  // the same check.
  return QDir(mail_scan_readonly_adapter::PREVIEW_CACHE_DIR()).entryList(QDir::Files | QDir::Hidden);
}

// One scenario: the piece, what the cabinet holds before, the answers, what must follow.
struct Row {
  // The rows name their fields with designated initialisers, which must follow the order of
  // declaration: a field that is moved here has to be moved in the rows too. A field left out
  // keeps its default, so a refusal that sets only its error also expects an empty cabinet, no box
  // and no flag.
  QString attachment_name;
  QString source;  // fixture key of the fetched bytes
  QMap<QString, QString> before = {};  // relative path -> fixture key
  QString client = QStringLiteral("Dupont");
  // This folder is created in the cabinet before the filing starts, so no row depends on the
  // filing to create it.
  QString destination_rel = QStringLiteral("Dupont");
  QStringList answers = {};
  QString fetch_error = {};
  bool ok = false;
  QString error = {};  // exact; "~" opens an expected beginning
  QStringList after = {};
  // Boxes expected, in order and in the prompter's notation; an empty list means that nothing may
  // be asked.
  QStringList shown = {};
  QString filed_pdf_name = {};  // the name recorded (ok) or carried by filed_entry
  // Set only when the piece was recognised as a document already present; the checks on created
  // and reused_existing turn on it.
  QString match_kind = {};
  bool user_cancelled = false;
  bool collision_different = false;
  bool opened_existing = false;
  QString fake_soffice = {};  // a shell script standing in for LibreOffice
};

}  // namespace

class TestSingleAttachmentFiling : public QObject {
  Q_OBJECT

  QTemporaryDir fixtures_;
  // Maps a fixture key to its file, whether it was generated in the temporary folder or comes from
  // the source tree.
  QHash<QString, QString> fixture_paths_;
  // A list rather than a map: the position of a row is what the data table passes to the test.
  QList<QPair<QString, Row>> rows_;

  // An unknown key gives an empty path, from which nothing can be copied.
  QString bytes_path(const QString& key) const { return fixture_paths_.value(key); }

  // The key is registered only once the file is written, so a key always leads to bytes that
  // exist.
  void put(const QString& key, const QByteArray& bytes) {
    const QString path = fixtures_.filePath(key);
    QVERIFY(test_support::write_file(path, bytes));
    fixture_paths_.insert(key, path);
  }

 private Q_SLOTS:
  // The fixtures and the rows are built once. The order matters for the PDFs: the truncated and
  // the password copies are made from acte.pdf, which must be written first.
  void initTestCase() {
    QVERIFY(fixtures_.isValid());
    QVERIFY(pdf_factory::write_text_pdf(fixtures_.filePath("acte.pdf"), {"Acte de vente Dupont"}));
    // The text differs from that of acte.pdf, so neither the bytes nor the text can make the two
    // pass for the same document.
    QVERIFY(pdf_factory::write_text_pdf(fixtures_.filePath("autre.pdf"), {"Un tout autre document"}));
    fixture_paths_.insert("acte.pdf", fixtures_.filePath("acte.pdf"));
    fixture_paths_.insert("autre.pdf", fixtures_.filePath("autre.pdf"));
    QVERIFY(pdf_factory::truncated_copy(fixtures_.filePath("acte.pdf"), fixtures_.filePath("tronque.pdf")));
    fixture_paths_.insert("tronque.pdf", fixtures_.filePath("tronque.pdf"));
    QVERIFY(pdf_factory::user_password_copy(fixtures_.filePath("acte.pdf"), fixtures_.filePath("secret.pdf")));
    fixture_paths_.insert("secret.pdf", fixtures_.filePath("secret.pdf"));
    // Such a file can only be compared by its bytes; it serves both as the piece to file and as a
    // file already in the client folder.
    QVERIFY(pdf_factory::looping_page_tree_pdf(fixtures_.filePath("boucle.pdf")));
    fixture_paths_.insert("boucle.pdf", fixtures_.filePath("boucle.pdf"));
    // A genuine document, because the rows without a script have LibreOffice convert it.
    fixture_paths_.insert("texte.docx", fixture("texte.docx"));
    // These bytes only need to differ from texte.docx: the file sits in the cabinet as an existing
    // neighbour and is not the one converted.
    put("autre.docx", "PK not the same document");
    put("archive.zip", QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
    put("image.png", QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=="));
    put("setup.exe", "MZ fake program");

    // The script finds the folder after --outdir, writes the beginning of a PDF there and kills
    // itself, so the run fails although an output file exists. The name texte.pdf is fixed in the
    // script, so a row using it must file texte.docx. The doubled backslashes leave \n for the
    // shell's printf, and %% prints a single percent sign.
    const QString half_pdf = QStringLiteral(
        "#!/bin/sh\nfor a in \"$@\"; do out=\"$a\"; done\n"
        "while [ $# -gt 0 ]; do if [ \"$1\" = --outdir ]; then dir=\"$2\"; fi; shift; done\n"
        "printf '%%PDF-1.4\\n1 0 obj' > \"$dir/texte.pdf\"\nkill -SEGV $$\n");
    // With exec the sleep replaces the shell, so stopping the process that was started leaves no
    // child behind.
    const QString hang = QStringLiteral("#!/bin/sh\nexec sleep 30\n");

    // Identical bytes lead to the "existing" box, and a target name taken by other content to the
    // "collision" box. Cancelling differs too: after "existing" the error stays empty, after
    // "collision" the outcome carries the refusal text and collision_different. Filing anyway
    // never replaces a file: with Dupont/acte.pdf taken, the piece goes to Dupont/acte_2.pdf and
    // both remain. An error beginning with "~" gives only the start of the text, where the rest is
    // not fixed by the row.
    rows_ = {
        {"identical bytes at the PDF target, kept",
         {.attachment_name = "acte.pdf", .source = "acte.pdf", .before = {{"Dupont/acte.pdf", "acte.pdf"}},
          .answers = {"already_ranged"}, .ok = true, .after = {"Dupont/acte.pdf"}, .shown = {"existing:exact_binary"},
          .filed_pdf_name = "acte.pdf", .match_kind = "exact_binary"}},
        {"identical bytes at the PDF target, cancelled",
         {.attachment_name = "acte.pdf", .source = "acte.pdf", .before = {{"Dupont/acte.pdf", "acte.pdf"}},
          .answers = {"cancel"}, .ok = false, .error = "", .after = {"Dupont/acte.pdf"},
          .shown = {"existing:exact_binary"}, .user_cancelled = true}},
        {"other content at the PDF target, filed anyway under a free name",
         {.attachment_name = "acte.pdf", .source = "acte.pdf", .before = {{"Dupont/acte.pdf", "autre.pdf"}},
          .answers = {"range_anyway"}, .ok = true, .after = {"Dupont/acte.pdf", "Dupont/acte_2.pdf"},
          .shown = {"collision:acte.pdf"}, .filed_pdf_name = "acte_2.pdf"}},
        {"Word document whose PDF name is taken, cancelled",
         {.attachment_name = "texte.docx", .source = "texte.docx", .before = {{"Dupont/texte.pdf", "autre.pdf"}},
          .answers = {"cancel"}, .error = "texte.docx : fichier déjà présent (contenu différent) — écrasement refusé.",
          .after = {"Dupont/texte.pdf"}, .shown = {"collision:texte.pdf"}, .user_cancelled = true,
          .collision_different = true}},
        {"early check: open the existing file",
         {.attachment_name = "acte.pdf", .source = "acte.pdf", .before = {{"Dupont/acte.pdf", "autre.pdf"}},
          .answers = {"open_existing"}, .error = "acte.pdf : fichier déjà présent (contenu différent) — écrasement refusé.",
          .after = {"Dupont/acte.pdf"}, .shown = {"collision:acte.pdf"}, .user_cancelled = true,
          .collision_different = true, .opened_existing = true}},
        {"early check: an existing .docx with its PDF beside it counts as filed",
         {.attachment_name = "texte.docx", .source = "texte.docx",
          .before = {{"Dupont/texte.docx", "autre.docx"}, {"Dupont/texte.pdf", "autre.pdf"}},
          .answers = {"already_ranged"}, .ok = true, .after = {"Dupont/texte.docx", "Dupont/texte.pdf"},
          .shown = {"collision:texte.pdf"}, .filed_pdf_name = "texte.pdf"}},
        // Without a client folder nothing is asked; the conversion reuses the copy of its scope.
        {"no client name: the destination is the scope",
         {.attachment_name = "acte.pdf", .source = "acte.pdf",
          .before = {{"Dossier/acte_ancien.pdf", "acte.pdf"}, {"Ailleurs/acte.pdf", "acte.pdf"}}, .client = "",
          .destination_rel = "Dossier", .ok = true, .after = {"Ailleurs/acte.pdf", "Dossier/acte_ancien.pdf"},
          .filed_pdf_name = "acte_ancien.pdf"}},
        {"the same document elsewhere in the client folder, kept",
         {.attachment_name = "acte.pdf", .source = "acte.pdf", .before = {{"Dupont/2025/acte ancien.pdf", "acte.pdf"}},
          .answers = {"already_ranged"}, .ok = true, .after = {"Dupont/2025/acte ancien.pdf"},
          .shown = {"existing:exact_binary"}, .filed_pdf_name = "acte ancien.pdf", .match_kind = "exact_binary"}},
        {"Office name holding the same bytes: a plain failure",
         {.attachment_name = "texte.docx", .source = "texte.docx", .before = {{"Dupont/texte.docx", "texte.docx"}},
          .client = "", .error = "texte.docx : Le fichier Office existe déjà — écrasement refusé : texte.docx",
          .after = {"Dupont/texte.docx"}}},
        {"Word document converted with its Office copy",
         {.attachment_name = "texte.docx", .source = "texte.docx", .ok = true,
          .after = {"Dupont/texte.docx", "Dupont/texte.pdf"}, .filed_pdf_name = "texte.pdf"}},
        {"ZIP archive filed as it is",
         {.attachment_name = "archive.zip", .source = "archive.zip", .ok = true, .after = {"Dupont/archive.zip"},
          .filed_pdf_name = "archive.zip"}},
        {"image converted",
         {.attachment_name = "photo.png", .source = "image.png", .ok = true, .after = {"Dupont/photo.pdf"},
          .filed_pdf_name = "photo.pdf"}},
        {"refused type: fetched, nothing written",
         {.attachment_name = "installation.exe", .source = "setup.exe",
          .error = "installation.exe : Ce type de fichier ne peut pas être rangé (exécutable, script ou installateur)."}},
        {"the mail is gone",
         {.attachment_name = "acte.pdf", .source = "acte.pdf", .fetch_error = "source_message_unavailable",
          .error = "acte.pdf : Le mail source n'est plus disponible dans votre messagerie. Cette pièce jointe ne peut "
                   "plus être récupérée."}},
        {"zero-byte attachment",
         {.attachment_name = "vide.pdf", .source = "acte.pdf",
          .fetch_error = "Contenu de la pièce jointe vide ou introuvable.",
          .error = "vide.pdf : Contenu de la pièce jointe vide ou introuvable."}},
        {"truncated PDF filed byte for byte",
         {.attachment_name = "tronque.pdf", .source = "tronque.pdf", .ok = true, .after = {"Dupont/tronque.pdf"},
          .filed_pdf_name = "tronque.pdf"}},
        {"password PDF filed byte for byte",
         {.attachment_name = "secret.pdf", .source = "secret.pdf", .ok = true, .after = {"Dupont/secret.pdf"},
          .filed_pdf_name = "secret.pdf"}},
        // Qt PDF would spin for ever on a looping page tree: such a file has no text to compare.
        {"looping page tree filed byte for byte",
         {.attachment_name = "boucle.pdf", .source = "boucle.pdf", .ok = true, .after = {"Dupont/boucle.pdf"},
          .filed_pdf_name = "boucle.pdf"}},
        {"a looping page tree in the client folder is passed over",
         {.attachment_name = "acte.pdf", .source = "acte.pdf", .before = {{"Dupont/ancien.pdf", "boucle.pdf"}}, .ok = true,
          .after = {"Dupont/acte.pdf", "Dupont/ancien.pdf"}, .filed_pdf_name = "acte.pdf"}},
        {"a name climbing out of the folder",
         {.attachment_name = "../../x.pdf", .source = "acte.pdf", .ok = true, .after = {"Dupont/x.pdf"},
          .filed_pdf_name = "x.pdf"}},
        {"a device name", {.attachment_name = "CON.docx", .source = "texte.docx", .error = "~CON.docx : Le nom de fichier"}},
        {"a name ending in a dot", {.attachment_name = "acte.", .source = "acte.pdf", .error = "~acte. : Le nom de fichier"}},
        {"a 300-character name",
         {.attachment_name = QString(296, QLatin1Char('a')) + ".pdf", .source = "acte.pdf",
          .error = "~" + QString(296, QLatin1Char('a')) + ".pdf : "}},
        {"LibreOffice crashing after half a PDF: the Office copy is gone",
         {.attachment_name = "texte.docx", .source = "texte.docx", .error = "~texte.docx : ", .fake_soffice = half_pdf}},
        {"LibreOffice hanging past its time-out: the Office copy is gone",
         {.attachment_name = "texte.docx", .source = "texte.docx", .error = "~texte.docx : ", .fake_soffice = hang}},
    };
  }

  // Qt Test calls this before every data row as well. The scans share one message id and several
  // share a name, so entries left by one row would be found by the next.
  void init() {
    tracking_fixture::reset_state();
    QDir(mail_scan_readonly_adapter::PREVIEW_CACHE_DIR()).removeRecursively();
  }

  void scenarios_data() {
    QTest::addColumn<int>("index");
    // Only the index goes through the data table, which spares Row a meta-type. The rows are
    // already there, since initTestCase runs before any data function.
    for (int i = 0; i < rows_.size(); ++i) QTest::newRow(rows_[i].first.toUtf8().constData()) << i;
  }

  void scenarios() {
    QFETCH(int, index);
    const Row& row = rows_[index].second;
    // Each row gets its own cabinet, so the final tree holds nothing but the row's files and what
    // the filing wrote.
    QTemporaryDir cabinet;
    const QString root = cabinet.path();
    QVERIFY(QDir(root).mkpath(row.destination_rel));
    for (auto it = row.before.begin(); it != row.before.end(); ++it) {
      // QFile::copy does not create folders, so the parent comes first; this also covers files
      // outside the destination, such as Ailleurs/acte.pdf.
      QDir().mkpath(QFileInfo(root + "/" + it.key()).path());
      QVERIFY(QFile::copy(bytes_path(it.value()), root + "/" + it.key()));
    }

    const attachment_records::ScannedAttachment scan = scan_of(row.attachment_name);
    // The piece has to be pending before it is filed, because the checks at the end expect success
    // to remove that entry and failure to leave it.
    QVERIFY(pending_queue::register_attachment_pending_v0(scan));
    const attachment_records::Attachment attachment = attachment_records::scanned_attachment_to_attachment(scan, true);
    const FilingEntry entry =
        dialog_entry(attachment, root, row.client, QDir(root).filePath(row.destination_rel));

    ScriptedPrompter prompter;
    prompter.answers = row.answers;
    QStringList opened;
    FilingCollaborators collaborators;
    // The check always says yes, so the rows with a script get as far as the converter.
    collaborators.ensure_libreoffice = [](const QString&) { return true; };
    collaborators.fetch = [&](const mail_scan_readonly_adapter::ReadonlyScannedAttachment& item) {
      // A failed fetch is an exception. A known code such as "source_message_unavailable" comes
      // out as a sentence for the user, other texts appear unchanged, and both follow the
      // attachment's name.
      if (!row.fetch_error.isEmpty()) throw mail_scan_readonly_adapter::ReadonlyMailError(row.fetch_error);
      // The name is cut to 200 characters so that the 300-character row can be written to the
      // cache at all: the prefix has 26, which makes 226, below the usual limit of 255. The
      // refusal then comes from the filing and not from this copy.
      const QString path = QDir(mail_scan_readonly_adapter::PREVIEW_CACHE_DIR())
                               .filePath("0123456789_20261201093000_" +
                                         mail_scan_readonly_adapter::sanitize_preview_filename(item.filename, item.file_ext).left(200));
      // init has removed the cache folder, so the fetch creates it again.
      QDir().mkpath(QFileInfo(path).path());
      QFile::copy(bytes_path(row.source), path);
      return path;
    };
    // The name is recorded and no viewer is started.
    collaborators.open_file = [&](const QString& path) { opened << QFileInfo(path).fileName(); };
    // Declared outside the condition because the script must exist while the filing runs and the
    // folder's path is needed again for the process check.
    QTemporaryDir soffice_dir;
    if (!row.fake_soffice.isEmpty()) {
      const QString script = soffice_dir.filePath("soffice");
      QVERIFY(test_support::write_file(script, row.fake_soffice.toUtf8()));
      // The file is written without the right to execute, and the converter could not start it
      // otherwise.
      QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner);
      collaborators.converters.detect_soffice = [script] { return script; };
      // The short time-out ends the hanging script long before its sleep does.
      collaborators.converters.libreoffice_timeout = 2.0;
    }
    SingleAttachmentFiling filing(
        [](const attachment_records::Attachment& shown) {
          // The record is rebuilt from the full name shown, which gives the same scan as the one
          // registered above.
          return std::optional(scan_of(shown.full_name()));
        },
        prompter, collaborators);

    const FilingOutcome outcome = filing.range_single_attachment_entry(entry);

    QCOMPARE(outcome.ok, row.ok);
    // The rest of these messages depends on the failure, so only the announced beginning is
    // compared, and the whole text is printed when it differs.
    if (row.error.startsWith(QLatin1Char('~'))) {
      QVERIFY2(outcome.error.startsWith(row.error.mid(1)), qPrintable(outcome.error));
    } else {
      QCOMPARE(outcome.error, row.error);
    }
    // This also proves that no box was shown in the rows that expect none, since every call to the
    // prompter leaves a trace.
    QCOMPARE(prompter.shown, row.shown);
    // The whole cabinet is compared, so a partial PDF or an Office copy left by a failed
    // conversion would show as an extra file.
    QCOMPARE(tree_of(root), row.after);
    // The fetched file must be gone whatever the outcome: filed, cancelled, refused or failed.
    QCOMPARE(preview_files(), QStringList());
    QCOMPARE(outcome.user_cancelled, row.user_cancelled);
    QCOMPARE(outcome.collision_different, row.collision_different);
    QCOMPARE(outcome.opened_existing, row.opened_existing);
    // Only the "open_existing" answer opens anything, and what it opens is the file at the planned
    // target.
    QCOMPARE(opened, row.opened_existing ? QStringList{QFileInfo(entry.target_pdf_path).fileName()} : QStringList());
    QCOMPARE(outcome.existing_match_kind.value_or(QString()), row.match_kind);
    // The entry has no key from a plan, so the outcome is identified by the attachment's
    // fingerprint.
    QCOMPARE(outcome.piece_key,
             attachment_identity::build_attachment_fingerprint_v0(attachment_records::fields_of(attachment)));
    // The entry is built a second time and compared, which shows that filing under another name,
    // acte_2.pdf for instance, leaves the caller's entry as it was.
    QCOMPARE(entry.pdf_name,
             dialog_entry(attachment, root, row.client, QDir(root).filePath(row.destination_rel))
                 .pdf_name);

    const auto pending = pending_state::lookup_pending_state_entry_v0(attachment_records::fields_of(scan));
    const auto ranged = ranged_state::lookup_ranged_state_entry_v0(attachment_records::fields_of(scan));
    // The piece is in exactly one of the two states afterwards: filed on success, pending on any
    // failure or cancellation.
    QCOMPARE(ranged.has_value(), row.ok);
    QCOMPARE(pending.has_value(), !row.ok);
    if (row.ok) {
      QCOMPARE(outcome.pdf_name, row.filed_pdf_name);
      // The name kept in the state must be the one the outcome reports, also when an older file
      // such as "acte ancien.pdf" was recorded in place of a new one.
      QCOMPARE(tracked_record::entry_text(*ranged, "final_pdf_name"), row.filed_pdf_name);
      // The recorded path must lead to a real file, not just to the target that was planned.
      QVERIFY(QFileInfo(tracked_record::entry_text(*ranged, "target_pdf_path")).isFile());
      // A document recognised as present carries neither created nor reused.
      QCOMPARE(outcome.created.has_value(), row.match_kind.isEmpty());
      QCOMPARE(outcome.reused_existing.has_value(), row.match_kind.isEmpty());
    }
    if (!row.fake_soffice.isEmpty()) {
      QByteArray listing;
      // No process whose command line mentions the script's folder may outlive the filing; pgrep
      // prints nothing when it finds none.
      test_support::run_program("pgrep", {"-f", soffice_dir.path()}, &listing);
      QCOMPARE(listing, QByteArray());
    }
  }

  // When the target name is taken, the move to a free name must appear in the outcome's own entry,
  // while the entry passed in keeps the planned one.
  void moved_names_reach_the_filed_entry() {
    QTemporaryDir cabinet;
    QDir(cabinet.path()).mkpath("Dupont");
    QVERIFY(QFile::copy(bytes_path("autre.pdf"), cabinet.filePath("Dupont/acte.pdf")));
    const attachment_records::ScannedAttachment scan = scan_of("acte.pdf");
    FilingEntry entry = dialog_entry(attachment_records::scanned_attachment_to_attachment(scan), cabinet.path(),
                                     "Dupont", cabinet.filePath("Dupont"));
    // A key given by the plan takes precedence over the fingerprint that the scenarios above get
    // as piece_key.
    entry.plan_piece_key = "ligne-7";
    ScriptedPrompter prompter;
    prompter.answers = {"range_anyway"};
    FilingCollaborators collaborators;
    collaborators.fetch = [&](const auto&) {
      const QString path = QDir(mail_scan_readonly_adapter::PREVIEW_CACHE_DIR()).filePath("f_acte.pdf");
      QDir().mkpath(QFileInfo(path).path());
      QFile::copy(bytes_path("acte.pdf"), path);
      return path;
    };
    SingleAttachmentFiling filing([&](const auto&) { return std::optional(scan); },
                                  prompter, collaborators);
    const FilingOutcome outcome = filing.range_single_attachment_entry(entry);
    QVERIFY(outcome.ok);
    QCOMPARE(outcome.piece_key, QStringLiteral("ligne-7"));
    QCOMPARE(outcome.filed_entry.pdf_name, QStringLiteral("acte_2.pdf"));
    QCOMPARE(outcome.filed_entry.target_pdf_path, cabinet.filePath("Dupont/acte_2.pdf"));
    // The flag goes with the new name and marks the entry as a deliberate second copy.
    QVERIFY(outcome.filed_entry.force_new_copy);
    QCOMPARE(entry.pdf_name, QStringLiteral("acte.pdf"));
  }

  // Both refusals must come before any access to the mail or the disk, so the folders here do not
  // exist and the fetch only counts its calls.
  void stops_before_the_fetch() {
    const attachment_records::ScannedAttachment scan = scan_of("texte.docx");
    const FilingEntry entry =
        dialog_entry(attachment_records::scanned_attachment_to_attachment(scan), "/nulle/part",
                                           "Dupont", "/nulle/part/Dupont");
    ScriptedPrompter prompter;
    int fetches = 0;
    FilingCollaborators collaborators;
    collaborators.fetch = [&](const auto&) { ++fetches; return QString(); };
    // Only .docx is refused, which is the extension of this piece.
    collaborators.ensure_libreoffice = [](const QString& name) { return !name.endsWith(".docx"); };
    SingleAttachmentFiling without_office(
        [&](const auto&) { return std::optional(scan); }, prompter,
        collaborators);
    // The record is found here, so the missing LibreOffice is what stops the filing.
    QCOMPARE(without_office.range_single_attachment_entry(entry).error,
             QStringLiteral("texte.docx : LibreOffice est requis pour convertir ce format."));
    // The collaborators are the same and would still refuse the .docx, yet the error speaks of the
    // metadata: the record is looked up before LibreOffice is checked.
    SingleAttachmentFiling without_record([](const auto&) { return std::nullopt; }, prompter, collaborators);
    const FilingOutcome outcome = without_record.range_single_attachment_entry(entry);
    QCOMPARE(outcome.error, QStringLiteral("texte.docx : métadonnées insuffisantes pour retrouver la pièce jointe."));
    // A filing that stops this early still reports the planned PDF name.
    QCOMPARE(outcome.pdf_name, QStringLiteral("texte.pdf"));
    // Checked after both attempts, so neither of them fetched.
    QCOMPARE(fetches, 0);
  }

  // Another writer changes the filed state between its load and the save: the file stays, the
  // piece stays to file, and a second try records the file already in place.
  void refused_state_save_keeps_the_piece_to_file() {
    QTemporaryDir cabinet;
    QDir(cabinet.path()).mkpath("Dupont");
    const attachment_records::ScannedAttachment scan = scan_of("acte.pdf");
    QVERIFY(pending_queue::register_attachment_pending_v0(scan));
    const FilingEntry entry = dialog_entry(attachment_records::scanned_attachment_to_attachment(scan), cabinet.path(),
                                           "Dupont", cabinet.filePath("Dupont"));
    bool rival = true;
    // The starting value is not a valid success code, so the check below fails if the helper never
    // ran.
    int rival_status = -1;
    ScriptedPrompter prompter;
    FilingCollaborators collaborators;
    // The fetch serves as the moment to interfere, since it runs after the filing has begun and
    // before it saves. The state is loaded in this process first and then changed by another one,
    // so the save meets a state that is no longer the one loaded.
    collaborators.fetch = [&](const auto&) {
      (void)ranged_state::lookup_ranged_state_entry_v0(attachment_records::fields_of(scan));  // loads the state
      if (rival) rival_status = test_support::run_program(test_support::helper_program("helper_ranged_state_instance"), {"autre"});
      const QString path = QDir(mail_scan_readonly_adapter::PREVIEW_CACHE_DIR()).filePath("f_acte.pdf");
      QDir().mkpath(QFileInfo(path).path());
      QFile::copy(bytes_path("acte.pdf"), path);
      return path;
    };
    SingleAttachmentFiling filing(
        [&](const auto&) { return std::optional(scan); }, prompter,
        collaborators);
    const FilingOutcome refused = filing.range_single_attachment_entry(entry);
    QCOMPARE(rival_status, 0);
    QVERIFY(!refused.ok);
    // The message separates the two facts: the document is in the folder, but the tracking does
    // not know it.
    QCOMPARE(refused.error, QStringLiteral("acte.pdf : le fichier est bien dans le dossier client, mais le suivi n'a pas "
                                           "pu être enregistré ; la pièce reste à ranger."));
    // The path is still reported, so the caller can tell where the file went although the outcome
    // is not a success.
    QCOMPARE(refused.target_pdf_path, cabinet.filePath("Dupont/acte.pdf"));
    QVERIFY(pending_state::lookup_pending_state_entry_v0(attachment_records::fields_of(scan)).has_value());
    // Filed in the folder but not in the state: the piece must stay pending, or it would be lost
    // from both lists.
    QVERIFY(!ranged_state::is_attachment_session_ranged_v0(attachment_records::fields_of(scan)));

    // The second try runs without the rival. It meets the file left by the first, with the same
    // bytes, and the prepared answer keeps it instead of writing a second copy.
    rival = false;
    prompter.answers = {"already_ranged"};
    const FilingOutcome second = filing.range_single_attachment_entry(entry);
    QVERIFY2(second.ok, qPrintable(second.error));
    // The prompter's list covers both tries, so this single box also shows that the first one
    // asked nothing.
    QCOMPARE(prompter.shown, QStringList{"existing:exact_binary"});
    QCOMPARE(second.existing_match_kind, std::optional<QString>("exact_binary"));
    QVERIFY(!pending_state::lookup_pending_state_entry_v0(attachment_records::fields_of(scan)).has_value());
  }

  // The resolver's text fingerprint of the source and the filed PDF come from one run.
  void one_libreoffice_run_per_filing() {
    QTemporaryDir cabinet;
    QDir(cabinet.path()).mkpath("Dupont");
    // A PDF with other text in the client folder gives the resolver something to compare with,
    // which requires the text of the Word document and hence its conversion.
    QVERIFY(QFile::copy(bytes_path("autre.pdf"), cabinet.filePath("Dupont/ancien.pdf")));
    const attachment_records::ScannedAttachment scan = scan_of("texte.docx");
    const FilingEntry entry = dialog_entry(attachment_records::scanned_attachment_to_attachment(scan), cabinet.path(),
                                           "Dupont", cabinet.filePath("Dupont"));
    ScriptedPrompter prompter;
    int runs = 0;
    FilingCollaborators collaborators;
    // The original function is copied before it is replaced; calling it through collaborators
    // inside the wrapper would call the wrapper again without end.
    const auto real_run = collaborators.converters.libreoffice_run;
    collaborators.converters.libreoffice_run = [&](const QString& soffice, const QStringList& arguments,
                                                   const zorva_windows_external_process::LibreOfficeRunOptions& options) {
      ++runs;
      return real_run(soffice, arguments, options);
    };
    collaborators.fetch = [&](const auto&) {
      const QString path = QDir(mail_scan_readonly_adapter::PREVIEW_CACHE_DIR()).filePath("f_texte.docx");
      QDir().mkpath(QFileInfo(path).path());
      QFile::copy(bytes_path("texte.docx"), path);
      return path;
    };
    SingleAttachmentFiling filing(
        [&](const auto&) { return std::optional(scan); }, prompter,
        collaborators);
    const FilingOutcome outcome = filing.range_single_attachment_entry(entry);
    QVERIFY2(outcome.ok, qPrintable(outcome.error));
    // The comparison and the filing both need the converted PDF. A second run would mean that the
    // first result was thrown away.
    QCOMPARE(runs, 1);
    QVERIFY(QFileInfo(cabinet.filePath("Dupont/texte.pdf")).isFile());
    // The Office copy keeps its own name beside the PDF.
    QCOMPARE(outcome.final_office_name, QStringLiteral("texte.docx"));
  }

  void free_names_and_documents_to_record_data() {
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<bool>("dual");
    QTest::addColumn<QString>("pdf_name");
    QTest::addColumn<QString>("expected_pdf");
    QTest::addColumn<QString>("expected_office");
    QTest::newRow("free") << QStringList{} << false << "acte.pdf" << "acte.pdf" << "";
    QTest::newRow("taken") << QStringList{"acte.pdf"} << false << "acte.pdf" << "acte_2.pdf" << "";
    // A number already at the end of the name is continued: acte_3 becomes acte_4, not acte_3_2.
    QTest::newRow("counter continued") << QStringList{"acte_3.pdf"} << false << "acte_3.pdf" << "acte_4.pdf" << "";
    // The PDF and its Office copy share one number. texte_2.pdf is free but texte_2.docx is taken,
    // so both move on to 3.
    QTest::newRow("office copy name taken") << QStringList{"texte.pdf", "texte_2.docx"} << true << "texte.pdf"
                                            << "texte_3.pdf" << "texte_3.docx";
    // An empty name stands for document.pdf, which is taken here and so becomes document_2.pdf.
    QTest::newRow("no name") << QStringList{"document.pdf"} << false << "" << "document_2.pdf" << "";
  }

  void free_names_and_documents_to_record() {
    QFETCH(QStringList, present);
    QFETCH(bool, dual);
    QFETCH(QString, pdf_name);
    QFETCH(QString, expected_pdf);
    QFETCH(QString, expected_office);
    QTemporaryDir folder;
    for (const QString& name : present) QVERIFY(test_support::write_file(folder.filePath(name), "x"));
    FilingEntry entry;
    entry.destination_folder = folder.path();
    entry.pdf_name = pdf_name;
    entry.dual_office_ranging = dual;
    // Without the Office copy the field stays empty, and the check below expects it to remain so.
    if (dual) entry.final_office_name = "texte.docx";
    const FilingEntry moved = SingleAttachmentFiling::apply_unique_ranging_targets_v0(entry);
    QCOMPARE(moved.pdf_name, expected_pdf);
    QCOMPARE(moved.target_pdf_path, folder.filePath(expected_pdf));
    // Both path fields have to move together, otherwise one would still point to the taken name.
    QCOMPARE(moved.planned_path, moved.target_pdf_path);
    QCOMPARE(moved.final_office_name, dual ? expected_office : QString());
    // The flag is set even when the name was free and nothing had to move.
    QVERIFY(moved.force_new_copy);
  }

  void document_recorded_for_already_filed() {
    QTemporaryDir folder;
    QVERIFY(test_support::write_file(folder.filePath("acte.docx"), "d"));
    QVERIFY(test_support::write_file(folder.filePath("acte.pdf"), "p"));
    QVERIFY(test_support::write_file(folder.filePath("seul.docx"), "d"));
    FilingEntry entry;
    // This planned target is never created, so in the first calls it cannot be chosen.
    entry.target_pdf_path = folder.filePath("nouveau.pdf");
    // The PDF of the same stem beside an existing Office file.
    QCOMPARE(SingleAttachmentFiling::existing_pdf_path_for_already_ranged_v0(folder.filePath("acte.docx"), entry),
             folder.filePath("acte.pdf"));
    // With no PDF of the same stem and no file at the planned target, the Office file itself is
    // recorded.
    QCOMPARE(SingleAttachmentFiling::existing_pdf_path_for_already_ranged_v0(folder.filePath("seul.docx"), entry),
             folder.filePath("seul.docx"));
    // A PDF is returned as it is, whatever the case of its extension; x.PDF does not even exist in
    // the folder.
    QCOMPARE(SingleAttachmentFiling::existing_pdf_path_for_already_ranged_v0(folder.filePath("x.PDF"), entry),
             folder.filePath("x.PDF"));
    // Now the planned target exists, and it is preferred to the lone Office file although the
    // stems differ.
    entry.target_pdf_path = folder.filePath("acte.pdf");
    QCOMPARE(SingleAttachmentFiling::existing_pdf_path_for_already_ranged_v0(folder.filePath("seul.docx"), entry),
             folder.filePath("acte.pdf"));
  }

  // The paths are relative to a temporary folder, and an empty root means that no root is checked.
  // Where a target could break several rules, the expected text shows which one is reported.
  void office_target_checks_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("empty") << "" << "C" << "" << "Destination Office invalide.";
    // "N" is the one folder of the table that is never created.
    QTest::newRow("missing folder") << "N/a.docx" << "N" << "" << "Le dossier de destination n'existe pas.";
    QTest::newRow("other folder") << "D/a.docx" << "C" << "" << "La destination Office doit rester dans le dossier choisi.";
    // The target is in the chosen folder, so only the comparison with the root "D" can refuse it.
    QTest::newRow("outside the root") << "C/a.docx" << "C" << "D" << "La destination Office doit rester sous le dossier principal cabinet.";
    // The folder exists and is the chosen one, so its name alone is the reason for the refusal.
    QTest::newRow("technical folder") << "C/PDF/a.docx" << "C/PDF" << ""
                                      << "La destination Office ne peut pas utiliser un dossier technique (ORIG, PDF, mail_source).";
    QTest::newRow("device name") << "C/NUL.docx" << "C" << "" << "~Le nom de fichier";
    QTest::newRow("taken") << "C/pris.docx" << "C" << "" << "Le fichier Office existe déjà — écrasement refusé : pris.docx";
    // Qt's exists() follows links and would say that nothing is there. The name is taken all the
    // same, so the link itself has to be looked at.
    QTest::newRow("dangling link") << "C/lien.docx" << "C" << "" << "Le fichier Office existe déjà — écrasement refusé : lien.docx";
    QTest::newRow("allowed") << "C/libre.docx" << "C" << "" << "";
  }

  void office_target_checks() {
    QFETCH(QString, target);
    QFETCH(QString, destination);
    QFETCH(QString, root);
    QFETCH(QString, refusal);
    QTemporaryDir base;
    for (const char* folder : {"C", "D", "C/PDF"}) QDir(base.path()).mkpath(folder);
    QVERIFY(test_support::write_file(base.filePath("C/pris.docx"), "x"));
    // The target "disparu" is never created, which leaves the link dangling.
    QFile::link(base.filePath("C/disparu"), base.filePath("C/lien.docx"));
    // An empty text stays empty, because filePath would turn it into the temporary folder and the
    // rows for "empty" and for no root would test something else.
    const auto at = [&](const QString& relative) { return relative.isEmpty() ? QString() : base.filePath(relative); };
    const QString got =
        SingleAttachmentFiling::validate_dual_office_target_path_v0(at(target), at(destination), at(root)).value_or(QString());
    // As in the scenarios, "~" announces a beginning, here for the device name.
    if (refusal.startsWith('~')) {
      QVERIFY2(got.startsWith(refusal.mid(1)), qPrintable(got));
    } else {
      QCOMPARE(got, refusal);
    }
  }
};

QTEST_MAIN(TestSingleAttachmentFiling)
#include "test_single_attachment_filing.moc"

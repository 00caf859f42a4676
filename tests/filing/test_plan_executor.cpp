// The plan executor over a real temporary cabinet, with stand-ins for the window's operations:
// the preflight's refusals, the folder step (new clients, equivalent folders, ambiguities), the
// order and attribution of results, cancellations, template additions and exceptions.

#include "filing/plan_rangement_execute_v0.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <stdexcept>

using namespace plan_rangement_execute_v0;
using attachment_records::Attachment;
using filing_records::FilingEntry;
using filing_records::FilingOutcome;

namespace {

PlanExecutePiece piece(const QString& key, const QString& action, const QString& filename, const QString& extension,
                       const QString& destination = {}, bool pending_create = false) {
  return {.key = key, .action = action, .destination_rel = destination, .pending_create = pending_create,
          .filename = filename, .extension = extension};
}

Attachment attachment_with_digest(const QString& filename, const QString& extension, const QString& digest) {
  Attachment item;
  item.filename = filename;
  item.extension = extension;
  item.message_id = QStringLiteral("<m@x>");
  item.attachment_id = filename;
  item.content_sha256 = digest;
  return item;
}

// Every path below the root, relative, sorted.
QStringList tree_of(const QString& root) {
  QStringList paths;
  QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) paths << QDir(root).relativeFilePath(it.next());
  paths.sort();
  return paths;
}

QStringList codes_of(const std::vector<PlanPreflightIssue>& issues) {
  QStringList codes;
  for (const PlanPreflightIssue& issue : issues) codes << issue.code;
  return codes;
}

// The window's operations as stand-ins that record their calls; filing writes the entry's PDF.
struct Operations {
  QStringList calls;
  std::function<FilingOutcome(const FilingEntry&)> on_range = [this](const FilingEntry& entry) {
    QFile file(entry.target_pdf_path);
    if (!file.open(QIODevice::WriteOnly)) return FilingOutcome{.error = QStringLiteral("écriture impossible")};
    file.write("%PDF-1.4\n");
    return FilingOutcome{.ok = true, .target_pdf_path = entry.target_pdf_path, .piece_key = entry.plan_piece_key};
  };
  std::function<std::optional<QString>(const PlanExecutePiece&)> on_mark = [](const PlanExecutePiece&) {
    return std::optional<QString>();
  };
  std::function<void(const QString&)> on_template = [](const QString&) {};

  PlanExecuteResult run(const PlanExecuteRequest& request) {
    return execute_plan_rangement_v0(
        request,
        [this](const FilingEntry& entry) {
          calls << QStringLiteral("range:") + entry.plan_piece_key;
          return on_range(entry);
        },
        [this](const PlanExecutePiece& piece) {
          calls << QStringLiteral("mark:") + piece.key;
          return on_mark(piece);
        },
        [this](const std::vector<PlanExecutePiece>& group) {
          QStringList keys;
          for (const PlanExecutePiece& piece : group) keys << piece.key;
          calls << QStringLiteral("ignore:") + keys.join(QLatin1Char(','));
          return std::optional<QString>();
        },
        [this](const QString& name) {
          calls << QStringLiteral("template:") + name;
          on_template(name);
        });
  }
};

}  // namespace

class PlanExecutorTest : public QObject {
  Q_OBJECT

  QTemporaryDir cabinet_dir;
  QString cabinet;

  PlanExecuteRequest request_for(const QString& client, std::vector<PlanExecutePiece> pieces) const {
    return {.cabinet_root = cabinet, .client_name = client, .sender_email = QStringLiteral("greffe@example.org"),
            .pieces = std::move(pieces)};
  }

  void make_dir(const QString& rel) const { QVERIFY(QDir(cabinet).mkpath(rel)); }

 private Q_SLOTS:
  void init() {
    // A fresh cabinet for every case, with one existing client.
    QDir(cabinet_dir.path()).removeRecursively();
    QVERIFY(QDir().mkpath(cabinet_dir.path()));
    cabinet = cabinet_dir.path();
    make_dir(QStringLiteral("Martin"));
  }

  void preflight_refusals() {
    const auto ranger = [](const QString& key, const QString& name, const QString& ext, const QString& dest = {}) {
      return piece(key, ACTION_RANGER, name, ext, dest);
    };
    QFile(QDir(cabinet).filePath("Fichier")).open(QIODevice::WriteOnly);
    QVERIFY(QFile::link(QDir::tempPath(), QDir(cabinet).filePath("Martin/Raccourci")));
    struct Case {
      const char* name;
      std::function<void(PlanExecuteRequest&)> change;
      QStringList codes;
    };
    const std::vector<Case> cases{
        {"cabinet blank", [](PlanExecuteRequest& r) { r.cabinet_root = "  "; }, {"cabinet_missing"}},
        {"cabinet missing", [this](PlanExecuteRequest& r) { r.cabinet_root = cabinet + "/absent"; }, {"cabinet_missing"}},
        {"client invalid", [](PlanExecuteRequest& r) { r.client_name = "a/b"; }, {"client_invalid"}},
        {"new client is a file", [](PlanExecuteRequest& r) { r.client_name = "Fichier"; r.create_client = true; },
         {"client_exists"}},
        {"client missing", [](PlanExecuteRequest& r) { r.client_name = "Absent"; }, {"client_missing"}},
        {"empty plan", [](PlanExecuteRequest& r) { r.pieces.clear(); }, {"empty_plan"}},
        {"unknown action", [](PlanExecuteRequest& r) { r.pieces = {piece("1", "Classer", "acte", "pdf")}; },
         {"action_unknown"}},
        {"device name even when ignored", [](PlanExecuteRequest& r) { r.pieces = {piece("1", ACTION_IGNORE, "con", "pdf")}; },
         {"stem_invalid"}},
        {"trailing dot and slash in stems",
         [&](PlanExecuteRequest& r) {
           r.pieces = {ranger("1", "acte.", ""), ranger("2", "x", "pdf")};
           r.pieces[1].planned_stem = "../x";
         },
         {"stem_invalid", "stem_invalid"}},
        {"destinations leaving the client",
         [&](PlanExecuteRequest& r) {
           r.pieces = {ranger("1", "a", "pdf", ".."), ranger("2", "b", "pdf", "a/../../b"), ranger("3", "c", "pdf", "~"),
                       ranger("4", "d", "pdf", "Raccourci")};
         },
         {"destination_invalid", "destination_invalid", "destination_invalid", "destination_invalid"}},
        {"executable filed, and ignored",
         [&](PlanExecuteRequest& r) { r.pieces = {ranger("1", "setup", "exe"), piece("2", ACTION_IGNORE, "setup", "exe")}; },
         {"dangerous_format"}},
        {"conversions not applicable",
         [](PlanExecuteRequest& r) {
           r.pieces = {piece("1", ACTION_CONVERT_PDF, "a", "pdf"), piece("2", ACTION_CONVERT_PDF, "b", "zip"),
                       piece("3", ACTION_CONVERT_PDF, "c", "dwg")};
         },
         {"convert_pdf_noop", "convert_unsupported", "convert_unsupported"}},
        {"names differing in case",
         [&](PlanExecuteRequest& r) {
           r.pieces = {ranger("1", "a", "pdf"), ranger("2", "b", "pdf")};
           r.pieces[0].planned_stem = "Acte";
           r.pieces[1].planned_stem = "ACTE";
         },
         {"duplicate_deposit"}},
        {"docx and pdf of one stem", [&](PlanExecuteRequest& r) { r.pieces = {ranger("1", "acte", "docx"), ranger("2", "acte", "pdf")}; },
         {"duplicate_deposit"}},
        {"folder and template names",
         [](PlanExecuteRequest& r) {
           r.client_name = "Nouveau";
           r.create_client = true;
           r.pending_subfolders = {"a:b"};
           r.template_subfolders = {"CON"};
           r.template_additions = {"x/y"};
         },
         {"subfolder_invalid", "template_invalid", "template_add_invalid"}},
    };
    for (const Case& item : cases) {
      PlanExecuteRequest request = request_for("Martin", {ranger("k", "acte", "pdf")});
      item.change(request);
      const QStringList codes = codes_of(preflight_plan_execute_v0(request));
      QVERIFY2(codes == item.codes, qPrintable(QStringLiteral("%1: %2").arg(item.name, codes.join(", "))));
      const QStringList before = tree_of(cabinet);
      Operations operations;
      const PlanExecuteResult result = operations.run(request);
      QVERIFY2(result.aborted_preflight && !result.ok && !result.executed, item.name);
      QCOMPARE(result.message, result.preflight_issues.front().message);
      QVERIFY2(operations.calls.isEmpty(), item.name);
      QCOMPARE(tree_of(cabinet), before);
    }
    // The ignored executable passes on its own.
    QVERIFY(preflight_plan_execute_v0(request_for("Martin", {piece("2", ACTION_IGNORE, "setup", "exe")})).empty());
  }

  void fifteen_refusals_report_twelve() {
    std::vector<PlanExecutePiece> pieces;
    for (int index = 0; index < 15; ++index) pieces.push_back(piece(QString::number(index), ACTION_IGNORE, "con", "pdf"));
    Operations operations;
    const PlanExecuteResult result = operations.run(request_for("Martin", pieces));
    QCOMPARE(result.preflight_issues.size(), std::size_t(15));
    const QStringList lines = format_plan_bilan_text_v0(result).split('\n');
    QCOMPARE(lines.first(), QString("Plan annulé (préflight)"));
    QCOMPARE(lines.size(), 2 + 12);
    QVERIFY(lines.last().startsWith("- con.pdf : "));
  }

  void marks_and_ignores_write_only_the_collected_folders() {
    const QString digest = QString(64, QLatin1Char('c'));
    std::vector<PlanExecutePiece> pieces{piece("i1", ACTION_IGNORE, "pub", "pdf"), piece("m1", ACTION_DEJA_RANGEE, "acte", "pdf"),
                                         piece("i2", ACTION_IGNORE, "pub", "pdf", "Courriers/Reçus", true)};
    pieces[0].attachment = attachment_with_digest("pub", "pdf", digest);
    pieces[2].attachment = attachment_with_digest("pub", "pdf", digest.toUpper());
    Operations operations;
    const PlanExecuteResult result = operations.run(request_for("Martin", pieces));
    QVERIFY(result.ok && result.executed && !result.created_client);
    QCOMPARE(operations.calls, (QStringList{"mark:m1", "ignore:i1,i2"}));
    QCOMPARE(tree_of(cabinet), (QStringList{"Martin", "Martin/Courriers", "Martin/Courriers/Reçus"}));
    QCOMPARE(result.created_subfolders.size(), 2);
    QCOMPARE(result.already_ok, 1);
    QCOMPARE(result.ignored_ok, 2);
    QCOMPARE(plan_bilan_category_lines_v0(result), (QStringList{"3 pièces traitées", "2 ignorées", "1 déjà rangée"}));
  }

  void ignore_groups_follow_digest_and_name() {
    const QString digest = QString(64, QLatin1Char('a'));
    std::vector<PlanExecutePiece> pieces{piece("1", ACTION_IGNORE, "logo", "png"), piece("2", ACTION_IGNORE, "logo", "png"),
                                         piece("3", ACTION_IGNORE, "autre", "png"), piece("4", ACTION_IGNORE, "logo", "png"),
                                         piece("5", ACTION_IGNORE, "logo", "png"), piece("6", ACTION_RANGER, "logo", "png"),
                                         piece("7", ACTION_IGNORE, "logo", "png")};
    pieces[0].attachment = attachment_with_digest("logo", "png", digest);
    pieces[1].attachment = attachment_with_digest("logo", "png", " " + digest.toUpper() + " ");
    pieces[2].attachment = attachment_with_digest("autre", "png", digest);  // same content, other name
    pieces[3].attachment = attachment_with_digest("logo", "png", QString(31, QLatin1Char('a')));  // too short
    pieces[4].attachment = attachment_with_digest("logo", "png", digest);
    // piece 7 has no attachment: a group of its own
    const auto groups = group_ignore_pieces_v0(pieces);
    QStringList shape;
    for (const auto& group : groups) {
      QStringList keys;
      for (const PlanExecutePiece& member : group) keys << member.key;
      shape << keys.join(',');
    }
    QCOMPARE(shape, (QStringList{"1,2,5", "3", "4", "7"}));
  }

  void new_client_named_like_an_existing_folder() {
    make_dir(QStringLiteral("Martin/Courriers"));
    PlanExecuteRequest request = request_for("Martin", {piece("1", ACTION_IGNORE, "a", "pdf")});
    request.create_client = true;
    request.template_subfolders = {"courriers", "Factures"};
    Operations operations;
    const PlanExecuteResult result = operations.run(request);
    QVERIFY(result.ok);
    QVERIFY(result.created_client);
    QCOMPARE(result.created_subfolders, QStringList{QDir(cabinet).filePath("Martin/Factures")});
    QCOMPARE(tree_of(cabinet), (QStringList{"Martin", "Martin/Courriers", "Martin/Factures"}));

    // Nothing to create: a new client whose folders all exist is not a created client.
    const PlanExecuteResult again = operations.run(request);
    QVERIFY(again.ok && !again.created_client);
  }

  void pieces_go_into_the_equivalent_folder() {
    make_dir(QStringLiteral("Martin/factures"));
    std::vector<PlanExecutePiece> pieces{piece("1", ACTION_RANGER, "facture", "pdf", "Factures", true),
                                         piece("2", ACTION_RANGER, "relance", "pdf", "Factures/2026", true)};
    Operations operations;
    const PlanExecuteResult result = operations.run(request_for("Martin", pieces));
    QVERIFY2(result.ok, qPrintable(result.message));
    QCOMPARE(result.ranged_ok, 2);
    QCOMPARE(result.created_subfolders, QStringList{QDir(cabinet).filePath("Martin/factures/2026")});
    QCOMPARE(tree_of(cabinet), (QStringList{"Martin", "Martin/factures", "Martin/factures/2026",
                                            "Martin/factures/2026/relance.pdf", "Martin/factures/facture.pdf"}));
  }

  void two_plans_mapped_onto_one_folder_clash() {
    make_dir(QStringLiteral("Martin/pièces"));
    std::vector<PlanExecutePiece> pieces{piece("1", ACTION_RANGER, "bordereau", "pdf", "Pièces", true),
                                         piece("2", ACTION_RANGER, "bordereau", "pdf", "Pieces", true)};
    QVERIFY(preflight_plan_execute_v0(request_for("Martin", pieces)).empty());
    const PlanEntries entries = build_ranging_entries_from_plan_v0(
        request_for("Martin", pieces), ensure_plan_directory_structure_v0(request_for("Martin", pieces)).equivalent_folders);
    QCOMPARE(entries.entries.size(), std::size_t(1));
    QCOMPARE(codes_of(entries.issues), QStringList{"entry_build"});
    const QString clash = "bordereau.pdf : Deux pièces produisent le même fichier cible « bordereau.pdf » dans la même destination.";
    QCOMPARE(entries.issues.front().message, clash);

    Operations operations;
    const PlanExecuteResult result = operations.run(request_for("Martin", pieces));
    QCOMPARE(result.ranged_ok, 1);
    QCOMPARE(result.errors, 1);
    QCOMPARE(result.results.back().error, clash);
    QVERIFY(result.created_subfolders.isEmpty());
  }

  void two_equivalent_folders_stop_the_plan() {
    make_dir(QStringLiteral("Martin/factures"));
    make_dir(QStringLiteral("Martin/FACTURES"));
    Operations operations;
    const PlanExecuteResult result =
        operations.run(request_for("Martin", {piece("1", ACTION_RANGER, "f", "pdf", "Factures", true)}));
    QVERIFY(result.aborted_preflight);
    QCOMPARE(codes_of(result.preflight_issues), QStringList{"mkdir"});
    QVERIFY2(result.message.startsWith("Ambiguïté pour « Factures » : ") &&
                 result.message.endsWith(". Aucune création automatique."),
             qPrintable(result.message));
    QVERIFY(operations.calls.isEmpty());
  }

  void results_and_their_errors() {
    make_dir(QStringLiteral("Martin/Actes"));
    std::vector<PlanExecutePiece> pieces{
        piece("r1", ACTION_RANGER, "assignation", "pdf", "Actes"), piece("i1", ACTION_IGNORE, "logo", "png"),
        piece("c1", ACTION_CONVERT_PDF, "photo", "png"),           piece("m1", ACTION_DEJA_RANGEE, "ancien", "pdf"),
        piece("r2", ACTION_RANGER, "moved", "pdf"),                piece("r3", ACTION_RANGER, "annule", "pdf"),
        piece("r4", ACTION_RANGER, "muet", "pdf")};
    Operations operations;
    const auto standard = operations.on_range;
    operations.on_range = [&](const FilingEntry& entry) {
      if (entry.plan_piece_key == "r2")  // moved to a free name, then failed: its own error stays
        return FilingOutcome{.target_pdf_path = entry.target_pdf_path + " (2)", .error = "LibreOffice a échoué",
                             .piece_key = entry.plan_piece_key};
      if (entry.plan_piece_key == "r3") return FilingOutcome{.user_cancelled = true, .piece_key = entry.plan_piece_key};
      if (entry.plan_piece_key == "r4") return FilingOutcome{.piece_key = entry.plan_piece_key};
      return standard(entry);
    };
    operations.on_mark = [](const PlanExecutePiece&) { return std::optional<QString>("statut incompatible"); };
    const PlanExecuteResult result = operations.run(request_for("Martin", pieces));
    QStringList order;
    for (const PlanPieceResult& item : result.results)
      order << QStringLiteral("%1:%2:%3").arg(item.key, item.ok ? item.detail : item.error, item.filename);
    QCOMPARE(order, (QStringList{"m1:statut incompatible:ancien.pdf", "i1:ignored:logo.png", "r1:ranged:assignation.pdf",
                                 "c1:converted:photo.png", "r2:LibreOffice a échoué:moved.pdf",
                                 "r3:annulé par l'utilisateur:annule.pdf", "r4:échec de rangement:muet.pdf"}));
    QVERIFY(!result.ok);
    QCOMPARE(result.errors, 4);
    QCOMPARE(plan_bilan_category_lines_v0(result),
             (QStringList{"7 pièces traitées", "1 rangée", "1 convertie + original", "1 ignorée", "4 erreurs"}));
  }

  void entries_carry_the_plan() {
    make_dir(QStringLiteral("Martin/Actes"));
    QFile(QDir(cabinet).filePath("Martin/Actes/Contrat.pdf")).open(QIODevice::WriteOnly);
    PlanExecutePiece office = piece("k1", ACTION_RANGER, "contrat", "DOCX", "/Actes/");
    office.planned_stem = " Contrat ";
    Attachment received = attachment_with_digest("contrat", "DOCX", {});
    received.attachment_id = "part-2";
    office.attachment = received;
    const PlanEntryBuild built = build_ranging_entry_from_plan_piece_v0(office, cabinet, " Martin ", "Greffe", "g@x.org", "scope");
    QVERIFY(built.entry.has_value());
    const FilingEntry& entry = *built.entry;
    QCOMPARE(entry.attachment_id, QString("part-2"));
    QCOMPARE(entry.original_name, QString("contrat.DOCX"));
    QCOMPARE(entry.display_name, QString("Contrat.docx"));
    QCOMPARE(entry.pdf_name, QString("Contrat.pdf"));
    QCOMPARE(entry.target_pdf_path, QDir(cabinet).filePath("Martin/Actes/Contrat.pdf"));
    QCOMPARE(entry.planned_path, entry.target_pdf_path);
    QVERIFY(entry.target_already_exists);
    QCOMPARE(entry.client_name, QString("Martin"));
    QCOMPARE(entry.subfolder_name, QString("Actes"));
    QCOMPARE(entry.destination_rel, QString("Actes"));
    QCOMPARE(entry.plan_piece_key, QString("k1"));
    QVERIFY(entry.dual_office_ranging && !entry.original_only_ranging);
    QCOMPARE(entry.final_office_name, QString("Contrat.docx"));
    QCOMPARE(entry.target_office_path, QDir(cabinet).filePath("Martin/Actes/Contrat.docx"));
    QVERIFY(!entry.target_office_already_exists);

    const auto build = [&](const PlanExecutePiece& item) {
      return build_ranging_entry_from_plan_piece_v0(item, cabinet, "Martin", {}, {}, {});
    };
    const PlanEntryBuild archive = build(piece("k2", ACTION_RANGER, "pieces", "zip"));
    QVERIFY(archive.entry->original_only_ranging && !archive.entry->dual_office_ranging);
    QCOMPARE(archive.entry->original_name, QString("pieces.zip"));  // no attachment: the source name
    QVERIFY(archive.entry->attachment_id.isEmpty());
    const PlanEntryBuild image = build(piece("k3", ACTION_CONVERT_PDF, "photo", "png"));
    QVERIFY(image.entry->dual_office_ranging);
    QCOMPARE(image.entry->pdf_name, QString("photo.pdf"));
    QCOMPARE(image.entry->final_office_name, QString("photo.png"));
    QCOMPARE(build(piece("k4", ACTION_CONVERT_PDF, "plan", "dwg")).error,
             std::optional<QString>("Conversion PDF + original non applicable à ce format."));
    QCOMPARE(build(piece("k5", ACTION_IGNORE, "x", "pdf")).error, std::optional<QString>("Action non rangeable : Ignorer"));
    QCOMPARE(build(piece("k6", ACTION_RANGER, "x", "exe")).error,
             std::optional<QString>("Ce type de fichier ne peut pas être rangé (exécutable, script ou installateur)."));
  }

  void template_additions_only_for_first_level_folders() {
    std::vector<PlanExecutePiece> pieces{piece("1", ACTION_RANGER, "rapport", "pdf", "Procédure/Expertise", true)};
    PlanExecuteRequest request = request_for("Martin", pieces);
    request.template_additions = {"Procédure", "Expertise", "Casse"};
    make_dir(QStringLiteral("Martin/Casse"));
    Operations operations;
    operations.on_template = [](const QString& name) {
      if (name == "Casse") throw std::runtime_error("modèle verrouillé");
    };
    const PlanExecuteResult result = operations.run(request);
    QVERIFY(result.ok);
    QCOMPARE(result.template_updated, QStringList{"Procédure"});
    QCOMPARE(result.message, QString("Modèle : échec ajout « Casse » (modèle verrouillé)"));
    QVERIFY(operations.calls.contains("template:Procédure") && !operations.calls.contains("template:Expertise"));
  }

  void exceptions_leave_the_executor_and_keep_what_was_done() {
    std::vector<PlanExecutePiece> pieces{piece("m", ACTION_DEJA_RANGEE, "a", "pdf"),
                                         piece("r", ACTION_RANGER, "b", "pdf", "Nouveau", true)};
    Operations operations;
    operations.on_range = [](const FilingEntry&) -> FilingOutcome { throw std::runtime_error("panne"); };
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, operations.run(request_for("Martin", pieces)));
    QCOMPARE(operations.calls, (QStringList{"mark:m", "range:r"}));
    QVERIFY(QFileInfo(QDir(cabinet).filePath("Martin/Nouveau")).isDir());
  }

  void a_large_plan_runs_every_piece() {
    std::vector<PlanExecutePiece> pieces;
    for (int index = 0; index < 200; ++index)
      pieces.push_back(piece(QString::number(index), ACTION_RANGER, QStringLiteral("piece_%1").arg(index), "pdf"));
    Operations operations;
    const PlanExecuteResult result = operations.run(request_for("Martin", pieces));
    QVERIFY(result.ok);
    QCOMPARE(result.ranged_ok, 200);
    QCOMPARE(QDir(QDir(cabinet).filePath("Martin")).entryList(QDir::Files).size(), 200);
  }
};

QTEST_GUILESS_MAIN(PlanExecutorTest)
#include "test_plan_executor.moc"

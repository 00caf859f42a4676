// The road of filing one attachment: lookup, checks, fetch, early target check, existing
// document, writing, collision decision and the record in the tracking state.

#include "filing/single_attachment_filing.h"

#include "filing/rules/attachment_preview_rules.h"
#include "documents/conversion_reuse.h"
#include "documents/exclusive_file_copy.h"
#include "documents/libreoffice_version.h"
#include "documents/ranging_pdf_bridge.h"
#include "filing/filing_rules.h"
#include "foundation/console_tags.h"
#include "foundation/firm_tree_write.h"
#include "foundation/path_containment.h"
#include "documents/libreoffice_setup/zorva_libreoffice_setup.h"
#include "tracking/attachment_identity.h"
#include "tracking/piece_status.h"
#include "tracking/state/pending_state.h"
#include "tracking/state/ranged_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <exception>
#include <memory>

namespace single_attachment_filing {

using attachment_records::Attachment;
using conversion_result::ConversionResult;
namespace bridge = ranging_pdf_bridge;
namespace resolver = zorva_existing_client_file_resolver;

namespace {

// range_after_fetch_v0 tells a taken Office name from the other refusals of
// validate_dual_office_target_path_v0 by this prefix, so the message for a taken name must go on
// starting with it.
const QString OFFICE_EXISTS_PREFIX = QStringLiteral("Le fichier Office existe déjà — écrasement refusé : ");
const QString CANCELLED_DETAIL = QStringLiteral("rangement annulé");

QString base_name(const QString& path) { return QFileInfo(path).fileName(); }

QString with_name(const QString& full_name, const QString& detail) {
  return full_name + QStringLiteral(" : ") + detail;
}

// The detail of a failed conversion or copy that gave no text of its own.
QString conversion_failure_detail(const std::optional<ConversionResult>& result) {
  const ConversionResult empty;
  const ConversionResult& record = result ? *result : empty;
  // The causes are tried from the most precise to the vaguest: the record's own text, a target
  // already present, an unsupported format, then a general sentence. The returned detail is
  // therefore not empty, even without a result.
  const QString own = record.error().value_or(QString()).trimmed();
  if (!own.isEmpty()) return own;
  if (record.target_exists().value_or(false)) return QStringLiteral("fichier déjà présent — écrasement refusé");
  if (record.action() == QLatin1String("unsupported")) return QStringLiteral("format non convertible en PDF");
  return QStringLiteral("conversion PDF impossible");
}

bool is_regular_file(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

// An empty result means the file could not be hashed. Two such failures would compare equal, so
// callers must test for empty before they take equal hashes as equal files.
QString sha256_or_empty(const QString& path) {
  try {
    return bridge::sha256_file_v0(path).toLower();
  } catch (const std::exception&) {
    return {};
  }
}

// The sender named in the state files: the address, else the name.
QString sender_label(const FilingEntry& entry) {
  const QString email = entry.sender_email.trimmed();
  return email.isEmpty() ? entry.sender_name.trimmed() : email;
}

QString join_in_folder(const QString& folder, const QString& name) {
  return folder.isEmpty() ? name : QDir(folder).filePath(name);
}

// The extension keeps its dot: "a.b.pdf" gives "a.b" and ".pdf". A dot at position 0 does not
// count, so ".pdf" is all stem and has no extension.
std::pair<QString, QString> split_stem_extension(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot <= 0) return {name, QString()};
  return {name.left(dot), name.mid(dot)};
}

}  // namespace

// What one call works on: its own copies, the scan record and the conversions it made.
struct SingleAttachmentFiling::Call {
  FilingEntry entry;
  Attachment attachment;
  attachment_records::ScannedAttachment record;
  QString full_name;
  QString display_name;
  // These two keep the names as planned when the call began. The entry above may move to free
  // names during the call, while failure() goes on reporting the planned ones.
  QString initial_pdf_name;
  QString initial_target;
  QString piece_key;
  QString search_scope_root;
  // Empty until the fetch has returned, which is how the clean-up at the end knows whether there
  // is a file to remove.
  QString temp_path;
  // Handed both to the search for an existing document and to the final conversion, so it must
  // live as long as the whole call.
  std::unique_ptr<conversion_reuse::ConversionReuse> reuse;
};

// A collaborator left empty among the four tested below gets its default here, so the rest of the
// class calls them without a test. fetch, converters and fingerprint_store get no default in this
// body.
SingleAttachmentFiling::SingleAttachmentFiling(ScanRecordLookup scan_record_for_attachment,
                                               FilingPrompter& prompter, FilingCollaborators collaborators)
    : scan_record_for_attachment_(std::move(scan_record_for_attachment)),
      prompter_(prompter),
      collaborators_(std::move(collaborators)) {
  if (!collaborators_.ensure_libreoffice) {
    collaborators_.ensure_libreoffice = [](const QString& filename) {
      return zorva_libreoffice_setup::ensure_libreoffice_for_filename(nullptr, filename);
    };
  }
  if (!collaborators_.open_file) {
    collaborators_.open_file = [](const QString& path) { ranged_state::open_file_default(path); };
  }
  if (!collaborators_.fetch_error_text) {
    collaborators_.fetch_error_text = [](const ReadonlyScannedAttachment* item, const QString& error) {
      return zorva_pj_dashboard_prototype::format_real_attachment_fetch_error_v0(
                 item, error, zorva_pj_dashboard_prototype::FetchErrorContext::Range)
          .message;
    };
  }
  if (!collaborators_.current_root_folder) collaborators_.current_root_folder = [] { return QString(); };
}

// Gives every failed outcome its common fields. Name and target are the planned ones, but
// filed_entry is the entry as it stands now, with any free names it was given since. Callers that
// need other paths overwrite them afterwards.
FilingOutcome SingleAttachmentFiling::failure(const Call& call, const QString& detail) const {
  FilingOutcome outcome;
  outcome.attachment = call.attachment;
  outcome.pdf_name = call.initial_pdf_name;
  outcome.target_pdf_path = call.initial_target;
  outcome.error = with_name(call.full_name, detail);
  outcome.piece_key = call.piece_key;
  outcome.filed_entry = call.entry;
  return outcome;
}

// Runs one attachment from lookup to clean-up. The entry is copied into a local Call, so the later
// change to free names does not touch the caller's entry. From the fetch on, standard exceptions
// become failed outcomes; the lookup and the LibreOffice check run before the try block and let
// theirs through.
FilingOutcome SingleAttachmentFiling::range_single_attachment_entry(const FilingEntry& entry) {
  Call call;
  call.entry = entry;
  call.attachment = entry.attachment;
  call.full_name = entry.attachment.full_name();
  call.display_name = entry.display_name.isEmpty() ? call.full_name : entry.display_name;
  call.initial_target = entry.target_pdf_path;
  call.initial_pdf_name = entry.pdf_name.isEmpty() ? base_name(entry.target_pdf_path) : entry.pdf_name;
  // A key set by the plan wins over a computed fingerprint, so the outcome carries the key the
  // plan knows this piece by.
  call.piece_key = entry.plan_piece_key.isEmpty()
                       ? attachment_identity::build_attachment_fingerprint_v0(attachment_records::fields_of(call.attachment))
                       : entry.plan_piece_key;

  // This lookup and the LibreOffice check come before the fetch, so a refusal here leaves no
  // temporary file behind.
  std::optional<attachment_records::ScannedAttachment> record = scan_record_for_attachment_(call.attachment);
  if (!record) return failure(call, QStringLiteral("métadonnées insuffisantes pour retrouver la pièce jointe."));
  call.record = std::move(*record);
  if (!collaborators_.ensure_libreoffice(call.display_name))
    return failure(call, QStringLiteral("LibreOffice est requis pour convertir ce format."));

  const QString root = entry.cabinet_root_folder.trimmed();
  const QString client = entry.client_name.trimmed();
  // The search covers the whole client folder when root and client are both known: "/cabinet" and
  // "Client" give "/cabinet/Client". If either is blank, it is limited to the destination folder.
  if (!root.isEmpty() && !client.isEmpty()) {
    call.search_scope_root = QDir(root).filePath(client);
  } else {
    call.search_scope_root = entry.destination_folder.trimmed();
  }

  // The early target check, the search for an existing document and the conversion reach the
  // current call through this pointer instead of a parameter. It points to a local object, so it
  // is set just before the work and cleared just after it, and one object can work on only one
  // call at a time.
  call_ = &call;
  FilingOutcome outcome;
  try {
    call.reuse = std::make_unique<conversion_reuse::ConversionReuse>();
    call.temp_path = collaborators_.fetch(call.record.mail);
    // A std::runtime_error from the fetch or from the filing gets the text of a failed fetch;
    // other standard exceptions get the unexpected-error text. The order of the two handlers
    // matters, because std::runtime_error derives from std::exception and would otherwise be
    // caught by the wider one.
    outcome = range_fetched(call);
  } catch (const std::runtime_error& error) {
    outcome = failure(call, collaborators_.fetch_error_text(&call.record.mail, QString::fromUtf8(error.what())));
  } catch (const std::exception& error) {
    outcome = failure(call, QStringLiteral("erreur inattendue (%1)").arg(QString::fromUtf8(error.what())));
  }
  call_ = nullptr;
  // The fetched file is removed after success, failure and cancellation alike, so an outcome must
  // not refer to it. When the fetch itself threw, the path is still empty and nothing is removed.
  if (is_regular_file(call.temp_path)) QFile::remove(call.temp_path);
  return outcome;
}

// Goes from the cheapest question to the dearest: is the planned target taken, does the client
// folder already hold the document, and only then is anything written. A check that returns an
// outcome ends the road; one that returns none lets it go on, perhaps after moving call.entry to
// free names.
FilingOutcome SingleAttachmentFiling::range_fetched(Call& call) {
  if (auto early = handle_exact_target_collision_after_fetch_v0(call.temp_path, call.entry, call.attachment))
    return *early;
  if (auto existing = try_resolve_existing_before_ranging_v0(call.temp_path, call.entry, call.attachment))
    return *existing;
  // The target is read from call.entry and not from initial_target, because either check above may
  // have moved it to a free name.
  const FilingPayload written = range_after_fetch_v0(call.temp_path, call.entry, call.display_name,
                                                     call.entry.target_pdf_path, call.search_scope_root);
  // The payload comes back with the entry it belongs to. After a collision that can be a moved
  // copy of call.entry, and success must be recorded under the names of that copy.
  const auto [payload, effective_entry] =
      resolve_ranging_collision_v0(written, call.entry, call.temp_path, call.search_scope_root, call.display_name);
  if (payload.ok) return finish_success(call, payload, effective_entry);
  FilingOutcome outcome;
  // A cancellation is tested before the error text, since the payload of a cancelled collision is
  // also not ok. It always gets the same detail and keeps the flag that tells whether the user
  // chose to open the existing file.
  if (payload.user_cancelled) {
    outcome = failure(call, CANCELLED_DETAIL);
    outcome.user_cancelled = true;
    outcome.opened_existing = payload.opened_existing;
    return outcome;
  }
  const QString detail = payload.error.trimmed();
  return failure(call, detail.isEmpty() ? conversion_failure_detail(payload.result) : detail);
}

// Turns written or already present files into a tracking record and then into the outcome. The
// lasting record comes first; session mark and pending list change only once it is saved.
FilingOutcome SingleAttachmentFiling::finish_success(Call& call, const FilingPayload& payload,
                                                     const FilingEntry& effective_entry) {
  const ConversionResult result = payload.result.value_or(ConversionResult{});
  // The path in the result wins over the planned one. For a piece the user declared already filed
  // it names the existing document, which may stand under another name than the entry's target.
  QString recorded_path = result.target_pdf_path.isEmpty() ? effective_entry.target_pdf_path : result.target_pdf_path;
  QString recorded_name = base_name(recorded_path);
  if (recorded_name.isEmpty()) recorded_name = effective_entry.pdf_name;
  // Only a file really on disk is recorded. Path and name are emptied together, here and for the
  // Office file below, so the record does not hold a name without a file.
  if (!is_regular_file(recorded_path)) recorded_path.clear(), recorded_name.clear();
  QString office_path = payload.target_office_path.isEmpty() ? effective_entry.target_office_path : payload.target_office_path;
  QString office_name = effective_entry.final_office_name;
  if (!is_regular_file(office_path)) office_path.clear(), office_name.clear();

  const QString sender = sender_label(effective_entry);
  const attachment_records::ScannedAttachment& scanned = call.record;
  // Stays false when the registration throws as well as when it refuses, so both cases take the
  // same failure branch below.
  bool saved = false;
  try {
    saved = ranged_state::register_attachment_ranged_v0(
        attachment_records::fields_of(scanned),
        {.target_pdf_path = recorded_path,
         .final_pdf_name = recorded_name,
         .destination_folder = effective_entry.destination_folder,
         .sender = sender,
         .client_name = effective_entry.client_name.trimmed(),
         .manual_mark = false,
         .final_office_name = office_name,
         .target_office_path = office_path,
         .sender_name = effective_entry.sender_name,
         .from_name = scanned.mail.from_name});
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s register ranged failed (%s): %s\n", console_tags::FILED_STATE,
                 call.full_name.toUtf8().constData(), error.what());
    std::fflush(stderr);
  }
  // The filed document is not removed when the record fails. The outcome is a failure, so the
  // piece stays to be filed, but it carries the actual path and name in place of the planned ones
  // so that the document can be found.
  if (!saved) {
    FilingOutcome outcome = failure(call, QStringLiteral("le fichier est bien dans le dossier client, mais le suivi "
                                                         "n'a pas pu être enregistré ; la pièce reste à ranger."));
    outcome.target_pdf_path = recorded_path;
    outcome.pdf_name = recorded_name;
    return outcome;
  }
  // Reached only with a saved record; earlier, a failed registration would take the piece off the
  // pending list without any trace of where it went. The saved record uses the fields of the scan
  // record, while these two calls use those of the attachment.
  ranged_state::mark_attachment_session_ranged_v0(attachment_records::fields_of(call.attachment));
  pending_state::unregister_attachment_pending_v0(attachment_records::fields_of(call.attachment), sender);

  FilingOutcome outcome;
  outcome.ok = true;
  outcome.attachment = call.attachment;
  outcome.pdf_name = recorded_name;
  outcome.target_pdf_path = recorded_path;
  outcome.reused_existing = result.reused_existing().value_or(false);
  // A result that says nothing about its origin counts as new: reused defaults to false and
  // created to its opposite, true. With reused true and created unset, created becomes false.
  outcome.created = result.created().value_or(!*outcome.reused_existing);
  // The name counts as well as the entry's flag, so a recorded "pieces.ZIP" is reported as an
  // original archive even when the flag is not set.
  outcome.zip_original_ranging =
      effective_entry.zip_original_ranging || recorded_name.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive);
  outcome.original_only_ranging = effective_entry.original_only_ranging;
  outcome.target_office_path = office_path;
  outcome.final_office_name = office_name;
  outcome.piece_key = call.piece_key;
  outcome.filed_entry = call.entry;
  return outcome;
}

// Files the piece by recording where the chosen document already stands; nothing is copied or
// converted. The tracking state gets the path and the kind of match, and the outcome then points
// to that document instead of the planned target.
FilingOutcome SingleAttachmentFiling::record_existing_match(Call& call, const ExistingFileMatch& match) {
  const bool recorded = ranged_state::persist_existing_client_file_ranged_v0(
      call.attachment, match.absolute_path,
      {.sender = sender_label(call.entry), .sender_name = call.entry.sender_name, .match_kind = resolver::kind_text(match.kind)});
  // The failed outcome is built first and returned as it is when the state was not saved. On
  // success its error is cleared and its paths are replaced below.
  FilingOutcome outcome = failure(call, QStringLiteral("impossible d'enregistrer l'emplacement"));
  outcome.pdf_name = call.entry.pdf_name.isEmpty() ? base_name(call.entry.target_pdf_path) : call.entry.pdf_name;
  outcome.target_pdf_path = call.entry.target_pdf_path;
  if (!recorded) return outcome;
  ranged_state::mark_attachment_session_ranged_v0(attachment_records::fields_of(call.attachment));
  outcome.ok = true;
  outcome.error.clear();
  outcome.attachment = call.attachment;
  outcome.pdf_name = base_name(match.absolute_path);
  outcome.target_pdf_path = match.absolute_path;
  outcome.existing_match_kind = resolver::kind_text(match.kind);
  return outcome;
}

// --- Early target check ------------------------------------------------------------------------

QString SingleAttachmentFiling::destination_file_sha_relation_v0(const QString& source, const QString& destination) {
  // Anything that holds the name counts as taken, not only a regular file, so a folder standing at
  // the target gives "unusable" in the next test and not "none".
  if (destination.isEmpty() || !bridge::name_taken(destination)) return QString::fromLatin1(RELATION_NONE);
  if (!QFileInfo(destination).isFile() || !is_regular_file(source)) return QString::fromLatin1(RELATION_UNUSABLE);
  const QString source_sha = sha256_or_empty(source);
  const QString destination_sha = sha256_or_empty(destination);
  // A file that cannot be hashed is "unusable" and not "different", so the user is not offered a
  // choice based on a comparison that did not take place.
  if (source_sha.isEmpty() || destination_sha.isEmpty()) return QString::fromLatin1(RELATION_UNUSABLE);
  return QString::fromLatin1(source_sha == destination_sha ? RELATION_IDENTICAL : RELATION_DIFFERENT);
}

std::optional<FilingOutcome> SingleAttachmentFiling::handle_exact_target_collision_after_fetch_v0(
    const QString& temp_path, FilingEntry& entry, Attachment& /*attachment*/) {
  // Needs the current call, so this method may run only between the setting and the clearing of
  // call_. No outcome means that filing goes on, either because the target is free or because the
  // entry has just been moved to a free name.
  Call& call = *call_;
  const QString target = entry.target_pdf_path.trimmed();
  const QString relation = destination_file_sha_relation_v0(temp_path, target);
  if (relation == QLatin1String(RELATION_NONE)) return std::nullopt;

  // Reports the entry's present name and target, and marks a collision with different content. The
  // cancelled choice on identical content further down uses it too and has to reset that mark.
  const auto early_failure = [&](const QString& detail) {
    FilingOutcome outcome = failure(call, detail);
    outcome.pdf_name = entry.pdf_name.isEmpty() ? base_name(target) : entry.pdf_name;
    outcome.target_pdf_path = entry.target_pdf_path;
    outcome.collision_different = true;
    return outcome;
  };
  if (relation == QLatin1String(RELATION_UNUSABLE)) {
    return early_failure(QStringLiteral("la destination prévue existe mais n'est pas un fichier utilisable. "
                                        "Aucun fichier ne sera écrasé."));
  }
  if (relation == QLatin1String(RELATION_DIFFERENT)) {
    // The second argument says whether the existing file is an equivalent document. It is false
    // here because only the bytes have been compared so far.
    const QString decision = prompter_.prompt_range_anyway_collision_v0(QFileInfo(target).absoluteFilePath(), false);
    if (decision == filing_records::RANGE_ANYWAY_RANGE_V0) {
      // Changes call.entry itself through the reference, so the search and the writing that follow
      // both work with the new names.
      rebind_ranging_entry_to_unique_targets_v0(entry);
      return std::nullopt;
    }
    if (decision == filing_records::RANGE_ANYWAY_ALREADY_V0) {
      // Nothing has been written at this point, so the payload carries only the planned Office
      // path. finish_success drops that path if no such file exists.
      FilingPayload payload;
      payload.target_office_path = entry.target_office_path;
      return finish_success(call, already_filed_payload(payload, QFileInfo(target).absoluteFilePath(), entry), entry);
    }
    FilingOutcome outcome =
        early_failure(QStringLiteral("fichier déjà présent (contenu différent) — écrasement refusé."));
    // Every answer other than filing under a new name or already filed counts as a cancellation,
    // including the choice to open the file.
    outcome.user_cancelled = true;
    if (decision == filing_records::RANGE_ANYWAY_OPEN_V0) {
      try {
        collaborators_.open_file(QFileInfo(target).absoluteFilePath());
      } catch (const std::exception&) {
      }
      // Reports the user's choice to open the file, not the success of the launch: an exception
      // from the opener changes neither the flag nor the outcome.
      outcome.opened_existing = true;
    }
    return outcome;
  }

  // The same bytes already stand at the target.
  const QString root = firm_root_of(entry);
  const QString client_folder = resolver::client_root_from_cabinet(root, entry.client_name);
  const QString absolute = QFileInfo(target).absoluteFilePath();
  // This match is put together by hand in the shape the folder search returns, so the same prompt
  // and the same recording serve both cases. Without a known client folder the relative path is
  // just the file name.
  const ExistingFileMatch match{absolute,
                                client_folder.isEmpty() ? base_name(target)
                                                        : resolver::relative_path_under_client(absolute, client_folder),
                                resolver::ExistingMatchKind::exact_binary, QFileInfo(target).size(),
                                sha256_or_empty(target)};
  const ExistingChoice choice = prompter_.prompt_existing_client_file_choice_v0({match});
  if (choice.range_anyway) {
    rebind_ranging_entry_to_unique_targets_v0(entry);
    return std::nullopt;
  }
  if (choice.cancelled || !choice.match) {
    // An empty detail would still leave the attachment's name and a colon in the error, so it is
    // cleared. Declining an identical file is a cancellation, not a collision with different
    // content.
    FilingOutcome outcome = early_failure(QString());
    outcome.error.clear();
    outcome.collision_different = false;
    outcome.user_cancelled = true;
    return outcome;
  }
  return record_existing_match(call, *choice.match);
}

// --- Existing document in the client folder ----------------------------------------------------

std::optional<FilingOutcome> SingleAttachmentFiling::try_resolve_existing_before_ranging_v0(
    const QString& temp_path, FilingEntry& entry, Attachment& attachment) {
  Call& call = *call_;
  const QString root = firm_root_of(entry);
  const QString client_folder = resolver::client_root_from_cabinet(root, entry.client_name);
  // Without a client folder there is nothing to search, and filing goes on with the entry
  // unchanged.
  if (client_folder.isEmpty()) return std::nullopt;
  resolver::ResolveOptions options;
  options.reuse = call.reuse.get();
  // A local copy that both lambdas capture by value, so neither of them depends on this object.
  const pdf_format_converters::ConverterOptions converters = collaborators_.converters;
  // The search may have to convert files to compare them. It gets the same converters as the final
  // writing, while the other options stay those the search itself asks for.
  options.convert = [converters](const QString& source, const QString& target, const bridge::ConvertOptions& given) {
    bridge::ConvertOptions with_converters = given;
    with_converters.converters = converters;
    return bridge::convert_file_to_pdf_v0(source, target, with_converters);
  };
  options.fingerprint_store = collaborators_.fingerprint_store;
  options.converter_version = [converters] { return libreoffice_version::installation_version(converters.detect_soffice()); };
  const QString original = entry.display_name.isEmpty() ? attachment.full_name() : entry.display_name;
  const resolver::ExistingFileResolveResult found =
      resolver::resolve_existing_in_client_folder(temp_path, client_folder, original, true, options);
  if (!found.has_matches()) return std::nullopt;

  const ExistingChoice choice = prompter_.prompt_existing_client_file_choice_v0(found.matches);
  // The user wants a second copy although the document was found, so the entry moves to free names
  // before the writing starts.
  if (choice.range_anyway) {
    rebind_ranging_entry_to_unique_targets_v0(entry);
    return std::nullopt;
  }
  if (choice.cancelled || !choice.match) {
    // As in the early check, the text is cleared because a cancelled choice is not an error. Name
    // and target come from the entry as it stands, which the early check may already have moved.
    FilingOutcome outcome = failure(call, QString());
    outcome.error.clear();
    outcome.pdf_name = entry.pdf_name.isEmpty() ? base_name(entry.target_pdf_path) : entry.pdf_name;
    outcome.target_pdf_path = entry.target_pdf_path;
    outcome.user_cancelled = true;
    return outcome;
  }
  return record_existing_match(call, *choice.match);
}

// --- Writing -----------------------------------------------------------------------------------

QString SingleAttachmentFiling::firm_root_of(const FilingEntry& entry) const {
  // The root named in the entry wins over the current one, so a piece planned under one root is
  // still checked against that root after the current root has changed.
  const QString root = entry.cabinet_root_folder.trimmed();
  return root.isEmpty() ? collaborators_.current_root_folder() : root;
}

// Returns the first reason to refuse the Office target, or none, and writes nothing. Comparisons
// use normalized absolute paths, so a relative or roundabout spelling of the folder is judged by
// the place it names.
std::optional<QString> SingleAttachmentFiling::validate_dual_office_target_path_v0(const QString& office_target,
                                                                                  const QString& destination_folder,
                                                                                  const QString& root_folder) {
  if (office_target.trimmed().isEmpty() || destination_folder.trimmed().isEmpty())
    return QStringLiteral("Destination Office invalide.");
  if (!QFileInfo(destination_folder).isDir()) return QStringLiteral("Le dossier de destination n'existe pas.");
  const QString target = path_containment::normalized_absolute_path(office_target);
  const QString folder = path_containment::normalized_absolute_path(destination_folder);
  // The file must stand directly in the chosen folder: for the folder "/cabinet/a", the target
  // "/cabinet/a/b/x.docx" is refused because its parent is "/cabinet/a/b". Letter case follows the
  // rule of the platform.
  if (QFileInfo(target).absolutePath().compare(folder, path_containment::platform_case_rule()) != 0)
    return QStringLiteral("La destination Office doit rester dans le dossier choisi.");
  if (!root_folder.trimmed().isEmpty() &&
      !filing_rules::is_path_under_root(target, path_containment::normalized_absolute_path(root_folder)))
    return QStringLiteral("La destination Office doit rester sous le dossier principal cabinet.");
  // An empty root skips this test and the one before it; the target is then bound only to the
  // chosen folder.
  if (!root_folder.trimmed().isEmpty()) {
    if (auto outside = firm_tree_write::outside_root_error(folder, root_folder.trimmed())) return outside;
  }
  if (filing_rules::path_uses_technical_subdir_name(target))
    return QStringLiteral("La destination Office ne peut pas utiliser un dossier technique (ORIG, PDF, mail_source).");
  if (auto refused = bridge::target_name_guard_error(base_name(target))) return refused;
  // Kept last so that the prefixed message is given only for a target that passed every other
  // test. The caller can then treat it as a plain collision and offer a new name.
  if (bridge::name_taken(target)) return OFFICE_EXISTS_PREFIX + base_name(target);
  return std::nullopt;
}

// Copies the fetched file byte for byte and returns an error text, or none on success. Folders are
// made first, under the same root limit as the copy.
std::optional<QString> SingleAttachmentFiling::copy_office_original_bytes_v0(const QString& source,
                                                                            const QString& office_target,
                                                                            const QString& root_folder) {
  if (!is_regular_file(source)) return QStringLiteral("Fichier Office temporaire introuvable.");
  const QString root = root_folder.trimmed();
  if (auto refused = firm_tree_write::make_folders(QFileInfo(office_target).absolutePath(), root))
    return QStringLiteral("Impossible de copier le fichier Office : %1").arg(*refused);
  // The name was free when it was validated but can be taken since, so the copy must claim it
  // exclusively. A taken name returns before the rollback below, which therefore touches only a
  // file this copy has made.
  const exclusive_file_copy::CopyResult copied =
      exclusive_file_copy::copy_file_exclusive(source, office_target, {.inside_root = root});
  if (copied.outcome == exclusive_file_copy::CopyOutcome::name_taken) return OFFICE_EXISTS_PREFIX + base_name(office_target);
  if (!copied.ok()) return QStringLiteral("Impossible de copier le fichier Office : %1").arg(copied.error);
  const QFileInfo written(office_target);
  // A copy of another size than the source is incomplete and is taken away again, so a cut-off
  // document does not stay in the client folder.
  if (!written.isFile() || written.size() != QFileInfo(source).size()) {
    filing_rules::rollback_created_office_copy_v0(office_target);
    return QStringLiteral("Copie Office incomplète.");
  }
  return std::nullopt;
}

// Writes the Office copy first if one is wanted, then the PDF or the original, and reports in a
// payload instead of throwing. The Office copy is undone when the second file fails. Collisions
// come back as failed payloads, and the question to the user is left to
// resolve_ranging_collision_v0.
FilingPayload SingleAttachmentFiling::range_after_fetch_v0(const QString& temp_path, const FilingEntry& entry,
                                                           const QString& display_name, const QString& target_pdf_path,
                                                           const QString& search_scope_root) {
  FilingPayload payload;
  payload.target_office_path = entry.target_office_path;
  // The entry's flag, the source name and the target name are each enough to refuse, so a
  // forbidden extension is caught on either side of a renaming. This stands before anything is
  // written.
  if (entry.dangerous_ranging || filing_rules::is_dangerous_ranging_ext_v0(display_name) ||
      filing_rules::is_dangerous_ranging_ext_v0(target_pdf_path)) {
    payload.error = QStringLiteral("Ce type de fichier ne peut pas être rangé (exécutable, script ou installateur).");
    return payload;
  }
  bool office_copied = false;
  const QString firm_root = firm_root_of(entry);
  try {
    if (entry.dual_office_ranging) {
      const QString office_target = entry.target_office_path;
      if (auto refused = validate_dual_office_target_path_v0(office_target, entry.destination_folder, firm_root)) {
        payload.error = *refused;
        // Only a taken name is a collision the user can decide on; the other refusals return with
        // the error alone.
        if (refused->startsWith(OFFICE_EXISTS_PREFIX)) {
          payload.existing_path = office_target;
          const QString fetched = sha256_or_empty(temp_path);
          // Unreadable content does not count as identical, hence the test for an empty hash.
          // Identical bytes make the payload ineligible for filing anyway; different or unreadable
          // ones leave it eligible.
          payload.binary_identical = !fetched.isEmpty() && fetched == sha256_or_empty(office_target);
          payload.range_anyway_eligible = !payload.binary_identical;
        }
        return payload;
      }
      if (auto failed = copy_office_original_bytes_v0(temp_path, office_target, firm_root)) {
        payload.error = *failed;
        return payload;
      }
      // Set only after a complete copy, so the rollbacks below cannot remove an Office file that
      // stood there before.
      office_copied = true;
    }

    ConversionResult result;
    // Archives and pieces filed as originals are copied, the others converted to PDF. In both
    // branches unique names are switched off: a new name comes from
    // apply_unique_ranging_targets_v0, after the user has asked for it.
    if (entry.zip_original_ranging || entry.original_only_ranging) {
      result = bridge::copy_original_file_for_ranging_v0(temp_path, target_pdf_path,
                                                         {.original_filename = display_name,
                                                          .allow_real_target = true,
                                                          .search_scope_root = search_scope_root,
                                                          .allow_unique_name = false,
                                                          .force_new_copy = entry.force_new_copy,
                                                          .firm_root = firm_root});
    } else {
      // The reuse is passed only while a call is running, so this method also works without one.
      // The search for equivalent documents is switched off because
      // try_resolve_existing_before_ranging_v0 has its own place earlier on the road.
      result = bridge::convert_file_to_pdf_v0(temp_path, target_pdf_path,
                                              {.original_filename = display_name,
                                               .allow_real_target = true,
                                               .search_scope_root = search_scope_root,
                                               .allow_unique_name = false,
                                               .auto_reuse_documentary = false,
                                               .force_new_copy = entry.force_new_copy,
                                               .reuse = call_ != nullptr ? call_->reuse.get() : nullptr,
                                               .converters = collaborators_.converters,
                                               .firm_root = firm_root});
    }
    payload.result = result;
    if (!result.ok()) {
      // The two files belong together: without its PDF the Office copy is removed, which also
      // frees its name for another attempt.
      if (office_copied) filing_rules::rollback_created_office_copy_v0(entry.target_office_path);
      payload.error = conversion_failure_detail(result);
      return payload;
    }
    // The Office file is tested again after the conversion, because ok promises that both files
    // are there.
    if (entry.dual_office_ranging && !is_regular_file(entry.target_office_path)) {
      payload.error = QStringLiteral("Le fichier Office n'est pas présent après copie.");
      return payload;
    }
    payload.ok = true;
    return payload;
  } catch (const std::exception& error) {
    // The flag lies outside the try block so that an exception in the conversion still undoes the
    // finished Office copy.
    if (office_copied) filing_rules::rollback_created_office_copy_v0(entry.target_office_path);
    payload.ok = false;
    payload.error = QStringLiteral("erreur inattendue (%1)").arg(QString::fromUtf8(error.what()));
    return payload;
  }
}

// --- Collision decision ------------------------------------------------------------------------

bool SingleAttachmentFiling::payload_is_range_anyway_eligible_v0(const FilingPayload& payload) {
  // Success and identical bytes rule the choice out before eligibility is read. Payload and result
  // can each carry either flag, and an unset one counts as false: if the payload says eligible but
  // its result says identical, the answer is false.
  if (payload.ok) return false;
  const bool result_identical = payload.result && payload.result->binary_identical().value_or(false);
  if (payload.binary_identical || result_identical) return false;
  const bool result_eligible = payload.result && payload.result->range_anyway_eligible().value_or(false);
  return payload.range_anyway_eligible || result_eligible;
}

// Takes the first candidate that is a regular file: the path the writing step found, then the
// payload's, then the planned PDF, then the planned Office file. Empty when none of them exists,
// which callers have to expect.
QString SingleAttachmentFiling::existing_path_from_ranging_payload_v0(const FilingPayload& payload,
                                                                     const FilingEntry& entry) {
  const QStringList candidates{payload.result ? payload.result->existing_path().value_or(QString()) : QString(),
                               payload.existing_path, entry.target_pdf_path, entry.target_office_path};
  for (const QString& candidate : candidates) {
    if (is_regular_file(candidate)) return QFileInfo(candidate).absoluteFilePath();
  }
  return {};
}

// Prefers a PDF as the document to record. For "note.docx" it takes the planned PDF if that
// exists, then "note.pdf" in the same folder, and else "note.docx" itself.
QString SingleAttachmentFiling::existing_pdf_path_for_already_ranged_v0(const QString& existing_path,
                                                                       const FilingEntry& entry) {
  if (existing_path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) return existing_path;
  if (is_regular_file(entry.target_pdf_path)) return QFileInfo(entry.target_pdf_path).absoluteFilePath();
  if (!existing_path.isEmpty()) {
    const QFileInfo existing(existing_path);
    const QString beside = existing.dir().filePath(split_stem_extension(existing.fileName()).first + QStringLiteral(".pdf"));
    if (is_regular_file(beside)) return beside;
  }
  return existing_path;
}

// Passes on whether the result found an equivalent document, which the early check could not know,
// having compared only bytes.
QString SingleAttachmentFiling::decide_range_anyway_collision_v0(const FilingPayload& payload, const FilingEntry& entry) {
  const bool documentary = payload.result && payload.result->documentary_equivalent().value_or(false);
  return prompter_.prompt_range_anyway_collision_v0(existing_path_from_ranging_payload_v0(payload, entry), documentary);
}

// Makes a success out of a collision without writing. The payload's Office path is kept, but its
// result is replaced by one marked as reused, so finish_success records the existing document and
// not the failed attempt.
FilingPayload SingleAttachmentFiling::already_filed_payload(const FilingPayload& payload, const QString& existing_path,
                                                             const FilingEntry& entry) const {
  const QString document = existing_pdf_path_for_already_ranged_v0(existing_path, entry);
  FilingPayload recorded = payload;
  recorded.ok = true;
  recorded.error.clear();
  ConversionResult result;
  result.target_pdf_path = document;
  result.detail = conversion_result::Reused{};
  recorded.result = result;
  return recorded;
}

// Returns the payload together with the entry it belongs to. A success, or a failure the user
// cannot decide on, passes through unchanged.
std::pair<FilingPayload, FilingEntry> SingleAttachmentFiling::resolve_ranging_collision_v0(
    const FilingPayload& payload, const FilingEntry& entry, const QString& temp_path, const QString& search_scope_root,
    const QString& display_name) {
  if (!payload_is_range_anyway_eligible_v0(payload)) return {payload, entry};
  const QString decision = decide_range_anyway_collision_v0(payload, entry);
  if (decision == filing_records::RANGE_ANYWAY_RANGE_V0) {
    // The second attempt is made once, with the moved entry, and its payload is returned without a
    // further question. A name taken again in the meantime therefore ends as an ordinary failure.
    const FilingEntry moved = apply_unique_ranging_targets_v0(entry);
    return {range_after_fetch_v0(temp_path, moved, display_name, moved.target_pdf_path, search_scope_root), moved};
  }
  const QString existing = existing_path_from_ranging_payload_v0(payload, entry);
  if (decision == filing_records::RANGE_ANYWAY_ALREADY_V0) return {already_filed_payload(payload, existing, entry), entry};
  // Opening the file, cancelling and any unknown answer all end here, so the files are left as
  // they are unless the user clearly chose otherwise.
  FilingPayload cancelled = payload;
  cancelled.ok = false;
  cancelled.user_cancelled = true;
  cancelled.error = CANCELLED_DETAIL;
  if (decision == filing_records::RANGE_ANYWAY_OPEN_V0) {
    // The existing path can be empty or no longer a file, in which case the opener is not called.
    // opened_existing still reports the choice, as in the early check.
    if (is_regular_file(existing)) {
      try {
        collaborators_.open_file(existing);
      } catch (const std::exception&) {
      }
    }
    cancelled.opened_existing = true;
  }
  return {cancelled, entry};
}

// --- Free names --------------------------------------------------------------------------------

FilingEntry SingleAttachmentFiling::apply_unique_ranging_targets_v0(const FilingEntry& entry) {
  // Works on a copy and leaves the given entry alone, because resolve_ranging_collision_v0 needs
  // the old and the new one side by side.
  FilingEntry moved = entry;
  const QString destination = entry.destination_folder.trimmed();
  QString file_name = entry.pdf_name;
  if (file_name.isEmpty()) file_name = base_name(entry.target_pdf_path);
  // Name, stem and extension each have a fallback, so the search for a free name starts from
  // something usable: "rapport" becomes the stem "rapport" with ".pdf", while "pieces.zip" keeps
  // ".zip".
  if (file_name.isEmpty()) file_name = QStringLiteral("document.pdf");
  auto [stem, extension] = split_stem_extension(file_name);
  stem = stem.trimmed();
  if (stem.isEmpty()) stem = QStringLiteral("document");
  if (extension.isEmpty()) extension = QStringLiteral(".pdf");
  QStringList extensions{extension};
  QString office_extension;
  if (entry.dual_office_ranging && !entry.final_office_name.isEmpty()) {
    office_extension = split_stem_extension(entry.final_office_name).second;
    if (!office_extension.isEmpty()) extensions.append(office_extension);
  }
  // One stem is sought for all the extensions at once. For "note.pdf" with "note.docx" both names
  // get the same new stem, so the pair still belongs together in the folder.
  const QString free_stem = bridge::unique_ranged_stem_for_extensions_v0(destination, stem, extensions);
  moved.pdf_name = free_stem + extension;
  moved.target_pdf_path = join_in_folder(destination, moved.pdf_name);
  moved.planned_path = moved.target_pdf_path;
  // An Office name without an extension was not part of the search above, so it keeps its old
  // target.
  if (entry.dual_office_ranging && !office_extension.isEmpty()) {
    moved.final_office_name = free_stem + office_extension;
    moved.target_office_path = join_in_folder(destination, moved.final_office_name);
  }
  // Passed on to the copy and to the conversion alike, to tell them that the user has asked for a
  // further file.
  moved.force_new_copy = true;
  return moved;
}

// Replaces the entry in place. The two early checks pass call.entry here, so every later step of
// the same call sees the new names.
void SingleAttachmentFiling::rebind_ranging_entry_to_unique_targets_v0(FilingEntry& entry) {
  entry = apply_unique_ranging_targets_v0(entry);
}

}  // namespace single_attachment_filing

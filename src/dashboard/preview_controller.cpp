// Preview and opening of attachments (a double click on a row, the filing dialogs, the search
// page's pending pieces) and the firm root folder.

#include "dashboard/preview_controller.h"

#include "filing/rules/attachment_preview_rules.h"
#include "dashboard/widgets/dashboard_constants.h"
#include "foundation/widgets/zorva_qt_french.h"
#include "foundation/zorva_logging.h"
#include "tracking/state/pending_queue.h"
#include "tracking/state/ranged_state.h"
#include "tracking/state/state_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace zorva_pj_dashboard_prototype {

using attachment_records::Attachment;
using attachment_records::PieceStatus;
using mail_scan_readonly_adapter::ReadonlyScannedAttachment;

namespace {

const QString PREVIEW_BLOCKED_TITLE = QStringLiteral("Aperçu bloqué");
const QString PREVIEW_BLOCKED_TEXT = QStringLiteral("Ce type de fichier n'est pas ouvert automatiquement par sécurité.");
const QString SEARCH_REFUSED_TITLE = QStringLiteral("Ouverture refusée");
const QString SEARCH_REFUSED_TEXT = QStringLiteral("Ce type de fichier est bloqué pour des raisons de sécurité.");
const QString SEARCH_UNAVAILABLE_TITLE = QStringLiteral("Ouverture impossible");

// An empty path is skipped, which is what execute_real_preview's catch blocks hold when the fetch
// itself threw. The result of the removal is dropped, so a copy that cannot be deleted adds no
// second message.
void remove_quietly(const QString& path) {
  if (!path.isEmpty()) QFile::remove(path);
}

void log_open_pending(const char* status) {
  zorva_logging::product_log(QStringLiteral("LOCAL SEARCH"), QStringLiteral("open_pending"),
                             {{QStringLiteral("status"), QString::fromLatin1(status)}});
}

// A type absent from the simple list counts as doubtful, so an unknown extension leads to a
// question instead of a direct opening. Dangerous types are not tested here: both callers refuse
// them first.
bool needs_confirmation(const QString& full_name) {
  return is_risky_preview_extension(full_name) || !is_simple_preview_extension(full_name);
}

}  // namespace

PreviewController::PreviewController(PreviewHooks hooks) : hooks_(std::move(hooks)) {}

void PreviewController::on_attachment_double_click(const Attachment& attachment) {
  // The status is tested first, so the filed state is looked up only for a DEJA_RANGEE piece. A
  // false from open_filed_pdf falls through to the ordinary preview.
  if (attachment.status == PieceStatus::DEJA_RANGEE && open_filed_pdf(attachment)) return;
  preview_real_attachment(attachment);
}

// The result says whether the double click has been dealt with, not whether the PDF opened. False
// means that no usable file was found and that the user has seen no message yet.
bool PreviewController::open_filed_pdf(const Attachment& attachment) {
  const std::optional<boost::json::object> entry =
      ranged_state::lookup_ranged_state_entry_v0(attachment_records::fields_of(attachment), hooks_.active_sender_email());
  if (!entry) return false;
  const boost::json::value* stored = entry->if_contains("target_pdf_path");
  // get_string requires a value that holds a string, so a missing key and a value of another kind
  // are both turned away first.
  if (stored == nullptr || !stored->is_string()) return false;
  const QString path =
      QString::fromUtf8(stored->get_string().data(), static_cast<qsizetype>(stored->get_string().size())).trimmed();
  // The recorded file may have been moved or deleted since it was filed; the piece then goes to
  // the preview.
  if (path.isEmpty() || !QFileInfo(path).isFile()) return false;
  try {
    open_file_default(path, hooks_.opener);
  } catch (const std::runtime_error& error) {
    hooks_.prompts.warning(
        hooks_.dialog_parent, QStringLiteral("Ouverture impossible"),
        QStringLiteral("Impossible d'ouvrir le fichier rangé :\n") + QString::fromUtf8(error.what()));
  }
  // Also reached after a failed opening: the warning has been shown, and a false here would start
  // a preview on top of it.
  return true;
}

void PreviewController::preview_real_attachment(const Attachment& attachment) {
  // The caller's object may go with a re-render while the question is open: a copy goes on.
  const Attachment piece = attachment;
  const QString full_name = piece.full_name();
  // The refusal comes before the question, so the user is never asked to confirm a type that would
  // be blocked anyway.
  if (is_dangerous_preview_extension(full_name)) {
    hooks_.prompts.warning(hooks_.dialog_parent, PREVIEW_BLOCKED_TITLE, PREVIEW_BLOCKED_TEXT);
    return;
  }
  if (needs_confirmation(full_name) && !confirm_risky_preview(full_name)) return;
  execute_real_preview(piece);
}

bool PreviewController::confirm_risky_preview(const QString& filename) {
  return hooks_.prompts.labeled_question(
      hooks_.dialog_parent, QStringLiteral("Aperçu à risque"),
      QStringLiteral("Cette pièce jointe peut contenir des éléments actifs ou compressés.\n\n"
                     "Voulez-vous vraiment l'ouvrir en aperçu temporaire ?\n\n") +
          filename,
      zorva_qt_french::LABEL_OPEN);
}

// Starts from the lookup of the scan item. The screening of the displayed name and the question
// belong to preview_real_attachment, which must come first.
void PreviewController::execute_real_preview(const Attachment& attachment) {
  const std::optional<ReadonlyScannedAttachment> item = hooks_.readonly_item_for_attachment(attachment);
  if (!item) {
    hooks_.prompts.warning(
        hooks_.dialog_parent, QStringLiteral("Aperçu impossible"),
        attachment.pending_carryover
            ? QStringLiteral("Cette pièce n'est plus dans les derniers mails analysés. Lancez une recherche ou "
                             "augmentez la fenêtre d'actualisation.")
            : QStringLiteral("Métadonnées insuffisantes pour retrouver cette pièce jointe."));
    return;
  }
  // Declared outside the try so that the catch blocks can delete a fetched copy whose opening
  // failed. It is still empty if the fetch threw.
  QString path;
  try {
    path = hooks_.attachment_fetch(*item);
    // The copy's own name is what the system sees: it may differ from the name screened above.
    if (is_dangerous_preview_extension(QFileInfo(path).fileName())) {
      // The refused copy is deleted before the box appears, so it does not stay on disk while the
      // user reads the message.
      remove_quietly(path);
      hooks_.prompts.warning(hooks_.dialog_parent, PREVIEW_BLOCKED_TITLE, PREVIEW_BLOCKED_TEXT);
      return;
    }
    open_file_default(path, hooks_.opener);
  } catch (const std::runtime_error& error) {
    remove_quietly(path);
    // This handler must stay ahead of the std::exception one, the base class, which would
    // otherwise take these errors and lose the titles and texts chosen for the fetch.
    const FetchErrorTexts texts = format_real_attachment_fetch_error_v0(&*item, QString::fromUtf8(error.what()));
    hooks_.prompts.warning(hooks_.dialog_parent, texts.title, texts.message);
  } catch (const std::exception& error) {
    remove_quietly(path);
    hooks_.prompts.warning(hooks_.dialog_parent, QStringLiteral("Aperçu impossible"),
                           QStringLiteral("Erreur inattendue : ") + QString::fromUtf8(error.what()));
  }
}

bool PreviewController::ensure_cabinet_root_folder() {
  // The folder is tested on disk at each call, since it can disappear during the run; the user is
  // then asked again.
  if (!cabinet_root_folder_.isEmpty() && QFileInfo(cabinet_root_folder_).isDir()) return true;
  hooks_.prompts.information(hooks_.dialog_parent, QStringLiteral("Dossier principal cabinet"),
                             QStringLiteral("Veuillez définir le dossier principal cabinet."));
  const QString chosen =
      hooks_.prompts.choose_directory(hooks_.dialog_parent, QStringLiteral("Choisir le dossier principal cabinet"),
                                      cabinet_root_folder_.isEmpty() ? QDir::homePath() : cabinet_root_folder_);
  // A cancelled choice leaves the held folder and the saved setting as they were.
  if (chosen.isEmpty()) return false;
  const QString absolute = QFileInfo(chosen).absoluteFilePath();
  // Both tests come before the save, so a rejected folder replaces neither the member nor the
  // setting.
  if (!QFileInfo(absolute).isDir() || !hooks_.folder_is_readable(absolute)) {
    hooks_.prompts.warning(hooks_.dialog_parent, QStringLiteral("Dossier invalide"),
                           QStringLiteral("Le dossier principal cabinet n'existe pas ou n'est pas accessible."));
    return false;
  }
  save_cabinet_root_folder(absolute);
  return true;
}

void PreviewController::restore_cabinet_root_folder() {
  const QString root = QSettings(SETTINGS_ORG, SETTINGS_APP).value(QStringLiteral("cabinet_root_folder")).toString();
  // A saved folder that no longer exists is ignored but stays in the settings, so a later start
  // can take it again if it is back. cabinet_root_changed is not called here.
  if (!root.isEmpty() && QFileInfo(root).isDir()) cabinet_root_folder_ = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
}

void PreviewController::save_cabinet_root_folder(const QString& path) {
  if (path.isEmpty() || !QFileInfo(path).isDir()) return;
  // The stored form is absolute and normalised: "/data/firm/../cabinet/" is kept as
  // "/data/cabinet".
  cabinet_root_folder_ = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  QSettings settings(SETTINGS_ORG, SETTINGS_APP);
  settings.setValue(QStringLiteral("cabinet_root_folder"), cabinet_root_folder_);
  settings.sync();
  // Called last, so a listener that reads the folder finds the new value in both the member and
  // the settings.
  hooks_.cabinet_root_changed();
}

// Each request is logged once as "request", then with its outcome: "opened" or "unavailable". A
// declined question also counts as "unavailable".
void PreviewController::open_pending_from_search_record_v0(const global_local_search_page::SearchRecord& record) {
  log_open_pending("request");
  // The flag picks the box: information for a record that has gone out of date, warning for a
  // refusal or a failed opening.
  const auto unavailable = [this](const QString& title, const QString& text, bool warning) {
    (warning ? hooks_.prompts.warning : hooks_.prompts.information)(hooks_.dialog_parent, title, text);
    log_open_pending("unavailable");
  };
  const QString prefix = QStringLiteral("pending:");
  // "pending:abc" gives the key "abc". Another prefix, or "pending:" alone, gives an empty key,
  // and the state file is then not read.
  const QString key = record.record_id.startsWith(prefix) ? record.record_id.mid(prefix.size()) : QString();
  const boost::json::object items =
      key.isEmpty() ? boost::json::object{} : state_store::state_file_items(state_store::StateFile::PENDING);
  // The pointer leads into `items`, which must therefore live until the entry has been converted.
  const boost::json::value* entry = items.if_contains(key.toStdString());
  if (key.isEmpty() || entry == nullptr || !entry->is_object() || entry->get_object().empty()) {
    unavailable(SEARCH_UNAVAILABLE_TITLE,
                QStringLiteral("Cette pièce n’est plus disponible dans les éléments à ranger. Actualisez l’index local "
                               "pour mettre à jour les résultats."),
                false);
    return;
  }
  const std::optional<attachment_records::ScannedAttachment> scanned =
      pending_queue::pending_entry_to_scanned_attachment(entry->get_object());
  if (!scanned) {
    unavailable(SEARCH_UNAVAILABLE_TITLE,
                QStringLiteral("La pièce ne peut plus être ouverte car sa source n’est plus disponible."), false);
    return;
  }
  const ReadonlyScannedAttachment item = attachment_records::scanned_attachment_to_readonly_item(*scanned);
  // The screening works on a name with its extension: "facture" and "pdf" give "facture.pdf",
  // while an empty extension leaves the name without a trailing dot.
  const QString full_name = item.file_ext.isEmpty() ? item.filename : item.filename + QLatin1Char('.') + item.file_ext;
  if (is_dangerous_preview_extension(full_name)) {
    unavailable(SEARCH_REFUSED_TITLE, SEARCH_REFUSED_TEXT, true);
    return;
  }
  // Archives, macro-enabled and unlisted types are asked about, as for a preview.
  if (needs_confirmation(full_name) && !confirm_risky_preview(full_name)) {
    log_open_pending("unavailable");
    return;
  }
  QString path;
  try {
    path = hooks_.attachment_fetch(item);
    // The fetched copy is screened under its own name too, since that name can differ from the
    // record's.
    if (is_dangerous_preview_extension(QFileInfo(path).fileName())) {
      remove_quietly(path);
      unavailable(SEARCH_REFUSED_TITLE, SEARCH_REFUSED_TEXT, true);
      return;
    }
    open_file_default(path, hooks_.opener);
    // Reached only when the opener has returned without throwing, so "opened" is never logged for
    // a failed opening.
    log_open_pending("opened");
  } catch (const std::runtime_error& error) {
    const FetchErrorTexts texts = format_real_attachment_fetch_error_v0(&item, QString::fromUtf8(error.what()));
    unavailable(texts.title, texts.message, true);
  } catch (const std::exception&) {
    // The text of an unexpected error is not shown here, unlike in execute_real_preview.
    unavailable(SEARCH_UNAVAILABLE_TITLE, QStringLiteral("Erreur inattendue lors de l’ouverture."), true);
  }
}

}  // namespace zorva_pj_dashboard_prototype

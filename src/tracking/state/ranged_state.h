#pragma once
// What was filed into client folders: the entries of "ranged_attachments_state.json", their
// registration (filing, manual mark, document found already present), recognition with the
// upgrade of the entry found, removal of manual marks, the run set, the client folder last
// used for a sender, opening a filed file or folder, and the filed status of scan results and
// displayed attachments.

#include "tracking/attachment_records.h"
#include "tracking/state/state_store.h"
#include "tracking/system_opener.h"
#include "tracking/tracked_record.h"

#include <QString>
#include <QStringList>

#include <boost/json/object.hpp>

#include <optional>
#include <stdexcept>
#include <vector>

namespace ranged_state {

using record_fields::RecordFields;
using tracked_record::TrackedRecord;

struct FiledRegistration {
  QString target_pdf_path = {};
  QString final_pdf_name = {};
  QString destination_folder = {};
  QString sender = {};
  QString client_name = {};
  bool manual_mark = false;
  QString final_office_name = {};
  QString target_office_path = {};
  QString sender_name = {};
  QString from_name = {};
  bool existing_client_file_resolved = false;
  QString existing_match_kind = {};
};

// Stores the filed entry under the record's fingerprint and marks it in the run set. True only
// when the save was written; after a refusal the fingerprint leaves the run set again, so that
// the piece never looks filed while nothing records it.
bool register_attachment_ranged_v0(const RecordFields& record, const FiledRegistration& registration);

struct ExistingClientFile {
  QString sender = {};
  QString sender_name = {};
  QString match_kind = {};
  QString final_office_name = {};
  QString target_office_path = {};
};
// Registers a document found already present in the client folder. False for a path that is
// no existing file, and when the registration was not saved (the pending and ignored entries
// then stay); else the pending and ignored entries are removed and the result is true.
bool persist_existing_client_file_ranged_v0(const TrackedRecord& record, const QString& absolute_path,
                                            const ExistingClientFile& details = {});

// Recognition among the entries of the active scope: the fingerprint key, then the first entry
// in stored order whose stored match key, rebuilt match key, content digest or soft identity
// agrees. The entry found is upgraded (fingerprint, match key, digest) and saved when it changed.
bool is_attachment_known_ranged_v0(const RecordFields& record, const QString& sender = {});
// The same recognition by a record's keys and own digest.
bool is_known_ranged_by_keys(const attachment_keys::AttachmentKeys& keys, const QString& own_sha,
                             const QString& sender = {});
// The same recognition within the caller's state scope, for a pass over many records: the
// upgrade changes the loaded document only and sets `upgraded`; the caller then saves the filed
// document once.
bool is_attachment_known_ranged_unsaved(state_store::StateAccess& access, const RecordFields& record,
                                        const QString& sender, bool& upgraded);
// Loads the filed document and builds the indexes its recognition and state_lookup::sender_index
// look up, ahead of the first recognition, through state_store::load_outside_lock.
void preload_recognition_v0();
// The same search without any change.
std::optional<boost::json::object> lookup_ranged_state_entry_v0(const RecordFields& record, const QString& sender = {});
std::optional<QString> find_ranged_state_item_key_v0(const RecordFields& record, const QString& sender = {});
void maybe_upgrade_ranged_state_entry_v0(const QString& item_key, const QString& fingerprint,
                                         const QString& match_key, const QString& content_sha256 = {});

bool is_ranged_entry_manual_mark_v0(const boost::json::object& entry);
bool is_attachment_manual_ranged_v0(const RecordFields& record, const QString& sender = {});
// Removes the record's entry (only a manual mark when asked); client files are never touched.
bool unregister_attachment_ranged_v0(const RecordFields& record, const QString& sender = {},
                                     bool only_manual_mark = false);

bool is_attachment_session_ranged_v0(const RecordFields& record);
void mark_attachment_session_ranged_v0(const RecordFields& record);
// In the run set, or recognised as filed.
bool attachment_should_show_as_ranged_v0(const RecordFields& record, const QString& sender = {});

// The client folder (as listed) last really filed into for that account and sender.
std::optional<QString> find_preferred_client_from_ranged_history_v0(const QString& account_scope,
                                                                     const QString& sender,
                                                                     const QStringList& client_folders,
                                                                     const QString& cabinet_root = {});
// The first folder below the firm's root on the way to the destination; empty outside it.
QString client_name_from_destination_v0(const QString& root, const QString& destination);
std::optional<QString> ranged_destination_folder_from_entry(const boost::json::object& entry);

// A path to open that is empty or names nothing: "Dossier introuvable : …", "Fichier introuvable : …".
class OpenTargetMissing : public std::runtime_error {
 public:
  explicit OpenTargetMissing(const QString& message) : std::runtime_error(message.toStdString()) {}
  QString message() const { return QString::fromStdString(what()); }
};
void open_folder_default(const QString& path,
                         const system_opener::Opener& opener = system_opener::open_with_default_application);
void open_file_default(const QString& path,
                       const system_opener::Opener& opener = system_opener::open_with_default_application);

// Statuses of one sender card: filed, else ignored (entry or rule by content, no network), else
// to file; attachments in error keep theirs.
void normalize_real_attachment_statuses_v0(std::vector<attachment_records::Attachment>& attachments,
                                           const QString& sender = {});
// Filed in this run, else to file; no disk access. The items without keys are given theirs.
void normalize_real_scan_statuses_to_scan_results(std::vector<attachment_records::ScannedAttachment>& scan);
// The same for items whose keys are filled (identity_aliases::fill_attachment_keys).
void normalize_real_statuses_of_keyed_scan(std::vector<attachment_records::ScannedAttachment>& scan);
void apply_persistent_ranged_status_v0(std::vector<attachment_records::Attachment>& attachments,
                                       const QString& sender = {});
// The items without keys are given theirs.
void apply_persistent_ranged_status_to_scan_results(std::vector<attachment_records::ScannedAttachment>& scan);
// The same for items whose keys are filled.
void apply_persistent_ranged_status_to_keyed_scan(std::vector<attachment_records::ScannedAttachment>& scan);
void apply_persistent_ranged_status_to_senders(std::vector<attachment_records::Sender>& senders);

}  // namespace ranged_state

#pragma once
// Filing one attachment into a client folder: its scan record, the LibreOffice check, the fetch
// into a temporary file, the comparison with a file at the planned name, the search for the same
// document already in the client folder, the byte copy of an Office original, the conversion or
// the original copy, the user's decision on a collision, and the record in the tracking state.
// Nothing in the firm's folders is overwritten. The service changes no window object: the caller
// applies the outcome to what it shows.

#include "documents/pdf_format_converters.h"
#include "filing/filing_records.h"
#include "filing/zorva_existing_client_file_resolver.h"
#include "mail/connectors/scan/mail_scan_readonly_adapter.h"
#include "tracking/attachment_records.h"

#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace conversion_reuse {
class ConversionReuse;
}

namespace single_attachment_filing {

using filing_records::FilingEntry;
using filing_records::FilingOutcome;
using filing_records::FilingPayload;
using mail_scan_readonly_adapter::ReadonlyScannedAttachment;
using zorva_existing_client_file_resolver::ExistingFileMatch;

// The answer of the existing-document prompt.
struct ExistingChoice {
  std::optional<ExistingFileMatch> match = std::nullopt;  // "Considérer comme déjà rangée"
  bool cancelled = true;
  bool range_anyway = false;  // "Ranger quand même"
};

// The two question boxes of a filing.
class FilingPrompter {
 public:
  virtual ~FilingPrompter() = default;
  // One of the four collision decisions of filing_records.
  virtual QString prompt_range_anyway_collision_v0(const QString& existing_path, bool documentary_equivalent) = 0;
  virtual ExistingChoice prompt_existing_client_file_choice_v0(const std::vector<ExistingFileMatch>& matches) = 0;
};

// The tracking record of a displayed attachment (last scan or pending queue); none when it
// cannot be found. Its connector record is what the fetch takes.
using ScanRecordLookup = std::function<std::optional<attachment_records::ScannedAttachment>(const attachment_records::Attachment&)>;

// The collaborators with a real default.
struct FilingCollaborators {
  // May the file named so be converted now (LibreOffice present or installed)?
  std::function<bool(const QString& filename)> ensure_libreoffice = {};  // empty: the check without a window
  std::function<QString(const ReadonlyScannedAttachment&)> fetch = [](const ReadonlyScannedAttachment& item) {
    return mail_scan_readonly_adapter::fetch_attachment_to_temp_readonly_v0(item);
  };
  std::function<void(const QString& path)> open_file = {};  // empty: the system's default application
  // The detail shown for a failed fetch or step (the filing context of the window's texts).
  std::function<QString(const ReadonlyScannedAttachment* item, const QString& error)> fetch_error_text = {};
  // The window's firm root folder, used when the entry names none.
  std::function<QString()> current_root_folder = [] { return QString(); };
  pdf_format_converters::ConverterOptions converters = {};
  // The text fingerprints of Office files converted by earlier starts.
  existing_file_fingerprint_store::FingerprintStore* fingerprint_store = &existing_file_fingerprint_store::user_store();
};

// Where the fetched file stands relative to a planned target.
inline constexpr char RELATION_NONE[] = "none";
inline constexpr char RELATION_UNUSABLE[] = "unusable";
inline constexpr char RELATION_IDENTICAL[] = "identical";
inline constexpr char RELATION_DIFFERENT[] = "different";

class SingleAttachmentFiling {
 public:
  SingleAttachmentFiling(ScanRecordLookup scan_record_for_attachment, FilingPrompter& prompter,
                         FilingCollaborators collaborators = {});

  // Files one entry; a failure of the piece is an outcome, never an exception.
  FilingOutcome range_single_attachment_entry(const FilingEntry& entry);

  // The steps, on the call's own copies of entry and attachment.
  std::optional<FilingOutcome> handle_exact_target_collision_after_fetch_v0(const QString& temp_path, FilingEntry& entry,
                                                                           attachment_records::Attachment& attachment);
  std::optional<FilingOutcome> try_resolve_existing_before_ranging_v0(const QString& temp_path, FilingEntry& entry,
                                                                      attachment_records::Attachment& attachment);
  FilingPayload range_after_fetch_v0(const QString& temp_path, const FilingEntry& entry, const QString& display_name,
                                     const QString& target_pdf_path, const QString& search_scope_root);
  std::pair<FilingPayload, FilingEntry> resolve_ranging_collision_v0(const FilingPayload& payload, const FilingEntry& entry,
                                                                     const QString& temp_path,
                                                                     const QString& search_scope_root,
                                                                     const QString& display_name);
  QString decide_range_anyway_collision_v0(const FilingPayload& payload, const FilingEntry& entry);

  // A copy of the entry moved to free names (throws ranging_pdf_bridge::UniqueNameError).
  static FilingEntry apply_unique_ranging_targets_v0(const FilingEntry& entry);
  static void rebind_ranging_entry_to_unique_targets_v0(FilingEntry& entry);
  // A French refusal for the byte copy's target, or none.
  static std::optional<QString> validate_dual_office_target_path_v0(const QString& office_target,
                                                                   const QString& destination_folder,
                                                                   const QString& root_folder);
  // A French error, or none when the copy is complete; its folder stays inside the firm root.
  static std::optional<QString> copy_office_original_bytes_v0(const QString& source, const QString& office_target,
                                                              const QString& root_folder);
  // RELATION_NONE, RELATION_UNUSABLE, RELATION_IDENTICAL or RELATION_DIFFERENT.
  static QString destination_file_sha_relation_v0(const QString& source, const QString& destination);
  static bool payload_is_range_anyway_eligible_v0(const FilingPayload& payload);
  static QString existing_path_from_ranging_payload_v0(const FilingPayload& payload, const FilingEntry& entry);
  static QString existing_pdf_path_for_already_ranged_v0(const QString& existing_path, const FilingEntry& entry);

 private:
  struct Call;

  FilingOutcome range_fetched(Call& call);
  FilingOutcome finish_success(Call& call, const FilingPayload& payload, const FilingEntry& effective_entry);
  FilingOutcome record_existing_match(Call& call, const ExistingFileMatch& match);
  FilingOutcome failure(const Call& call, const QString& detail) const;
  FilingPayload already_filed_payload(const FilingPayload& payload, const QString& existing_path,
                                       const FilingEntry& entry) const;
  pdf_format_converters::ConverterOptions converters() const { return collaborators_.converters; }
  // The entry's firm root, else the window's current one.
  QString firm_root_of(const FilingEntry& entry) const;

  ScanRecordLookup scan_record_for_attachment_;
  FilingPrompter& prompter_;
  FilingCollaborators collaborators_;
  Call* call_ = nullptr;  // the call running, for its conversions and scan record
};

}  // namespace single_attachment_filing

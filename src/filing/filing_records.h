#pragma once
// The records of filing one piece: the entry that describes it, the payload passed between the
// steps after its fetch, the outcome returned for it, the collision decisions, and the report of
// a batch of entries.

#include "documents/conversion_result.h"
#include "tracking/attachment_records.h"

#include <QString>

#include <optional>
#include <vector>

namespace filing_records {

// One piece to file, built by the per-sender dialog or the plan.
struct FilingEntry {
  attachment_records::Attachment attachment = {};
  QString attachment_id = {};
  QString original_name = {};
  QString display_name = {};     // the target name chosen: it names the format
  QString target_name = {};
  QString pdf_name = {};         // the file to write in the destination
  QString target_pdf_path = {};  // destination joined with pdf_name
  QString planned_path = {};     // kept equal to target_pdf_path
  QString cabinet_root_folder = {};
  QString client_name = {};
  QString subfolder_name = {};
  QString destination_folder = {};
  QString destination_rel = {};
  QString sender_name = {};
  QString sender_email = {};
  QString account_scope = {};
  bool zip_original_ranging = false;
  bool original_only_ranging = false;
  bool dangerous_ranging = false;
  bool dual_office_ranging = false;  // a byte copy of the original beside the PDF
  QString final_office_name = {};
  QString target_office_path = {};
  bool target_already_exists = false;
  bool target_office_already_exists = false;
  QString plan_action = {};
  QString plan_piece_key = {};
  bool force_new_copy = false;  // moved to free names: always write a new file
};

// What filing one entry gave.
struct FilingOutcome {
  bool ok = false;
  attachment_records::Attachment attachment = {};
  QString pdf_name = {};
  QString target_pdf_path = {};
  QString error = {};
  bool user_cancelled = false;
  bool opened_existing = false;
  bool collision_different = false;
  std::optional<QString> existing_match_kind = std::nullopt;  // a document already present was recorded
  std::optional<bool> reused_existing = std::nullopt;         // on success of the writing road
  std::optional<bool> created = std::nullopt;
  bool zip_original_ranging = false;
  bool original_only_ranging = false;
  QString target_office_path = {};  // when the byte copy exists
  QString final_office_name = {};
  // The entry's plan key, else the attachment's fingerprint when the call began.
  QString piece_key = {};
  // The entry as the call leaves it: moved to free names by the early check or the
  // existing-document search, never by the collision decision.
  FilingEntry filed_entry = {};
};

// Passed between the steps after the fetch.
struct FilingPayload {
  bool ok = false;
  std::optional<conversion_result::ConversionResult> result = std::nullopt;
  QString error = {};
  QString target_office_path = {};
  QString existing_path = {};
  bool binary_identical = false;
  bool range_anyway_eligible = false;
  bool user_cancelled = false;
  bool opened_existing = false;
};

// The answers of the collision prompt.
inline const QString RANGE_ANYWAY_ALREADY_V0 = QStringLiteral("already_ranged");
inline const QString RANGE_ANYWAY_OPEN_V0 = QStringLiteral("open_existing");
inline const QString RANGE_ANYWAY_RANGE_V0 = QStringLiteral("range_anyway");
inline const QString RANGE_ANYWAY_CANCEL_V0 = QStringLiteral("cancel");

// What a batch of entries gave, in the entries' order.
struct BatchReport {
  int ok_count = 0;
  int fail_count = 0;  // cancelled pieces included
  std::vector<FilingEntry> successful_entries = {};
  std::vector<FilingOutcome> failures = {};
};

}  // namespace filing_records

#pragma once
// Reactivation of an ignored piece from the history: the piece goes back to the pending
// queue, with every identical copy of it that was ignored, and the ignore rules by content
// that would hide it again are removed.

#include "tracking/attachment_records.h"

#include <QString>

#include <boost/json/object.hpp>

#include <optional>
#include <vector>

namespace ignored_reactivation {

using attachment_records::ScannedAttachment;

// The scan result an ignored entry stands for (status IGNOREE, no carry-over, no note);
// none without a source block holding both ids.
std::optional<ScannedAttachment> scan_item_from_ignored_entry_v0(const boost::json::object& entry);
// The first scan result with the entry's fingerprint, or with its stored match key.
std::optional<ScannedAttachment> find_scan_item_for_ignored_entry_v0(const std::vector<ScannedAttachment>& scan_results,
                                                                     const boost::json::object& entry);

struct ReactivationCheck {
  bool allowed = false;
  QString reason;  // French, empty when allowed
};
ReactivationCheck can_reactivate_ignored_history_entry_v0(const boost::json::object& entry, const QString& account_scope,
                                                          const std::vector<ScannedAttachment>& scan_results = {});

struct ReactivationResult {
  // The first piece put back in the pending queue; none when nothing was reactivated.
  std::optional<ScannedAttachment> reactivated{};
  // A save of the ignored state was refused: nothing is reactivated (the pending entries written
  // are taken out again) and the state files keep what they hold.
  bool refused = false;
};

// Nothing when the entry may not be reactivated.
ReactivationResult reactivate_ignored_history_entry_v0(const QString& item_key, const boost::json::object& entry,
                                                       const QString& account_scope,
                                                       const std::vector<ScannedAttachment>& scan_results);

// Sets to A_RANGER every scan result sharing an identity alias with the reactivated piece and
// its entry; true when one did.
bool upgrade_scan_results_for_reactivation_v0(std::vector<ScannedAttachment>& scan_results,
                                              const ScannedAttachment& reactivated, const boost::json::object& entry);

}  // namespace ignored_reactivation

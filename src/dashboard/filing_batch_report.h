#pragma once
// What ends a filing batch of the pieces view: the report handed back to the filing dialog, and
// either the success box's counts or the warning listing the failures.

#include "foundation/widgets/filing_busy_visuals.h"
#include "filing/filing_records.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace zorva_pj_dashboard_prototype {

inline constexpr int FILING_FAILURE_LINES_SHOWN = 12;

struct FilingBatchEnd {
  filing_records::BatchReport report;
  // Every entry succeeded (at least one).
  std::optional<FilingSuccessCounts> success;
  // Otherwise: "Rangement partiel" or "Rangement impossible" and the failure lines.
  QString warning_title;
  QString warning_text;
};

// "- " and each failure's error (its PDF name when the error is empty), the first 12, then
// "- … et {n} autre(s)".
QStringList filing_failure_lines(const std::vector<filing_records::FilingOutcome>& failures);

// The outcomes of the batch's entries, in order.
FilingBatchEnd summarize_filing_batch(const std::vector<filing_records::FilingOutcome>& outcomes);

}  // namespace zorva_pj_dashboard_prototype

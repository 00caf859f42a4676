/*
 * Turns the outcomes of a filing batch into a report and the content of the closing message. One
 * pass splits the outcomes into filed entries and failures while counting how the filed ones came
 * about. The result then holds either success counts or a warning title and text, and a single
 * failure is enough for the warning. Nothing is displayed here: the caller picks the box by
 * testing whether the success counts are set.
 */
#include "dashboard/filing_batch_report.h"

namespace zorva_pj_dashboard_prototype {

using filing_records::FilingOutcome;

QStringList filing_failure_lines(const std::vector<FilingOutcome>& failures) {
  QStringList lines;
  const int total = static_cast<int>(failures.size());
  for (int index = 0; index < std::min(total, FILING_FAILURE_LINES_SHOWN); ++index) {
    const FilingOutcome& failure = failures.at(static_cast<size_t>(index));
    lines << QStringLiteral("- ") + (failure.error.isEmpty() ? failure.pdf_name : failure.error);
  }
  // With 15 failures, 12 lines are followed by one announcing 3 more; with exactly 12, nothing is
  // added.
  if (total > FILING_FAILURE_LINES_SHOWN) {
    lines << QStringLiteral("- … et %1 autre(s)").arg(total - FILING_FAILURE_LINES_SHOWN);
  }
  return lines;
}

FilingBatchEnd summarize_filing_batch(const std::vector<FilingOutcome>& outcomes) {
  FilingBatchEnd end;
  int created = 0;
  int reused = 0;
  int zip_created = 0;
  int original_created = 0;
  for (const FilingOutcome& outcome : outcomes) {
    if (!outcome.ok) {
      end.report.failures.push_back(outcome);
      continue;
    }
    end.report.successful_entries.push_back(outcome.filed_entry);
    // An unset flag counts as no, so a filed entry may add to neither the created nor the reused
    // count.
    const bool was_created = outcome.created.value_or(false);
    created += was_created ? 1 : 0;
    reused += outcome.reused_existing.value_or(false) ? 1 : 0;
    zip_created += was_created && outcome.zip_original_ranging ? 1 : 0;
    // The zip flag takes precedence, so an entry carrying both flags is counted once, as a zip;
    // entries not newly created add to neither count.
    original_created += was_created && outcome.original_only_ranging && !outcome.zip_original_ranging ? 1 : 0;
  }
  end.report.ok_count = static_cast<int>(end.report.successful_entries.size());
  end.report.fail_count = static_cast<int>(end.report.failures.size());

  // Requiring at least one success also protects the front() call below. An empty batch therefore
  // ends as "Rangement impossible", with no failure lines.
  if (end.report.ok_count > 0 && end.report.fail_count == 0) {
    end.success = FilingSuccessCounts{.ok_count = end.report.ok_count,
                                       .destination_folder = end.report.successful_entries.front().destination_folder,
                                       .created_count = created,
                                       .reused_count = reused,
                                       .zip_created_count = zip_created,
                                       .original_created_count = original_created};
    return end;
  }
  const QString head = end.report.ok_count > 0
                           ? QStringLiteral("Rangement terminé avec erreurs : %1 succès, %2 échec(s).")
                                 .arg(end.report.ok_count)
                                 .arg(end.report.fail_count)
                           : QStringLiteral("Aucun PDF n'a été créé.");
  end.warning_title = end.report.ok_count > 0 ? QStringLiteral("Rangement partiel") : QStringLiteral("Rangement impossible");
  end.warning_text = head + QStringLiteral("\n\n") + filing_failure_lines(end.report.failures).join(QLatin1Char('\n'));
  return end;
}

}  // namespace zorva_pj_dashboard_prototype

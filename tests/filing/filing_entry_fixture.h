/*
 * Builds the input for filing one attachment without opening the dialog. The attachment's
 * extension decides the names, flags and paths of the entry, and the prompter answers at once so
 * that no question can hold up a run. Paths are put together as text, with the folders left to the
 * caller.
 */
#pragma once
// The filing entry the per-sender dialog builds for one attachment, as the filing suites use it,
// and a prompter that cancels every question.

#include "documents/ranging_pdf_bridge.h"
#include "filing/filing_records.h"
#include "filing/filing_rules.h"
#include "filing/single_attachment_filing.h"

#include "tracking/attachment_records.h"

#include <QDir>

namespace filing_entry_fixture {

// The entry the per-sender dialog builds for the attachment, destination root/client[/sub].
inline filing_records::FilingEntry dialog_entry(const attachment_records::Attachment& attachment, const QString& root,
                                                const QString& client, const QString& destination) {
  filing_records::FilingEntry entry;
  entry.attachment = attachment;
  entry.attachment_id = attachment.attachment_id;
  entry.original_name = attachment.full_name();
  entry.display_name = attachment.full_name();
  entry.target_name = entry.display_name;
  const QString ext = attachment.extension;
  // This one string decides both the PDF name and the three flags below it; a convertible file
  // sets none of those flags.
  const QString kind = filing_rules::ranging_kind_v0(ext);
  if (kind == QLatin1String(filing_rules::KIND_CONVERTIBLE)) {
    entry.pdf_name = ranging_pdf_bridge::safe_pdf_name_from_original(entry.display_name);
  } else {
    // A file that is not converted keeps its own name here, so target_pdf_path can point at a
    // .zip.
    entry.pdf_name = entry.display_name;
  }
  entry.zip_original_ranging = kind == QLatin1String(filing_rules::KIND_ZIP);
  entry.original_only_ranging = kind == QLatin1String(filing_rules::KIND_ORIGINAL_SAFE);
  entry.dangerous_ranging = kind == QLatin1String(filing_rules::KIND_DANGEROUS);
  entry.dual_office_ranging = filing_rules::is_dual_ranging_office_ext_v0(ext);
  // Taken as given: nothing checks that it lies below root and client.
  entry.destination_folder = destination;
  entry.target_pdf_path = QDir(destination).filePath(entry.pdf_name);
  entry.planned_path = entry.target_pdf_path;
  // The office copy goes beside the PDF under its original name. For other extensions both office
  // fields keep their default values.
  if (entry.dual_office_ranging) {
    entry.final_office_name = entry.display_name;
    entry.target_office_path = QDir(destination).filePath(entry.final_office_name);
  }
  entry.cabinet_root_folder = root;
  entry.client_name = client;
  // The same sender that helper_file_one_attachment puts into its scanned mail, so entry and mail
  // agree.
  entry.sender_name = QStringLiteral("Cabinet Logo");
  entry.sender_email = QStringLiteral("logo@cabinet.test");
  entry.account_scope = attachment.legacy_scope;
  return entry;
}

// Answers every question box with "Annuler".
struct NoQuestions : single_attachment_filing::FilingPrompter {
  QString prompt_range_anyway_collision_v0(const QString&, bool) override { return filing_records::RANGE_ANYWAY_CANCEL_V0; }
  single_attachment_filing::ExistingChoice prompt_existing_client_file_choice_v0(
      const std::vector<single_attachment_filing::ExistingFileMatch>&) override {
    return {};
  }
};

}  // namespace filing_entry_fixture

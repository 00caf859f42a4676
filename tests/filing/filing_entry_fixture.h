#pragma once
// The filing entry the per-sender dialog builds for one attachment, as the filing suites use it.

#include "documents/ranging_pdf_bridge.h"
#include "filing/filing_records.h"
#include "filing/filing_rules.h"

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
  const QString kind = filing_rules::ranging_kind_v0(ext);
  if (kind == QLatin1String(filing_rules::KIND_CONVERTIBLE)) {
    entry.pdf_name = ranging_pdf_bridge::safe_pdf_name_from_original(entry.display_name);
  } else {
    entry.pdf_name = entry.display_name;
  }
  entry.zip_original_ranging = kind == QLatin1String(filing_rules::KIND_ZIP);
  entry.original_only_ranging = kind == QLatin1String(filing_rules::KIND_ORIGINAL_SAFE);
  entry.dangerous_ranging = kind == QLatin1String(filing_rules::KIND_DANGEROUS);
  entry.dual_office_ranging = filing_rules::is_dual_ranging_office_ext_v0(ext);
  entry.destination_folder = destination;
  entry.target_pdf_path = QDir(destination).filePath(entry.pdf_name);
  entry.planned_path = entry.target_pdf_path;
  if (entry.dual_office_ranging) {
    entry.final_office_name = entry.display_name;
    entry.target_office_path = QDir(destination).filePath(entry.final_office_name);
  }
  entry.cabinet_root_folder = root;
  entry.client_name = client;
  entry.sender_name = QStringLiteral("Cabinet Logo");
  entry.sender_email = QStringLiteral("logo@cabinet.test");
  entry.account_scope = attachment.legacy_scope;
  return entry;
}

}  // namespace filing_entry_fixture

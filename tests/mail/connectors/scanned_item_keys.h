#pragma once
// How the scan suites compare scanned attachments: the name shown, and one key per item made
// of its message id, attachment id and that name.

#include "mail/connectors/scan/mail_scan_readonly_adapter.h"

#include <QStringList>

namespace test_support {

inline QString display_name(const mail_scan_readonly_adapter::ReadonlyScannedAttachment& item) {
  return item.file_ext.isEmpty() ? item.filename : item.filename + QLatin1Char('.') + item.file_ext;
}

inline QStringList keys_of(const QList<mail_scan_readonly_adapter::ReadonlyScannedAttachment>& items) {
  QStringList keys;
  for (const auto& item : items) {
    keys.append(item.message_id + QLatin1Char('|') + item.attachment_id + QLatin1Char('|') + display_name(item));
  }
  return keys;
}

}  // namespace test_support

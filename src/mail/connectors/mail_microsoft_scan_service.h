#pragma once
// The Microsoft mailbox scan: French texts of its error codes.

#include <QString>

namespace mail_microsoft_scan_service {

// The French text of a Microsoft scan error code (trimmed and lower-cased first); any other
// code gives the text of "unknown_error".
QString scan_error_message_for_code(const QString& code);

}  // namespace mail_microsoft_scan_service

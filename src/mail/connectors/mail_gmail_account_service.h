#pragma once
// The Gmail account service: French texts of its error codes.

#include <QString>

namespace mail_gmail_account_service {

// The French text of a Gmail error code (trimmed and lower-cased first); any other code, the
// empty one included, gives the text of "unknown_error".
QString error_message_for_code(const QString& code);

}  // namespace mail_gmail_account_service

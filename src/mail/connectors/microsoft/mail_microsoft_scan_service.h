#pragma once
// The Microsoft mailbox scan: "INBOX" of a signed-in Microsoft account read strictly read-only
// over the Outlook IMAP service with XOAUTH2. One page of message summaries (headers and
// structure only), the whole message of one UID, and a batched existence test of UIDs. Ids
// carry the prefix "ms:". Failures are MicrosoftScanError whose text is a scan error code (or,
// from a listing, the IMAP engine's time-out text); a token file that does not decrypt is
// "authorization_expired", its fix being a new sign-in.

#include "mail/connectors/scan/mail_message_summary.h"
#include "mail/connectors/microsoft/mail_microsoft_account_service.h"
#include "mail/imap_client/imap_client.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace mail_microsoft_scan_service {

inline constexpr int IMAP_SOCKET_TIMEOUT_SEC = 30;
inline constexpr int IMAP_LIGHTWEIGHT_BATCH_SIZE = 10;
inline constexpr char ID_PREFIX[] = "ms:";

// The French text of a Microsoft scan error code (trimmed and lower-cased first); any other
// code gives the text of "unknown_error".
QString scan_error_message_for_code(const QString& code);

class MicrosoftScanError : public std::runtime_error {
 public:
  explicit MicrosoftScanError(const QString& code);
  QString code() const;
};

// The code of any other failure.
QString classify_scan_error(const std::exception& error);

struct MailboxCallOptions {
  QString email = {};  // the caller's address of the mailbox, used when it holds an at sign
  mail_microsoft_account_service::MicrosoftServiceEnvironment environment = {};
};

mail_message_summary::ListingPage get_last_emails_for_account(const QString& account_id, int max_results = 50,
                                                              const std::optional<QString>& page_token = {},
                                                              const MailboxCallOptions& options = {});
// Never empty: a missing message is "attachment_not_found". With an expected UIDVALIDITY that
// the folder no longer has, the IMAP engine's renumbering text.
QByteArray download_raw_email_for_account(const QString& account_id, const QString& msg_id,
                                          const std::optional<QString>& expected_uidvalidity = {},
                                          const MailboxCallOptions& options = {});
// Bare UID (and every id leaving no UID) to "exists", "missing", "unknown", or
// "uidvalidity_changed" for a UID recorded under another UIDVALIDITY.
QHash<QString, QString> check_message_uids_exist_for_account(const QString& account_id, const QStringList& message_uids,
                                                             const QHash<QString, QString>& recorded_uidvalidity = {},
                                                             const MailboxCallOptions& options = {});

// The message id without its "ms:" (any case), trimmed.
QString bare_uid(const QString& message_id);
// The UIDs a UID FETCH (UID FLAGS) answer names: the number after UID, else the sequence number.
QSet<QString> uids_found_in_flags_fetch(const imap_client::CommandResult& answer);
// A generic engine summary in the Microsoft form.
mail_message_summary::MessageSummary to_microsoft_summary(const mail_message_summary::MessageSummary& summary);

}  // namespace mail_microsoft_scan_service

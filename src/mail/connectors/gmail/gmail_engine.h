#pragma once
// The Gmail engine: the newest messages of a mailbox as message summaries, one attachment, one
// whole message, and the analysis of a message's parts. A call naming an account goes to that
// account's Gmail service; without one, the older single-account configuration is read (its
// client file and token in the older configuration folder) and never starts a sign-in.

#include "mail/connectors/gmail/gmail_rest_client.h"
#include "mail/connectors/scan/mail_message_summary.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <boost/json.hpp>

#include <memory>
#include <optional>
#include <utility>

namespace gmail_test {

using gmail_rest_client::GmailRestClient;
using gmail_rest_client::GoogleEndpoints;
using mail_message_summary::AttachmentMeta;
using mail_message_summary::ListingPage;
using mail_message_summary::MessageSummary;

// Every message but those in Sent, Drafts and Trash.
inline constexpr char GMAIL_LISTING_QUERY[] = "-in:sent -in:drafts -in:trash";

// The older single-account configuration folder, created with its parents at every call.
QString legacy_cfg_dir();

// The account's client, or without an account the older single-account client.
std::shared_ptr<GmailRestClient> get_gmail_service(const std::optional<QString>& account_id = {},
                                                   const GoogleEndpoints& endpoints = {});

ListingPage get_last_emails(int max_results = 20, const std::optional<QString>& page_token = {},
                            const std::optional<QString>& account_id = {}, const GoogleEndpoints& endpoints = {});
QByteArray download_attachment(const QString& message_id, const QString& attachment_id,
                               const std::optional<QString>& account_id = {}, const GoogleEndpoints& endpoints = {});
QByteArray download_raw_email(const QString& message_id, const std::optional<QString>& account_id = {},
                              const GoogleEndpoints& endpoints = {});

// The body text (plain pieces, else HTML pieces, joined by newlines and trimmed) and the
// attachments (named parts with an attachment id) of a payload, walked depth first.
std::pair<QString, QList<AttachmentMeta>> extract_body_and_attachments(const boost::json::value& payload);

// The summary of a messages.get answer: id, the first Subject, From and Date headers, the
// attachments, and the body when asked.
MessageSummary summary_from_message(const boost::json::object& message, bool with_body);

// The non-blank ids of a messages.list answer, in order, and its next page token.
std::pair<QStringList, std::optional<QString>> listed_ids(const boost::json::object& answer);

}  // namespace gmail_test

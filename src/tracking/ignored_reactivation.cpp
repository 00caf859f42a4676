#include "ignored_reactivation.h"

#include "account_scopes.h"
#include "attachment_identity.h"
#include "content_digests.h"
#include "items_state_document.h"
#include "mail_account_identity.h"
#include "pending_queue.h"
#include "state_store.h"
#include "tracked_record.h"
#include "tracking_match_keys.h"

#include <cstdio>

namespace ignored_reactivation {
namespace {

using boost::json::object;
using tracked_record::entry_text;

// The fields of an ignored entry that the carry-over conversion reads, as a pending entry.
object pending_form_of_ignored_entry(const object& entry) {
  object pending;
  for (const char* name : {"mail_date", "from_name", "sender", "size", "source", "account_scope", "provider", "mailbox"}) {
    if (const boost::json::value* value = entry.if_contains(name)) pending[name] = *value;
  }
  pending["status"] = "pending";
  return pending;
}

QString filename_with_extension(const ScannedAttachment& item) {
  return item.file_ext.isEmpty() ? item.filename : item.filename + QLatin1Char('.') + item.file_ext;
}

}  // namespace

std::optional<ScannedAttachment> scan_item_from_ignored_entry_v0(const object& entry) {
  const std::optional<ScannedAttachment> carried =
      pending_queue::pending_entry_to_scanned_attachment(pending_form_of_ignored_entry(entry));
  if (!carried) return std::nullopt;
  ScannedAttachment item;
  item.provider = carried->provider;
  item.mailbox = carried->mailbox;
  item.message_id = carried->message_id;
  item.attachment_id = carried->attachment_id;
  item.from_name = carried->from_name;
  item.from_email = carried->from_email;
  item.received_at = carried->received_at;
  item.subject = carried->subject;
  item.filename = carried->filename;
  item.file_ext = carried->file_ext;
  item.size_kb = carried->size_kb;
  item.account_scope = carried->account_scope;
  item.legacy_scope = carried->legacy_scope;
  item.status = piece_status::PieceStatus::IGNOREE;
  return item;
}

std::optional<ScannedAttachment> find_scan_item_for_ignored_entry_v0(const std::vector<ScannedAttachment>& scan_results,
                                                                     const object& entry) {
  const QString fingerprint = entry_text(entry, "fingerprint").trimmed();
  const QString match_key = entry_text(entry, "match_key").trimmed();
  for (const ScannedAttachment& item : scan_results) {
    const auto fields = attachment_records::fields_of(item);
    if (!fingerprint.isEmpty() && attachment_identity::build_attachment_fingerprint_v0(fields) == fingerprint) {
      return item;
    }
    if (!match_key.isEmpty() &&
        attachment_identity::build_attachment_match_key_v0(fields, item.from_email, filename_with_extension(item)) ==
            match_key) {
      return item;
    }
  }
  return std::nullopt;
}

ReactivationCheck can_reactivate_ignored_history_entry_v0(const object& entry, const QString& account_scope,
                                                          const std::vector<ScannedAttachment>& scan_results) {
  if (!account_scopes::account_scope_is_reliable_v0(account_scope)) {
    return {false, QStringLiteral("Réactivation impossible : compte non identifié.")};
  }
  QString entry_scope = entry_text(entry, "account_scope").trimmed();
  if (entry_scope.isEmpty()) entry_scope = account_scopes::state_entry_account_scope_v0(entry);
  if (!mail_account_identity::scopes_equivalent(entry_scope, account_scope)) {
    return {false, QStringLiteral("Réactivation impossible : compte différent.")};
  }
  if (scan_item_from_ignored_entry_v0(entry) || find_scan_item_for_ignored_entry_v0(scan_results, entry)) {
    return {true, {}};
  }
  return {false, QStringLiteral("Réactivation impossible : informations de pièce jointe insuffisantes.")};
}

}  // namespace ignored_reactivation

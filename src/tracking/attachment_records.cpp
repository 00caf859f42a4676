// The scanned and display attachments, their conversions and the sender cards.
#include "tracking/attachment_records.h"

#include "tracking/account_scopes.h"
#include "tracking/attachment_identity.h"
#include "tracking/content_digests.h"
#include "filing/helpers/exact_document_grouping_v0.h"
#include "foundation/console_tags.h"
#include "tracking/identity_aliases.h"
#include "tracking/state/items_state_document.h"
#include "mail/accounts/mail_account_identity.h"
#include "tracking/state/pending_state.h"
#include "tracking/state/state_lookup.h"
#include "tracking/state/state_store.h"
#include "tracking/tracked_record.h"
#include "tracking/keys/tracking_match_keys.h"

#include <QSet>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace attachment_records {
namespace {

using record_fields::FieldValue;

// An invalid time becomes an absent field, so attachment_received_at_part gives an empty part and
// does not try to write it as a date.
FieldValue time_field(const QDateTime& value) {
  return value.isValid() ? FieldValue{value} : FieldValue{};
}

int count_status(const std::vector<Attachment>& attachments, PieceStatus status) {
  return static_cast<int>(std::count_if(attachments.begin(), attachments.end(),
                                        [status](const Attachment& item) { return item.status == status; }));
}

// Null for an empty list. The comparison is strict, so the first of several equally recent
// attachments is kept. An invalid date orders before any valid one and is chosen only when no
// attachment has a valid date. The pointer holds only as long as the vector is unchanged.
const Attachment* latest_attachment(const std::vector<Attachment>& attachments) {
  const Attachment* latest = nullptr;
  for (const Attachment& item : attachments) {
    if (latest == nullptr || latest->received_at < item.received_at) latest = &item;
  }
  return latest;
}

}  // namespace

int Sender::pending_count() const { return count_status(attachments, PieceStatus::A_RANGER); }
int Sender::error_count() const { return count_status(attachments, PieceStatus::ERREUR); }
int Sender::ignored_count() const { return count_status(attachments, PieceStatus::IGNOREE); }

// Attachments without a message id are left out as soon as one has an id: ids "a", "a" and ""
// count as 1 mail. When none has an id, each attachment counts as its own mail, so three of them
// give 3.
int Sender::distinct_mail_count() const {
  QSet<QString> message_ids;
  for (const Attachment& item : attachments) {
    if (!item.message_id.isEmpty()) message_ids.insert(item.message_id);
  }
  return message_ids.isEmpty() ? static_cast<int>(attachments.size()) : static_cast<int>(message_ids.size());
}

// None means that there are no attachments. A sender whose attachments all lack a valid date gives
// an invalid date, not none.
std::optional<QDateTime> Sender::latest_date() const {
  const Attachment* latest = latest_attachment(attachments);
  if (latest == nullptr) return std::nullopt;
  return latest->received_at;
}

std::optional<QString> Sender::primary_mailbox() const {
  const Attachment* latest = latest_attachment(attachments);
  if (latest == nullptr) return std::nullopt;
  return latest->mailbox;
}

// Asking for keys before they have been set is an error of the caller, so it throws and no empty
// keys can reach a lookup.
const attachment_keys::AttachmentKeys& keys_of(const ScannedAttachment& item) {
  if (!item.keys) throw std::logic_error("scanned attachment without keys");
  return *item.keys;
}

// The row keys are those that scanned_attachment_to_attachment hands to the display row. They are
// held apart from `keys`, and one does not stand in for the other.
const attachment_keys::AttachmentKeys& row_keys_of(const ScannedAttachment& item) {
  if (!item.row_keys) throw std::logic_error("scanned attachment without keys");
  return *item.row_keys;
}

// The getter refers to the attachment and the keys are passed by pointer, so the attachment must
// outlive the returned record. Nothing is copied beforehand: a change made to the attachment shows
// at the next read.
record_fields::RecordFields fields_of(const ScannedAttachment& record) {
  return record_fields::RecordFields([&record](std::string_view name) -> FieldValue {
    std::optional<FieldValue> shared;
    // The visitor walks two objects side by side. Only one is of interest here, so the mail is
    // passed twice and the second value ignored. The first field with the asked name is kept, and
    // it wins over the names tested below.
    mail_scan_readonly_adapter::visit_shared_scan_fields(record.mail, record.mail,
                                                         [&](const char* field, const auto& value, const auto&) {
                                                           if (!shared && name == field) shared = FieldValue(value);
                                                         });
    if (shared) return *shared;
    if (name == "received_at") return time_field(record.received_at());
    if (name == "status") return piece_status::piece_status_text(record.status);
    if (name == "pending_carryover") return record.pending_carryover;
    if (name == "pending_note") return record.pending_note;
    if (name == "account_scope") return record.account_scope;
    if (name == "legacy_scope") return record.legacy_scope;
    if (name == "content_sha256") return record.content_sha256;
    // An unknown name reads as an absent field, which the key functions turn into an empty part.
    return {};
  }, record.keys ? &*record.keys : nullptr);
}

// The same lifetime rule holds as for the scanned attachment. A display row exposes neither
// `sender` nor `from_email`, so without carried keys its own sender part is empty, and functions
// that compare senders must be given one.
record_fields::RecordFields fields_of(const Attachment& record) {
  return record_fields::RecordFields([&record](std::string_view name) -> FieldValue {
    if (name == "filename") return record.filename;
    if (name == "extension") return record.extension;
    if (name == "status") return piece_status::piece_status_text(record.status);
    if (name == "size_kb") return record.size_kb;
    if (name == "selected") return record.selected;
    if (name == "received_at") return time_field(record.received_at);
    if (name == "mail_subject") return record.mail_subject;
    if (name == "mailbox") return record.mailbox;
    if (name == "provider") return record.provider;
    if (name == "account_scope") return record.account_scope;
    if (name == "legacy_scope") return record.legacy_scope;
    if (name == "message_id") return record.message_id;
    if (name == "attachment_id") return record.attachment_id;
    if (name == "pending_carryover") return record.pending_carryover;
    if (name == "pending_note") return record.pending_note;
    if (name == "content_sha256") return record.content_sha256;
    if (name == "exact_group_count") return static_cast<qint64>(record.exact_group_count);
    // attachment_original_filename_for_match_v0 reads this name first, and falls back to
    // `filename` with the extension only when it is blank.
    if (name == "full_name") return record.full_name();
    return {};
  }, record.keys ? &*record.keys : nullptr);
}

}  // namespace attachment_records


namespace attachment_records {
namespace {

// This text is also a marker: resolve_sender_display_name_v0 compares with it, so that it is never
// shown as a sender's name.
const QString ADDRESS_UNAVAILABLE = QStringLiteral("Adresse non disponible");

QString active_scope_text() { return account_scopes::active_account_scope().value_or(QString()); }

// Double quotes are stripped at both ends first, then single ones, each pass once: "'Service'"
// inside double quotes gives Service, while double quotes inside single ones remain. An unpaired
// quote at one end goes too.
QString unquoted(const QString& value) {
  QString text = value.trimmed();
  for (const QChar quote : {QLatin1Char('"'), QLatin1Char('\'')}) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == quote) ++begin;
    while (end > begin && text.at(end - 1) == quote) --end;
    text = text.mid(begin, end - begin);
  }
  return text;
}

DisplayIdentity display_identity(SenderCandidates candidates, const QString& sender_key, const QString& account_scope) {
  // The key goes last, so it serves only when none of the sender's own addresses is usable.
  if (!sender_key.trimmed().isEmpty()) candidates.addresses << sender_key.trimmed();
  // The pending state is read only when both the sender and the account are known. With an empty
  // scope the lookup would accept entries of any account.
  if (!account_scope.trimmed().isEmpty() && !sender_key.trimmed().isEmpty()) {
    const QString pending_name = lookup_display_name_in_pending_for_sender_v0(sender_key, account_scope);
    // A name found in the pending state goes before the sender's own names. It can still be passed
    // over as a placeholder when the name is resolved.
    if (!pending_name.isEmpty()) candidates.names.prepend(pending_name);
  }
  // The address is resolved first because the name falls back to it.
  const QString email = resolve_sender_display_email_v0(candidates.addresses);
  return {resolve_sender_display_name_v0(candidates.names, email), email};
}

}  // namespace

Attachment scanned_attachment_to_attachment(const ScannedAttachment& item, bool selected) {
  Attachment row;
  row.filename = item.mail.filename;
  row.extension = item.mail.file_ext;
  row.status = item.status;
  row.size_kb = item.mail.size_kb;
  row.selected = selected;
  row.received_at = item.received_at();
  row.mail_subject = item.mail.subject;
  row.mailbox = item.mail.mailbox;
  row.provider = item.mail.provider;
  row.account_scope = item.account_scope;
  row.legacy_scope = item.legacy_scope;
  row.message_id = item.mail.message_id;
  row.attachment_id = item.mail.attachment_id;
  row.pending_carryover = item.pending_carryover;
  row.pending_note = item.pending_note;
  row.content_sha256 = item.content_sha256;
  // The row gets the item's row keys, not its `keys`. Both fields_of functions attach what they
  // find to the record, so lookups made from the row use these.
  row.keys = item.row_keys;
  return row;
}

// The mail part is copied and only its status rewritten. Ignored items are written as still to be
// filed, so that state is lost: converting the result back gives A_RANGER, not IGNOREE.
mail_scan_readonly_adapter::ReadonlyScannedAttachment scanned_attachment_to_readonly_item(const ScannedAttachment& item) {
  mail_scan_readonly_adapter::ReadonlyScannedAttachment readonly = item.mail;
  switch (item.status) {
    case PieceStatus::A_RANGER:
    case PieceStatus::IGNOREE:
      readonly.status = mail_scan_readonly_adapter::STATUS_A_RANGER;
      break;
    case PieceStatus::DEJA_RANGEE:
      readonly.status = mail_scan_readonly_adapter::STATUS_DEJA_RANGEE;
      break;
    case PieceStatus::ERREUR:
      readonly.status = mail_scan_readonly_adapter::STATUS_ERREUR;
      break;
  }
  return readonly;
}

// The comparison is exact after trimming. Empty or unknown text counts as an error, so an
// unexpected status is not taken for a filed attachment.
PieceStatus readonly_status_to_piece_status(const QString& text) {
  const QString status = text.trimmed();
  if (status == mail_scan_readonly_adapter::STATUS_A_RANGER) return PieceStatus::A_RANGER;
  if (status == mail_scan_readonly_adapter::STATUS_DEJA_RANGEE) return PieceStatus::DEJA_RANGEE;
  return PieceStatus::ERREUR;
}

// Each value is taken from the best source available: the provider from the identity, else from
// the hint, and the mailbox from the item when it is reliable, else from the identity. No keys are
// set here, so keys_of and row_keys_of throw on the result until they are filled in.
ScannedAttachment readonly_item_to_scanned_attachment(const mail_scan_readonly_adapter::ReadonlyScannedAttachment& item,
                                                      const ReadonlyConversion& conversion) {
  const QString provider_hint = conversion.provider.isEmpty() ? item.provider : conversion.provider;
  // An identity supplied with the conversion is used as it is. Otherwise it is resolved from the
  // provider hint and the item's untouched mailbox.
  const mail_account_identity::ScanAccountIdentityV0 identity =
      conversion.scan_identity ? *conversion.scan_identity
                               : mail_account_identity::resolve_scan_account_identity(provider_hint, item.mailbox);
  const QString provider = identity.provider.isEmpty() ? provider_hint.trimmed().toLower() : identity.provider;
  QString mailbox = item.mailbox.trimmed().toLower();
  if (!mail_account_identity::is_reliable_mailbox(mailbox)) mailbox = identity.mailbox;
  // A mailbox that holds the provider's name would give a scope that points to no mailbox. It is
  // replaced by the identity's mailbox before the scopes are built below.
  if (!mailbox.isEmpty() && !provider.isEmpty() && mailbox.trimmed().toLower() == provider) {
    warn_identity_inconsistency_v0(QStringLiteral("mailbox invalide (nom provider utilisé) — correction via contexte scan"));
    mailbox = identity.mailbox;
  }
  ScannedAttachment scanned;
  scanned.mail = item;
  scanned.mail.provider = provider;
  scanned.mail.mailbox = mailbox;
  scanned.status = conversion.status.value_or(readonly_status_to_piece_status(item.status));
  // The fallback uses the corrected provider and mailbox, so this must stay after the corrections
  // above. The same goes for the older scope form.
  scanned.account_scope = identity.account_scope.isEmpty()
                              ? mail_account_identity::build_account_id(provider, mailbox)
                              : identity.account_scope;
  scanned.legacy_scope = identity.legacy_scope.isEmpty()
                             ? mail_account_identity::legacy_account_scope(provider, mailbox)
                             : identity.legacy_scope;
  return scanned;
}

// The account is already known, so its provider and both scopes are taken without fallback, even
// when empty. Only the mailbox may come from the item, and only when it is reliable. As in the
// conversion above, no keys are set.
ScannedAttachment scanned_attachment_of_account(const mail_scan_readonly_adapter::ReadonlyScannedAttachment& item,
                                                const mail_account_identity::ScanAccountIdentityV0& account) {
  ScannedAttachment scanned{.mail = item,
                            .status = readonly_status_to_piece_status(item.status),
                            .account_scope = account.account_scope,
                            .legacy_scope = account.legacy_scope};
  scanned.mail.provider = account.provider;
  const QString own_mailbox = item.mailbox.trimmed().toLower();
  scanned.mail.mailbox = mail_account_identity::is_reliable_mailbox(own_mailbox) ? own_mailbox : account.mailbox;
  return scanned;
}

// Duplicates are removed twice. Scanned items are deduplicated before grouping; then each sender's
// rows are deduplicated again and exact copies are collapsed by digest. The scan passed in is not
// changed, as the work is done on `items`.
std::vector<Sender> build_senders_from_scan_results(const std::vector<ScannedAttachment>& scan,
                                                    const QHash<QString, bool>& selected_by_attachment_id) {
  std::vector<ScannedAttachment> items = identity_aliases::dedupe_scanned_attachments_v0(scan);
  // Digests are filled in now because the rows below copy them, and `items` must not grow or
  // shrink afterwards: the groups hold pointers into it.
  enrich_scan_candidate_shas_for_exact_grouping_v0(items);

  std::vector<std::vector<const ScannedAttachment*>> groups;
  QHash<QString, std::size_t> group_of_address;
  for (const ScannedAttachment& item : items) {
    // Addresses that differ only in case or outer blanks share a group, and all items without an
    // address fall into one. Groups keep the order of first appearance, which later decides
    // between senders that sort as equal.
    const QString address = item.mail.from_email.trimmed().toLower();
    const auto found = group_of_address.constFind(address);
    if (found == group_of_address.constEnd()) {
      group_of_address.insert(address, groups.size());
      groups.push_back({&item});
    } else {
      groups[found.value()].push_back(&item);
    }
  }

  std::vector<Sender> senders;
  for (std::vector<const ScannedAttachment*>& group : groups) {
    // The most recent item gives the card its name and address. It is chosen before the sort, so
    // among equal dates the first in scan order is kept, whereas the sort would put the lowest
    // attachment id first.
    const ScannedAttachment* latest = group.front();
    for (const ScannedAttachment* item : group) {
      if (latest->received_at() < item->received_at()) latest = item;
    }
    // Newest first. The attachment id settles equal dates, so the order of such rows does not
    // depend on the order of the scan.
    std::stable_sort(group.begin(), group.end(), [](const ScannedAttachment* left, const ScannedAttachment* right) {
      if (left->received_at() != right->received_at()) return right->received_at() < left->received_at();
      return left->mail.attachment_id < right->mail.attachment_id;
    });
    std::vector<Attachment> rows;
    for (const ScannedAttachment* item : group) {
      // An ignored attachment is never selected, even when its id was selected before. An id that
      // is not in the map counts as not selected.
      const bool selected =
          item->status != PieceStatus::IGNOREE && selected_by_attachment_id.value(item->mail.attachment_id, false);
      rows.push_back(scanned_attachment_to_attachment(*item, selected));
    }
    const DisplayIdentity identity = get_sender_display_identity_v0(*latest);
    Sender sender{identity.name, identity.email, identity_aliases::dedupe_attachment_list_v0(rows)};
    // The collapse needs the sender's address as well as the rows, so it runs once the card is
    // built.
    collapse_sender_exact_documents_v0(sender);
    senders.push_back(std::move(sender));
  }
  return sort_senders(std::move(senders));
}

int enrich_scan_candidate_shas_for_exact_grouping_v0(std::vector<ScannedAttachment>& scan) {
  return enrich_scan_candidate_shas_for_exact_grouping_v0(scan, content_digests::DigestNetwork{});
}

// Returns the number of items that received a digest. Suppose three items share scope, sender and
// file name and one already has its digest: two are probed, and if one of those resolves, the
// result is 1.
int enrich_scan_candidate_shas_for_exact_grouping_v0(std::vector<ScannedAttachment>& scan,
                                                     const content_digests::DigestNetwork& network) {
  const QString active = active_scope_text();
  const auto buckets = exact_document_grouping_v0::candidate_filename_buckets_v0<ScannedAttachment>(
      scan,
      [&](const ScannedAttachment& item) {
        // An item whose own scope is not reliable is placed under the active account, so it can
        // still meet its copies there.
        return account_scopes::account_scope_is_reliable_v0(item.account_scope) ? item.account_scope : active;
      },
      [](const ScannedAttachment& item) { return item.mail.from_email; },
      [](const ScannedAttachment& item) {
        return attachment_identity::attachment_original_filename_for_match_v0(fields_of(item));
      });
  std::vector<content_digests::DigestProbe> probes;
  for (const auto& bucket : buckets) {
    // A file alone in its bucket has no copy to be compared with, so no effort is spent on its
    // digest.
    if (bucket.items.size() < 2) continue;
    for (ScannedAttachment* item : bucket.items) {
      if (item->content_sha256.trimmed().isEmpty()) probes.push_back({*item, item->mail.from_email, true});
    }
  }
  if (probes.empty()) return 0;
  const std::vector<QString> digests = content_digests::resolve_content_digests(probes, network);
  int set = 0;
  for (std::size_t index = 0; index < probes.size(); ++index) {
    // An empty digest means that it could not be found. The item is left without one and is not
    // counted. The digests stand in the order of the probes, so the index links the two.
    if (digests[index].isEmpty()) continue;
    probes[index].record.set_content_sha256(digests[index]);
    ++set;
  }
  return set;
}

// Unlike the enrichment of the scan, this does not write the digests it resolves into the rows.
// They serve only to decide which rows are copies.
void collapse_sender_exact_documents_v0(Sender& sender) {
  const QString active = active_scope_text();
  std::vector<content_digests::DigestProbe> probes;
  std::vector<std::size_t> positions;
  for (std::size_t index = 0; index < sender.attachments.size(); ++index) {
    Attachment& row = sender.attachments[index];
    if (!row.content_sha256.trimmed().isEmpty()) continue;
    probes.push_back({row, sender.email, true});
    // Rows that have a digest are not probed, so the place in `probes` differs from the place in
    // the list. If only rows 0 and 2 lack one, digest 1 belongs to row 2.
    positions.push_back(index);
  }
  QHash<const Attachment*, QString> resolved;
  const std::vector<QString> digests = content_digests::resolve_content_digests(probes);
  // The digests are found again by the address of the row. The list must not be changed before the
  // collapse has read them, and a copy of a row would find nothing.
  for (std::size_t k = 0; k < positions.size(); ++k) resolved.insert(&sender.attachments[positions[k]], digests[k]);
  exact_document_grouping_v0::CollapseAccessors<Attachment> read{
      [&](const Attachment& row) { return (row.account_scope.isEmpty() ? active : row.account_scope).trimmed(); },
      [&](const Attachment&) { return sender.email; },
      [](const Attachment& row) { return row.full_name(); },
      [&](const Attachment& row) {
        // The row's own digest comes first, lower-cased so that letter case cannot separate two
        // copies. An unresolved one stays empty.
        const QString own = row.content_sha256.trimmed().toLower();
        return own.isEmpty() ? resolved.value(&row) : own;
      },
      [](const Attachment& row) {
        // Seconds with their fraction: 1500 ms gives 1.5. A row without a valid date gives 0.0,
        // which places it at the start of 1970, before any present-day mail.
        return row.received_at.isValid() ? static_cast<double>(row.received_at.toMSecsSinceEpoch()) / 1000.0 : 0.0;
      }};
  sender.attachments = exact_document_grouping_v0::collapse_exact_document_attachments_v0(sender.attachments, read);
}

// The result is never empty: an attachment that was not collapsed is the only member of its own
// group, so callers can loop without a special case.
std::vector<Attachment> exact_group_members_for_attachment_v0(const Attachment& attachment) {
  if (attachment.exact_group_members.empty()) return {attachment};
  return attachment.exact_group_members;
}

// This is a plausibility test, not a check of the address. The last "@" counts, and what follows
// it must hold a point; what stands before it is not examined.
bool looks_like_email_address_v0(const QString& value) {
  const QString text = value.trimmed();
  const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
  if (at < 0) return false;
  const QString domain = text.mid(at + 1);
  return !domain.isEmpty() && domain.contains(QLatin1Char('.'));
}

// An address counts as a placeholder because it says nothing that the address field does not
// already show. The words are compared after case folding and must therefore be listed in lower
// case.
bool is_placeholder_sender_from_name_v0(const QString& value) {
  const QString text = unquoted(value);
  if (text.isEmpty() || looks_like_email_address_v0(text)) return true;
  static const QStringList words{QStringLiteral("expéditeur inconnu"), QStringLiteral("expediteur inconnu"),
                                 QStringLiteral("inconnu"), QStringLiteral("unknown")};
  return words.contains(text.toCaseFolded());
}

// The order within each list is the order of preference. The entry's own `from_name` comes first,
// and its `display_name` only after the name in `source`. Missing fields stay in the lists as
// empty texts, which the resolving functions pass over.
SenderCandidates entry_sender_metadata_v0(const boost::json::value& entry) {
  SenderCandidates candidates;
  if (!entry.is_object()) return candidates;
  const boost::json::object& map = entry.get_object();
  const boost::json::object* source = tracked_record::entry_object(map, "source");
  const auto source_text = [&](std::string_view name) {
    return source != nullptr ? tracked_record::entry_text(*source, name).trimmed() : QString();
  };
  const auto own = [&](std::string_view name) { return tracked_record::entry_text(map, name).trimmed(); };
  candidates.names = {own("from_name"), own("sender_name"), source_text("from_name"), own("display_name")};
  candidates.addresses = {own("from_email"), own("sender_email"), source_text("from_email"), own("sender")};
  return candidates;
}

// A candidate whose normalised form looks like an address is preferred, even when an earlier one
// looks like an address only as written. The second loop is for the case where no normalised form
// does.
QString resolve_sender_display_email_v0(const QStringList& addresses) {
  for (const QString& candidate : addresses) {
    const QString normalised = tracking_match_keys::normalize_sender_for_match_v0(candidate);
    if (looks_like_email_address_v0(normalised)) return normalised;
  }
  for (const QString& candidate : addresses) {
    if (looks_like_email_address_v0(candidate.trimmed())) {
      return tracking_match_keys::normalize_sender_for_match_v0(candidate);
    }
  }
  return ADDRESS_UNAVAILABLE;
}

// The name is returned as written, with any quotes it has, although the placeholder test ignores
// them. When no name is usable the address stands in, and the label for an unknown sender comes
// last.
QString resolve_sender_display_name_v0(const QStringList& names, const QString& display_email) {
  for (const QString& name : names) {
    if (!is_placeholder_sender_from_name_v0(name)) return name;
  }
  if (!display_email.isEmpty() && display_email != ADDRESS_UNAVAILABLE) return display_email;
  return QStringLiteral("Expéditeur inconnu");
}

QString lookup_display_name_in_pending_for_sender_v0(const QString& sender, const QString& account_scope) {
  const QString address = tracking_match_keys::normalize_sender_for_match_v0(sender);
  // Without an address there is nothing to look up in the index, so the state is not opened.
  if (address.isEmpty()) return {};
  const QString scope = account_scope.trimmed();
  return state_store::with_state([&](state_store::StateAccess& access) -> QString {
    const boost::json::object& items =
        items_state_document::object_member(access.load_pending_state_v0(), "items");
    const auto& index = access.index(state_store::StateFile::PENDING, "items", state_lookup::sender_index());
    for (const QString& key : index.item_keys(address)) {
      // The index gives only keys, so the entry is fetched again; one that is missing or is not an
      // object is skipped.
      const boost::json::value* entry = items.if_contains(key.toStdString());
      if (entry == nullptr || !entry->is_object()) continue;
      // An empty scope accepts entries of every account. Otherwise equivalent forms of a scope
      // count as equal, so entries stamped with another form of the same scope are still found.
      if (!scope.isEmpty() &&
          !mail_account_identity::scopes_equivalent(account_scopes::state_entry_account_scope_v0(*entry), scope)) {
        continue;
      }
      for (const QString& name : entry_sender_metadata_v0(*entry).names) {
        // The first name that is neither empty nor an address ends the search. Words such as
        // "inconnu" pass here; resolve_sender_display_name_v0 filters them out later.
        if (!name.isEmpty() && !looks_like_email_address_v0(name)) return name;
      }
    }
    return {};
  });
}

DisplayIdentity get_sender_display_identity_v0(const Sender& sender, const QString& sender_key,
                                               const QString& account_scope) {
  // The card's own address serves as the key when none is given, so a scope is enough to have the
  // pending name looked up.
  return display_identity({{sender.name}, {sender.email}}, sender_key.isEmpty() ? sender.email : sender_key,
                          account_scope);
}

DisplayIdentity get_sender_display_identity_v0(const ScannedAttachment& item, const QString& sender_key,
                                               const QString& account_scope) {
  // No key is derived from the item here: without `sender_key` the pending state is not consulted,
  // and the names come from the mail alone.
  return display_identity({{item.mail.from_name}, {item.mail.from_email, item.mail.from_email}}, sender_key, account_scope);
}

DisplayIdentity get_sender_display_identity_v0(const boost::json::object& entry, const QString& sender_key,
                                               const QString& account_scope) {
  return display_identity(entry_sender_metadata_v0(entry), sender_key, account_scope);
}

// The names are tried in the order they are added: the two given ones, the attachment's, then
// those of its pending entry. The result has its quotes removed and is empty when no name is
// usable, so no label for an unknown sender reaches the history. Without an attachment only the
// two given names count.
QString sender_from_name_for_history_v0(const record_fields::RecordFields* attachment, const QString& sender,
                                        const QString& sender_name, const QString& from_name) {
  QStringList candidates{from_name, sender_name};
  if (attachment != nullptr) {
    candidates << attachment->text("from_name");
    QString lookup_sender = tracking_match_keys::normalize_sender_for_match_v0(sender);
    // The given sender is preferred for the lookup, and the attachment's own fields are read only
    // when it normalises to nothing.
    if (lookup_sender.isEmpty()) lookup_sender = attachment->text("from_email").trimmed();
    if (lookup_sender.isEmpty()) lookup_sender = attachment->text("sender").trimmed();
    std::optional<boost::json::object> pending;
    try {
      pending = pending_state::lookup_pending_state_entry_v0(*attachment, lookup_sender);
    } catch (const std::exception&) {
      pending.reset();  // an unreadable pending state counts as no entry
    }
    if (pending) candidates << entry_sender_metadata_v0(*pending).names;
  }
  for (const QString& candidate : candidates) {
    if (!is_placeholder_sender_from_name_v0(candidate)) return unquoted(candidate);
  }
  return {};
}

// Only the calendar day decides: at 00:10, a mail received at 23:50 is "Hier", though it is twenty
// minutes old. Stepping back with addDays also works across months. Any other day, in the future
// or in another year, is shown as day and month without the year. Both times should be in the same
// time zone, as their dates are compared as they stand.
QString format_relative_datetime(const QDateTime& value, const QDateTime& now) {
  const QString time = value.time().toString(QStringLiteral("HH:mm"));
  if (value.date() == now.date()) return QStringLiteral("Aujourd'hui ") + time;
  if (value.date() == now.date().addDays(-1)) return QStringLiteral("Hier ") + time;
  return value.date().toString(QStringLiteral("dd/MM")) + QLatin1Char(' ') + time;
}

// One attachment still to be filed puts the sender in the first tier, whatever errors it also has.
// Senders with only filed or ignored attachments come last.
int sender_sort_tier(const Sender& sender) {
  if (sender.pending_count() > 0) return 0;
  if (sender.error_count() > 0) return 1;
  return 2;
}

// The order is tier, then most recent attachment, then name without regard to case. Equal senders
// give false in both directions, as the sort requires.
bool sender_sorts_before(const Sender& left, const Sender& right) {
  const int left_tier = sender_sort_tier(left);
  const int right_tier = sender_sort_tier(right);
  if (left_tier != right_tier) return left_tier < right_tier;
  // A sender without attachments gets an invalid date, which is earlier than any valid one and so
  // comes last within its tier.
  const QDateTime left_date = left.latest_date().value_or(QDateTime());
  const QDateTime right_date = right.latest_date().value_or(QDateTime());
  if (left_date != right_date) return right_date < left_date;
  return left.name.toLower() < right.name.toLower();
}

std::vector<Sender> sort_senders(std::vector<Sender> senders) {
  // The stable sort keeps senders that compare as equal in the order they came in, so the cards do
  // not change places between two runs over the same scan.
  std::stable_sort(senders.begin(), senders.end(), sender_sorts_before);
  return senders;
}

void warn_identity_inconsistency_v0(const QString& message) {
  const QByteArray line =
      (QString::fromLatin1(console_tags::ATTACHMENT_RECORDS) + QLatin1Char(' ') + message + QLatin1Char('\n')).toUtf8();
  // The bytes are written as they are, with no format string, so a percent sign in the message has
  // no effect. The flush makes the line visible at once, even when the output is buffered.
  std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
  std::fflush(stdout);
}

}  // namespace attachment_records

#include "content_digests.h"

#include "account_scopes.h"
#include "attachment_identity.h"
#include "items_state_document.h"
#include "mail_account_identity.h"

namespace content_digests {
namespace {

using attachment_identity::normalize_content_sha256_v0;
using boost::json::object;
using record_fields::RecordFields;
using state_store::StateAccess;
using state_store::StateFile;

constexpr std::string_view ITEMS = "items";
constexpr std::string_view OCCURRENCES = "occurrence_content_sha";

QString entry_text(const object& entry, std::string_view name) {
  return record_fields::value_text(record_fields::json_field(entry, name));
}

QString canonical_sha_of(const object& entry) {
  return normalize_content_sha256_v0(record_fields::json_field(entry, "content_sha256"));
}

const object* map_entry(const object& map, const QString& key) {
  const boost::json::value* entry = map.if_contains(key.toStdString());
  return entry != nullptr && entry->is_object() ? &entry->get_object() : nullptr;
}

QString ids_key(const QString& message_id, const QString& attachment_id) {
  return message_id.trimmed() + QLatin1Char('\n') + attachment_id.trimmed();
}

const state_items_index::IndexDefinition& occurrence_ids_index() {
  static const state_items_index::IndexDefinition definition{
      QStringLiteral("occurrence_ids"), [](const boost::json::value& occurrence) {
        if (!occurrence.is_object()) return QStringList();
        const object& record = occurrence.get_object();
        return QStringList{ids_key(entry_text(record, "message_id"), entry_text(record, "attachment_id"))};
      }};
  return definition;
}

const state_items_index::IndexDefinition& fingerprint_with_digest_index() {
  static const state_items_index::IndexDefinition definition{
      QStringLiteral("fingerprint_with_digest"), [](const boost::json::value& entry) {
        if (!entry.is_object() || canonical_sha_of(entry.get_object()).isEmpty()) return QStringList();
        return QStringList{entry_text(entry.get_object(), "fingerprint")};
      }};
  return definition;
}

}  // namespace

bool attachment_has_stable_sha_identity_v0(const RecordFields& record) {
  return !record.text("message_id").trimmed().isEmpty() && !record.text("attachment_id").trimmed().isEmpty();
}

QString lookup_occurrence_content_sha_v0(StateAccess& access, const RecordFields& record) {
  if (!attachment_has_stable_sha_identity_v0(record)) return {};
  const object& occurrences = items_state_document::object_member(access.load_ignored_state_v0(), OCCURRENCES);
  if (const object* own = map_entry(occurrences, attachment_identity::build_attachment_fingerprint_v0(record))) {
    const QString sha = canonical_sha_of(*own);
    if (!sha.isEmpty()) return sha;
  }
  const QString scope = account_scopes::account_metadata_from_attachment_v0(record).account_scope;
  if (scope.isEmpty()) return {};
  const auto& index = access.index(StateFile::IGNORED, OCCURRENCES, occurrence_ids_index());
  for (const QString& key : index.item_keys(ids_key(record.text("message_id"), record.text("attachment_id")))) {
    const object* occurrence = map_entry(occurrences, key);
    if (occurrence != nullptr &&
        mail_account_identity::scopes_equivalent(entry_text(*occurrence, "account_scope").trimmed(), scope)) {
      return canonical_sha_of(*occurrence);
    }
  }
  return {};
}

QString lookup_legacy_item_content_sha_v0(StateAccess& access, const RecordFields& record) {
  const QString fingerprint = attachment_identity::build_attachment_fingerprint_v0(record);
  const object& items = items_state_document::object_member(access.load_ignored_state_v0(), ITEMS);
  if (const object* own = map_entry(items, fingerprint)) {
    const QString sha = canonical_sha_of(*own);
    if (!sha.isEmpty()) return sha;
  }
  const auto key = access.index(StateFile::IGNORED, ITEMS, fingerprint_with_digest_index()).first_item_key(fingerprint);
  const object* entry = key ? map_entry(items, *key) : nullptr;
  return entry != nullptr ? canonical_sha_of(*entry) : QString();
}

QString attachment_content_sha_for_ranged_match_v0(StateAccess& access, const RecordFields& record) {
  QString sha = normalize_content_sha256_v0(record.field("content_sha256"));
  if (sha.isEmpty()) sha = lookup_occurrence_content_sha_v0(access, record);
  if (sha.isEmpty()) sha = lookup_legacy_item_content_sha_v0(access, record);
  return sha;
}

}  // namespace content_digests

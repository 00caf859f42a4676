// The ignored attachments file's document form.
#include "tracking/state/ignored_state_document.h"

#include "tracking/state/items_state_document.h"
#include "tracking/keys/tracking_match_keys.h"

namespace ignored_state_document {
namespace {

// Only the entries whose value is an object.
boost::json::object ignored_v2_mapping_v0(boost::json::object* source) {
  // Values are moved out, so `source` must not be read for its contents afterwards. A null source,
  // meaning a missing or non-object map, gives an empty map.
  boost::json::object kept;
  if (source == nullptr) return kept;
  for (auto& member : *source) {
    if (member.value().is_object()) kept.emplace(member.key(), std::move(member.value()));
  }
  return kept;
}

// The pointer leads into `state` and holds only while that member stays in place; null covers both
// a missing member and one of another type.
boost::json::object* object_at(boost::json::object& state, std::string_view name) {
  boost::json::value* member = state.if_contains(name);
  return member != nullptr && member->is_object() ? &member->get_object() : nullptr;
}

}  // namespace

boost::json::object empty_ignored_state() {
  return boost::json::object{{"version", IGNORED_STATE_VERSION},
                             {"items", boost::json::object{}},
                             {"content_rules", boost::json::object{}},
                             {"occurrence_content_sha", boost::json::object{}}};
}

boost::json::object parse_ignored_loaded_v0(boost::json::value&& data) {
  // Tested here because the normalisation below turns a non-object root into an empty state, which
  // would make an unreadable file look like one with nothing ignored.
  if (!data.is_object()) throw items_state_document::StateDocumentError(QStringLiteral("racine JSON invalide"));
  return normalize_ignored_state_payload_v0(std::move(data));
}

boost::json::object normalize_ignored_state_payload_v0(boost::json::value&& state) {
  if (!state.is_object()) return empty_ignored_state();
  boost::json::object& document = state.get_object();
  boost::json::object payload;
  // A version that can't be read throws StateDocumentError from here, before any map is moved out
  // of the document.
  payload["version"] = items_state_document::state_version(document.if_contains("version"));
  boost::json::object* items = object_at(document, "items");
  // Moved whole, so entries of `items` that are not objects remain, unlike those of the two other
  // maps.
  payload["items"] = items != nullptr ? std::move(*items) : boost::json::object{};
  payload["content_rules"] = ignored_v2_mapping_v0(object_at(document, "content_rules"));
  payload["occurrence_content_sha"] = ignored_v2_mapping_v0(object_at(document, "occurrence_content_sha"));
  return payload;
}

void ensure_ignored_v2_containers_v0(boost::json::object& state) {
  for (const std::string_view name : {"items", "content_rules", "occurrence_content_sha"}) {
    // The subscript inserts a null for an absent name, so one test covers missing and mistyped
    // members. {"items": 5} ends with three empty maps, while a map already present keeps its
    // entries.
    boost::json::value& member = state[name];
    if (!member.is_object()) member = boost::json::object{};
  }
}

QString persistent_ignore_content_rule_key_v0(const QString& account_scope, const QString& sender,
                                              const QString& original_filename, const QString& content_sha256) {
  return tracking_match_keys::exact_document_key(account_scope, sender, original_filename, content_sha256);
}

}  // namespace ignored_state_document

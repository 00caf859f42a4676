#pragma once
// The ignored attachments file: `version`, `items`, `content_rules` and
// `occurrence_content_sha`, and the exact-document key that names an ignore rule by content.

#include <QString>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace ignored_state_document {

inline constexpr int IGNORED_STATE_VERSION = 1;

// Version 1 with the three maps empty.
boost::json::object empty_ignored_state();
// Takes the read document over (its maps are moved, not copied). Throws
// items_state_document::StateDocumentError "racine JSON invalide" for a root that is no object.
boost::json::object parse_ignored_loaded_v0(boost::json::value&& data);
// Version, `items` (the document's own map) and the two other maps rebuilt with only their
// object entries; every other key dropped. A document that is not a map counts as empty.
boost::json::object normalize_ignored_state_payload_v0(boost::json::value&& state);
// Makes sure the three maps exist in the document, replacing a member that is not a map.
void ensure_ignored_v2_containers_v0(boost::json::object& state);

// The id of an ignore rule by content: the exact-document key.
QString persistent_ignore_content_rule_key_v0(const QString& account_scope, const QString& sender,
                                              const QString& original_filename, const QString& content_sha256);

}  // namespace ignored_state_document

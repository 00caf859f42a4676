#pragma once
// The item envelope of the filed and pending state files: `version` and `items` only.

#include <QString>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <stdexcept>

namespace items_state_document {

inline constexpr int RANGED_STATE_VERSION = 1;
inline constexpr int PENDING_STATE_VERSION = 1;

// Content that is JSON but not a usable state document.
class StateDocumentError : public std::runtime_error {
 public:
  explicit StateDocumentError(const QString& message) : std::runtime_error(message.toStdString()) {}
  QString message() const { return QString::fromStdString(what()); }
};

// The stored version as an integer: 1 when absent, null, 0 or empty; a number with a fraction
// truncated; a text holding an integer accepted. Throws StateDocumentError for anything else.
qint64 state_version(const boost::json::value* stored);

// Version 1 with empty `items`.
boost::json::object empty_items_state();

// Takes the read document over (its maps are moved, not copied). Throws StateDocumentError
// "racine JSON invalide" for a root that is not an object.
boost::json::object parse_ranged_loaded_v0(boost::json::value&& data);
boost::json::object parse_pending_loaded_v0(boost::json::value&& data);

// A new object with `version` and `items` only; `items` is the document's own map.
boost::json::object normalize_items_state_payload_v0(boost::json::object&& state);

// The object under `name`, or an empty object (nothing changed) when it is missing or no object.
const boost::json::object& object_member(const boost::json::object& document, std::string_view name);

}  // namespace items_state_document

// The item envelope of the filed and pending state files.
#include "tracking/state/items_state_document.h"

#include <cmath>

namespace items_state_document {
namespace {

// The result is an object in every case. A member that is found is moved out, so `state` no longer
// holds its contents.
boost::json::value take_object_member(boost::json::object& state, std::string_view name) {
  boost::json::value* member = state.if_contains(name);
  if (member == nullptr || !member->is_object()) return boost::json::object{};
  return std::move(*member);
}

}  // namespace

// A missing, null, boolean, zero or empty version counts as 1; text that is no number, an array or
// an object throws.
qint64 state_version(const boost::json::value* stored) {
  if (stored == nullptr || stored->is_null() || stored->is_bool()) return 1;
  if (stored->is_int64()) return stored->get_int64() == 0 ? 1 : stored->get_int64();
  if (stored->is_uint64()) return static_cast<qint64>(stored->get_uint64());
  if (stored->is_double()) {
    const double number = stored->get_double();
    // Tested before the cast, since converting a double outside the range of qint64 is undefined;
    // 9e18 lies just below that limit of about 9.22e18.
    if (!std::isfinite(number) || std::fabs(number) > 9e18) throw StateDocumentError(QStringLiteral("version invalide"));
    // The fraction is cut off: 2.9 gives 2, and 0.4 gives 0, which then counts as 1.
    const qint64 version = static_cast<qint64>(std::trunc(number));
    return version == 0 ? 1 : version;
  }
  if (stored->is_string()) {
    const QString text = QString::fromUtf8(stored->get_string().data(), static_cast<qsizetype>(stored->get_string().size()));
    if (text.isEmpty()) return 1;
    bool ok = false;
    // Surrounding blanks are allowed, so " 3 " gives 3, but a text of blanks alone is not empty
    // above and fails here.
    const qint64 version = text.trimmed().toLongLong(&ok);
    if (!ok) throw StateDocumentError(QStringLiteral("version invalide : %1").arg(text));
    return version == 0 ? 1 : version;
  }
  throw StateDocumentError(QStringLiteral("version invalide"));
}

boost::json::object empty_items_state() {
  return boost::json::object{{"version", RANGED_STATE_VERSION}, {"items", boost::json::object{}}};
}

namespace {

boost::json::object parse_items_loaded(boost::json::value&& data) {
  if (!data.is_object()) throw StateDocumentError(QStringLiteral("racine JSON invalide"));
  return normalize_items_state_payload_v0(std::move(data.get_object()));
}

}  // namespace

boost::json::object parse_ranged_loaded_v0(boost::json::value&& data) { return parse_items_loaded(std::move(data)); }
boost::json::object parse_pending_loaded_v0(boost::json::value&& data) { return parse_items_loaded(std::move(data)); }

boost::json::object normalize_items_state_payload_v0(boost::json::object&& state) {
  // Read before `items` is moved, so a bad version throws while `state` is still whole.
  const qint64 version = state_version(state.if_contains("version"));
  boost::json::object payload;
  payload["version"] = version;
  // Only the version and `items` are carried over; other members of the document are dropped.
  payload["items"] = take_object_member(state, "items");
  return payload;
}

const boost::json::object& object_member(const boost::json::object& document, std::string_view name) {
  // Static so that the reference returned for a missing or non-object member outlives the call;
  // otherwise it points into `document` and lives as long as that does.
  static const boost::json::object empty;
  const boost::json::value* member = document.if_contains(name);
  return member != nullptr && member->is_object() ? member->get_object() : empty;
}

}  // namespace items_state_document

// The tracking settings file's document form.
#include "tracking/state/tracking_settings_document.h"

#include "dashboard/mail_limit/dashboard_mail_limit.h"
#include "tracking/state/items_state_document.h"
#include "tracking/record_fields.h"

namespace tracking_settings_document {
namespace {

// Turns settings JSON into a fresh, normalised payload. Parsing refuses a root that is no object,
// then hands over to the normaliser, which reads its input without changing it. The text fields
// pass through trimmed_text, so surrounding spaces never reach the payload.
boost::json::string trimmed_text(const boost::json::object& settings, std::string_view name) {
  return boost::json::string(record_fields::value_text(record_fields::json_field(settings, name)).trimmed().toStdString());
}

}  // namespace

boost::json::object empty_tracking_settings_v0() {
  return boost::json::object{{"version", TRACKING_SETTINGS_VERSION},
                             {"tracking_start_date", ""},
                             {"mode", "from_date"},
                             {"created_at", ""},
                             {"mail_limit", dashboard_mail_limit::MAIL_LIMIT_DEFAULT_V0}};
}

boost::json::object parse_tracking_loaded_v0(const boost::json::value& data) {
  if (!data.is_object()) throw items_state_document::StateDocumentError(QStringLiteral("racine JSON invalide"));
  return normalize_tracking_payload_v0(data.get_object());
}

boost::json::object normalize_tracking_payload_v0(const boost::json::object& settings) {
  // The object keeps insertion order, so the order of these assignments is the order of the keys;
  // moving one changes the output.
  boost::json::object payload;
  payload["version"] = items_state_document::state_version(settings.if_contains("version"));
  payload["tracking_start_date"] = trimmed_text(settings, "tracking_start_date");
  boost::json::string mode = trimmed_text(settings, "mode");
  // A mode that is blank after trimming becomes "from_date"; other text is kept, so " x " gives
  // "x".
  payload["mode"] = mode.empty() ? boost::json::string("from_date") : mode;
  payload["created_at"] = trimmed_text(settings, "created_at");
  const boost::json::value* limit = settings.if_contains("mail_limit");
  // A missing limit is passed on as JSON null, so the helper treats it exactly like an explicit
  // null.
  payload["mail_limit"] = dashboard_mail_limit::mail_limit_from_settings_v0(limit != nullptr ? *limit : nullptr);
  return payload;
}

}  // namespace tracking_settings_document

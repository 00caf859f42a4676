#pragma once
// The tracking settings file: start date, mode, creation time and mail limit.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace tracking_settings_document {

inline constexpr int TRACKING_SETTINGS_VERSION = 1;

// Version 1, no start date, mode "from_date", no creation time, mail limit 100.
boost::json::object empty_tracking_settings_v0();
// Throws items_state_document::StateDocumentError "racine JSON invalide" for a root that is no object.
boost::json::object parse_tracking_loaded_v0(const boost::json::value& data);
// The five keys, in the file's order, normalised; every other key dropped.
boost::json::object normalize_tracking_payload_v0(const boost::json::object& settings);

}  // namespace tracking_settings_document

#pragma once
// How many of the newest mails a refresh analyses.

#include <boost/json/value.hpp>

#include <QString>

#include <array>

namespace dashboard_mail_limit {

inline constexpr std::array<int, 4> MAIL_LIMIT_OPTIONS_V0{50, 100, 150, 200};
inline constexpr int MAIL_LIMIT_DEFAULT_V0 = 100;

// The stored value read as an integer when it is one of the options; the default otherwise
// (null, a text that is no integer, any other number). Never throws.
int mail_limit_from_settings_v0(const boost::json::value& stored = nullptr);

// The number of a mail-count selector's text ("150 mails"): its first blank-separated word read
// the same way; the default for an empty text or a first word that is no option.
int selected_mail_limit_v0(const QString& selector_text);

}  // namespace dashboard_mail_limit

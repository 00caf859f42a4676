#pragma once
// The catalogue of mail providers the application knows how to connect: a fixed, ordered
// table compiled into the program, one immutable record per provider, never a secret in it.
// It says how each provider connects, its IMAP defaults, the password asked for, the texts
// shown to the user and whether the provider is offered.

#include <QString>
#include <QStringList>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace mail_provider_guidance_model_v1 {

inline constexpr std::array<std::string_view, 3> CATALOG_SECTION_ORDER_V1 = {"oauth_auto", "guided", "advanced"};

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> CATALOG_SECTION_TITLES_V1 = {{
    {"oauth_auto", "Connexions automatiques"},
    {"guided", "Messageries guidées"},
    {"advanced", "Configuration avancée"},
}};

// The choices whose whole connection path exists (every row but the hidden one).
inline constexpr std::array<std::string_view, 14> WINDOWS_COMMERCIAL_CONNECTABLE_CHOICE_IDS_V1 = {
    "gmail", "microsoft", "proton", "ionos", "imap_generic", "yahoo", "icloud",
    "infomaniak", "free", "laposte", "bbox", "gandi", "orange", "ovh"};

inline constexpr std::string_view DEFAULT_AUTHENTICATION_ERROR_MESSAGE =
    "Authentification refusée. Vérifiez le mot de passe.";

struct GuidedMailProviderSpecV1 {
  QString provider_id{};
  QString label{};
  QString subtitle{};
  QString section{};
  QString auth_mode{};
  QString imap_host{};
  int imap_port = 993;
  bool use_ssl = true;
  QString username_mode = QStringLiteral("full_email");
  bool requires_app_password = false;
  bool requires_device_password = false;
  bool requires_dedicated_password = false;
  bool allows_normal_password = false;
  bool requires_2fa = false;
  QString help_title{};
  QString help_text{};
  QStringList help_steps{};
  QString official_help_url{};
  QString password_field_label = QStringLiteral("Mot de passe");
  QString authentication_error_message = QString::fromUtf8(DEFAULT_AUTHENTICATION_ERROR_MESSAGE);
  bool commercial_visible = false;
  bool chain_ready = false;
  bool mac_supported = true;
  bool windows_supported = true;
  QStringList common_domains{};
  QString notes{};
  QString status = QStringLiteral("À MASQUER");
  QString choice_id{};
  QString provider{};
  QString provider_preset{};
  bool requires_email = true;
  bool optional_email = false;
  QString commercial_warning{};
  bool allow_custom_domain = false;
  bool requires_imap_activation = false;

  QString resolved_choice_id() const;
  QString resolved_provider() const;
  QString resolved_preset() const;
  // A new choice record on every call.
  boost::json::object to_catalog_choice() const;
  // imap_port and imap_ssl, with imap_host first when the row has a server.
  boost::json::object imap_defaults() const;
};

// The whole table, in its order.
const std::vector<GuidedMailProviderSpecV1>& GUIDED_MAIL_PROVIDER_SPECS_V1();

// Lookups: the argument is trimmed and lower-cased; the first matching row, or nullptr.
const GuidedMailProviderSpecV1* spec_by_choice_id(const QString& choice_id);
const GuidedMailProviderSpecV1* spec_by_preset(const QString& provider_preset);

boost::json::array catalog_choices_from_specs_v1();
std::vector<GuidedMailProviderSpecV1> windows_commercial_connectable_specs_v1();
// The choices the add-account wizard offers, by section then table position.
boost::json::array windows_ordered_commercial_choices_v1();

QString contextual_auth_error_v1(const QString& choice_id, const QString& code = QStringLiteral("authentication_failed"));

// Provider values the setup checks need besides the rows themselves.
QString ovh_mail_host_suffix();
QString ovh_mx_plan_imap_host();
QString setup_example_email();

}  // namespace mail_provider_guidance_model_v1

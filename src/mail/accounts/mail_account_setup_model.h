#pragma once
// The in-memory model behind adding, reconnecting and modifying a mail account: records,
// IMAP presets, connection paths of the catalogue choices, drafts built from what the user
// typed, the checks of what was typed, per-provider password normalisation and the French
// texts of failed connections. It writes nothing and holds no password.

#include "mail/accounts/mail_account.h"

#include <QString>
#include <QVariant>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace mail_account_setup_model {

// ----- records --------------------------------------------------------------------------------

// The account being reconnected or modified; its id and scope never change.
struct ReconnectAccountContext {
  const QString account_id;
  const QString account_scope;
  const QString provider;
  const QString email;
  const QString display_name{};
  const QString provider_preset{};
  const QString username{};
  const QString imap_host{};
  const int imap_port = 993;
  const bool imap_ssl = true;

  // The context of a registry account; none without provider, address or account id.
  static std::optional<ReconnectAccountContext> from_account(const mail_accounts_registry::MailAccount& account);
};

// A request prepared in memory for a choice without a connection path; never saved.
struct MailAccountSetupRequest {
  QString provider{};
  QString provider_preset{};
  QString email{};
  QString auth_method{};
  QString display_name{};
};

// The account as typed, without any password. For a Proton Mail Bridge draft imap_ssl means
// STARTTLS towards the Bridge; for every other draft IMAP over TLS from the first byte.
struct ImapAccountDraft {
  QString provider = QStringLiteral("imap");
  QString provider_preset{};
  QString email{};
  QString username{};
  QString display_name{};
  QString imap_host{};
  int imap_port = 993;
  bool imap_ssl = true;
  QString auth_method = QStringLiteral("imap_password");
};

// What the user typed on the IMAP settings page. A null port or TLS value means "not given".
struct DraftFields {
  QString email{};
  QString username{};
  QString display_name{};
  QString imap_host{};
  QVariant imap_port{};
  QVariant imap_ssl{};
};

// ----- presets and sets -------------------------------------------------------------------------

// Each preset is built on its first use (never during another library's static initialisation).
const boost::json::object& IONOS_IMAP_PRESET();
const boost::json::object& YAHOO_IMAP_PRESET();
const boost::json::object& ICLOUD_IMAP_PRESET();
const boost::json::object& INFOMANIAK_IMAP_PRESET();
const boost::json::object& PROTON_BRIDGE_DEFAULTS();
const boost::json::object& IMAP_GENERIC_DEFAULTS();

inline constexpr std::array<std::string_view, 2> CONNECTABLE_IMAP_PRESETS_V1 = {"ionos", "generic"};
inline constexpr std::array<std::string_view, 6> MAILBOX_PASSWORD_GUIDED_PROVIDER_IDS_V1 = {
    "ovh", "bbox", "free", "gandi", "orange", "laposte"};

// The choices the add-account wizard offers, computed once, on first use.
const boost::json::array& MAIL_PROVIDER_CHOICES();

// ----- records and addresses --------------------------------------------------------------------

bool reconnect_email_matches_context(const ReconnectAccountContext& context, const QString& email);
QString normalize_setup_email(const QString& email);
// (user name, follows): the normalised address and true while the user name follows the
// address; (empty, false) once it no longer does, so that the caller leaves the field alone.
std::pair<QString, bool> sync_imap_username_from_email(const QString& email, bool username_follows_email);
QString icloud_imap_username_v1(const QString& email);

// ----- connection paths of a choice record (anything but a map gives false) --------------------

bool is_imap_account_connectable_v1(const boost::json::value& choice);
bool is_microsoft_account_connectable_v1(const boost::json::value& choice);
bool is_gmail_account_connectable_v1(const boost::json::value& choice);
bool is_proton_account_connectable_v1(const boost::json::value& choice);
bool is_yahoo_account_connectable_v1(const boost::json::value& choice);
bool is_icloud_account_connectable_v1(const boost::json::value& choice);
bool is_infomaniak_account_connectable_v1(const boost::json::value& choice);
bool is_mailbox_password_guided_connectable_v1(const boost::json::value& choice);

// ----- presets and defaults (each a new map) ----------------------------------------------------

boost::json::object yahoo_imap_defaults();
boost::json::object icloud_imap_defaults();
boost::json::object infomaniak_imap_defaults();
boost::json::object proton_bridge_defaults();
boost::json::object imap_preset_defaults(const QString& preset);
boost::json::object mailbox_provider_imap_defaults_v1(const QString& provider_id);
QString preset_display_name(const QString& preset, const QString& fallback = QString());

// ----- drafts -----------------------------------------------------------------------------------

ImapAccountDraft build_imap_account_draft(const boost::json::value& choice, const DraftFields& fields);
ImapAccountDraft build_proton_account_draft(const boost::json::value& choice, const DraftFields& fields);
ImapAccountDraft build_yahoo_account_draft(const boost::json::value& choice, const DraftFields& fields);
ImapAccountDraft build_icloud_account_draft(const boost::json::value& choice, const DraftFields& fields);
ImapAccountDraft build_infomaniak_account_draft(const boost::json::value& choice, const DraftFields& fields);
// The choice may be null: the provider id then comes from nowhere and the draft is empty.
ImapAccountDraft build_mailbox_provider_account_draft(const boost::json::value& choice, const DraftFields& fields);

// ----- setup request and texts ------------------------------------------------------------------

MailAccountSetupRequest build_setup_request(const boost::json::value& choice, const QString& email = QString());
// One console line saying that the request was prepared and not saved.
void log_setup_prepared(const MailAccountSetupRequest& request);
boost::json::array commercial_provider_choices_v1();
QString auth_method_display(const QString& auth_method);
QString secret_storage_display(const QString& auth_method);
QString provider_step3_text(const boost::json::value& choice);

// Where the system keeps the mail passwords, as the texts name it.
enum class HostSystem { windows, macos, linux_desktop };
HostSystem current_host_system();  // one definition per system, beside this module
struct PasswordStoreWording {
  QString store;          // "le Gestionnaire d'identification Windows", ...
  QString this_computer;  // "sur ce PC Windows", ...
};
PasswordStoreWording password_store_wording(HostSystem system);

// ----- checks -----------------------------------------------------------------------------------

struct SetupCheckResult {
  bool ok = false;
  QString message{};
};

struct PasswordRequirement {
  QString password{};
  bool require_password = false;
};

bool validate_email_syntax(const QString& email);
// First failing check wins: address, user name, server, port, password.
SetupCheckResult validate_imap_server_settings(const QString& email, const QString& username, const QString& host,
                                               const QVariant& port, const PasswordRequirement& password = {});
bool is_icloud_mail_address_v1(const QString& email);
bool mailbox_provider_email_allowed_v1(const QString& provider_id, const QString& email);
bool looks_like_ovh_unsupported_offer_host_v1(const QString& host);
QString ovh_unsupported_offer_message_v1();

// ----- password normalisation: the same operation before the test and before the store --------

QString normalize_yahoo_app_password(const QString& password);
QString normalize_icloud_app_password(const QString& password);
QString normalize_infomaniak_device_password(const QString& password);
QString normalize_mailbox_provider_password_v1(const QString& password);

// ----- per-provider error texts (a code outside a table gives its "unknown_error" text) --------

QString icloud_error_message_for_code(const QString& code);
QString infomaniak_error_message_for_code(const QString& code);
QString yahoo_error_message_for_code(const QString& code);
QString mailbox_provider_error_message_v1(const QString& provider_id, const QString& code);

}  // namespace mail_account_setup_model

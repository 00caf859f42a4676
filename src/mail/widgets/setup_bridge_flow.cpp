// Owns what the wizard's Proton Mail Bridge flow does its own way; GUI thread.
#include "mail/widgets/setup_bridge_flow.h"

#include "mail/accounts/bridge_endpoint.h"

namespace mail_accounts_settings_ui {

namespace model = mail_account_setup_model;
namespace lifecycle = mail_account_lifecycle;

// Supplies the hooks PasswordSetupFlow calls for a Proton account reached through a Bridge. The
// base asks for the page setup on start, builds a draft from the page fields whenever it needs
// one, and runs the host check last, after its duplicate lookup. Once the server test succeeds, it
// calls the registration and success text hooks with a fresh draft. No state is kept here.
ConfigPageSetup BridgeSetupFlow::config_page_setup() const {
  const boost::json::object defaults = model::proton_bridge_defaults();
  const auto* port = defaults.if_contains("imap_port");
  const auto* tls = defaults.if_contains("imap_ssl");
  ConfigPageSetup setup = common_setup();
  setup.help_visible = !setup.help_url.isEmpty() &&
                       choice_text("provider_preset").trimmed().toLower() == QLatin1String("ionos");
  setup.display_name = QStringLiteral("Proton");
  setup.host = record_text(defaults, "imap_host");
  // Only a signed JSON integer is taken; a missing key or another type, such as the string "1143",
  // gives 1143.
  setup.port = port && port->is_int64() ? static_cast<int>(port->as_int64()) : 1143;
  setup.tls = tls && tls->is_bool() && tls->as_bool();
  setup.tls_text = QStringLiteral("STARTTLS (uniquement si indiqué par Bridge)");
  return setup;
}

SetupDraft BridgeSetupFlow::make_draft(const boost::json::value& choice, const model::DraftFields& fields) const {
  return model::build_proton_account_draft(choice, fields);
}

std::optional<QString> BridgeSetupFlow::late_settings_refusal(const SetupDraft& draft) const {
  // An empty result lets validate_config_step go on to the password page.
  if (!bridge_endpoint::is_public_mail_host_for_registry(draft.imap_host.trimmed())) return std::nullopt;
  // The message names the table's first entry whichever host matched, so the table must not be
  // empty. A string_view need not end in a null, hence the explicit size below.
  const std::string_view domain = bridge_endpoint::PUBLIC_MAIL_HOST_FRAGMENTS.front().fragment;
  return QStringLiteral("Utilisez l'hôte IMAP local affiché par Proton Mail Bridge, pas un serveur %1.")
      .arg(QString::fromLatin1(domain.data(), static_cast<qsizetype>(domain.size())));
}

lifecycle::AccountOperationResult BridgeSetupFlow::register_account(const SetupDraft& draft, const QString& password,
                                                                    const lifecycle::LifecycleOptions& options) const {
  return lifecycle::secure_register_proton_account_v0(server_fields_of(draft, password), options);
}

PasswordSetupFlow::SuccessTexts BridgeSetupFlow::success_texts(const SetupDraft& draft) const {
  return {QStringLiteral("Compte Proton"),
          {QStringLiteral("Proton — ") + draft.email,
           QStringLiteral("Bridge %1:%2").arg(draft.imap_host).arg(draft.imap_port)}};
}

}  // namespace mail_accounts_settings_ui

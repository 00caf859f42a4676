// Owns what sets the wizard's IMAP and guided-provider flows apart from one another; GUI thread.
#include "mail/widgets/setup_imap_flow.h"

#include "mail/accounts/mail_provider_guidance_model_v1.h"

namespace mail_accounts_settings_ui {

namespace model = mail_account_setup_model;
namespace lifecycle = mail_account_lifecycle;

namespace {

// Adapts the shared password flow to plain IMAP servers, Yahoo, iCloud, Infomaniak and the
// mailbox-password providers. on_start derives flow_ from the chosen record, and later hooks
// switch on it to pick the draft builder, password clean-up, registration call and texts. A flow
// without its own case takes the plain IMAP path. The file-local helpers read preset defaults,
// falling back to port 993 and TLS on when a value is missing or has the wrong type.
int port_of(const boost::json::object& defaults) {
  const auto* value = defaults.if_contains("imap_port");
  return value && value->is_int64() ? static_cast<int>(value->as_int64()) : 993;
}

bool ssl_of(const boost::json::object& defaults) {
  const auto* value = defaults.if_contains("imap_ssl");
  return value && value->is_bool() ? value->as_bool() : true;
}

// Joins the domains for a French sentence: none gives an empty text, one gives "@a", three give
// "@a, @b ou @c".
QString apple_domains_text() {
  const auto* icloud = mail_provider_guidance_model_v1::spec_by_choice_id(QStringLiteral("icloud"));
  QStringList domains;
  if (icloud)
    for (const QString& domain : icloud->common_domains) domains.append(QLatin1Char('@') + domain);
  // Taking the last domain out first leaves only those that need commas, so the emptiness test on
  // the next line really asks whether there was more than one.
  const QString last = domains.isEmpty() ? QString() : domains.takeLast();
  return domains.isEmpty() ? last : domains.join(QStringLiteral(", ")) + QStringLiteral(" ou ") + last;
}

}  // namespace

// start calls this after storing the choice and before config_page_setup, so the page is never set
// up with the flow of an earlier choice.
void ImapSetupFlow::on_start() { flow_ = setup_flow_of(choice()); }

ConfigPageSetup ImapSetupFlow::config_page_setup() const {
  const bool ionos = choice_text("provider_preset").trimmed().toLower() == QLatin1String("ionos");
  ConfigPageSetup setup = common_setup();
  boost::json::object defaults;
  if (is_guided()) {
    const QString identifier = guided_identifier();
    const QString help = choice_text("help_text");
    const QString warning = choice_text("commercial_warning");
    // Only OVH shows its commercial warning, placed after the help text with a blank line between
    // when both exist. With neither text, the intro from common_setup stays.
    if (identifier == QLatin1String("ovh") && !warning.isEmpty()) {
      setup.intro = help.isEmpty() ? warning : help + QStringLiteral("\n\n") + warning;
    } else if (!help.isEmpty()) {
      setup.intro = help;
    }
    setup.display_name = choice_text("label");
    // The catalogue label wins; the preset name only fills in for an empty one.
    if (setup.display_name.isEmpty()) setup.display_name = model::preset_display_name(identifier);
    defaults = model::imap_preset_defaults(identifier);
  } else {
    setup.display_name = model::preset_display_name(choice_text("provider_preset"));
    defaults = model::imap_preset_defaults(choice_text("provider_preset"));
  }
  // A plain IMAP server other than IONOS gets no help link, even when its record carries a URL.
  setup.help_visible = !setup.help_url.isEmpty() && (is_guided() || ionos);
  setup.host = record_text(defaults, "imap_host");
  setup.port = port_of(defaults);
  setup.tls = ssl_of(defaults);
  setup.username_is_local_part = flow_ == SetupFlow::icloud;
  // IONOS starts with locked server fields and an advanced switch, which on_advanced_toggled uses
  // to unlock them. Other plain IMAP servers are editable at once without the switch, and the
  // remaining flows get neither.
  setup.advanced_visible = flow_ == SetupFlow::imap && ionos;
  setup.server_editable = flow_ == SetupFlow::imap && !ionos;
  return setup;
}

SetupDraft ImapSetupFlow::make_draft(const boost::json::value& choice, const model::DraftFields& fields) const {
  switch (flow_) {
    case SetupFlow::yahoo:
      return model::build_yahoo_account_draft(choice, fields);
    case SetupFlow::icloud: {
      // The fields are copied because the argument is const. A typed username wins; one made only
      // of spaces trims to empty and is then derived from the normalised address, so the address
      // has to be normalised first.
      model::DraftFields icloud = fields;
      icloud.email = model::normalize_setup_email(fields.email);
      icloud.username = fields.username.trimmed();
      if (icloud.username.isEmpty()) icloud.username = model::icloud_imap_username_v1(icloud.email);
      return model::build_icloud_account_draft(choice, icloud);
    }
    case SetupFlow::infomaniak:
      return model::build_infomaniak_account_draft(choice, fields);
    case SetupFlow::mailbox_password:
      return model::build_mailbox_provider_account_draft(choice, fields);
    default:
      return model::build_imap_account_draft(choice, fields);
  }
}

std::optional<QString> ImapSetupFlow::settings_refusal(const SetupDraft& draft) const {
  if (flow_ == SetupFlow::icloud && !model::is_icloud_mail_address_v1(draft.email))
    return QStringLiteral("Utilisez une adresse iCloud (%1).").arg(apple_domains_text());
  if (flow_ == SetupFlow::mailbox_password) {
    const QString choice_id = choice_text("choice_id").trimmed().toLower();
    // Several providers share this flow, so the rules are looked up by the catalogue id, or by the
    // draft's provider when the record has none.
    const QString identifier = choice_id.isEmpty() ? draft.provider : choice_id;
    // The address is checked before the host, so a draft that fails both shows the address
    // message.
    if (!model::mailbox_provider_email_allowed_v1(identifier, draft.email))
      return model::mailbox_provider_error_message_v1(identifier, QStringLiteral("invalid_configuration"));
    if (identifier == QLatin1String("ovh") && model::looks_like_ovh_unsupported_offer_host_v1(draft.imap_host))
      return model::ovh_unsupported_offer_message_v1();
  }
  // A plain IMAP host can be typed by hand, so the unsupported OVH offers are refused here too.
  if (flow_ == SetupFlow::imap && model::looks_like_ovh_unsupported_offer_host_v1(draft.imap_host))
    return model::ovh_unsupported_offer_message_v1();
  return std::nullopt;
}

// The word goes into build_account_id with the address for the duplicate lookup in
// validate_config_step. Changing a word here changes what that lookup asks for.
QString ImapSetupFlow::provider_word(const SetupDraft& draft) const {
  switch (flow_) {
    case SetupFlow::yahoo: return QStringLiteral("yahoo");
    case SetupFlow::icloud: return QStringLiteral("icloud");
    case SetupFlow::infomaniak: return QStringLiteral("infomaniak");
    case SetupFlow::mailbox_password: return draft.provider;
    default: return QStringLiteral("imap");
  }
}

QString ImapSetupFlow::normalise_password(const QString& typed) const {
  switch (flow_) {
    case SetupFlow::yahoo: return model::normalize_yahoo_app_password(typed);
    case SetupFlow::icloud: return model::normalize_icloud_app_password(typed);
    case SetupFlow::infomaniak: return model::normalize_infomaniak_device_password(typed);
    case SetupFlow::mailbox_password: return model::normalize_mailbox_provider_password_v1(typed);
    // A plain IMAP password is passed on exactly as typed, since its spaces may belong to it.
    default: return typed;
  }
}

lifecycle::AccountOperationResult ImapSetupFlow::register_account(const SetupDraft& draft, const QString& password,
                                                                  const lifecycle::LifecycleOptions& options) const {
  // The guided registrations receive no host, port or TLS value from the draft; only the default
  // case passes the server fields.
  const lifecycle::GuidedAccountFields guided{
      .email = draft.email, .username = draft.username, .display_name = draft.display_name, .password = password};
  switch (flow_) {
    case SetupFlow::yahoo: return lifecycle::secure_register_yahoo_account_v0(guided, options);
    case SetupFlow::icloud: return lifecycle::secure_register_icloud_account_v0(guided, options);
    case SetupFlow::infomaniak: return lifecycle::secure_register_infomaniak_account_v0(guided, options);
    case SetupFlow::mailbox_password: return lifecycle::secure_register_mailbox_provider_v0(draft.provider, guided, options);
    default: return lifecycle::secure_register_imap_account_v0(server_fields_of(draft, password), options);
  }
}

QString ImapSetupFlow::refusal_text(const SetupDraft& draft, const QString& code) const {
  switch (flow_) {
    case SetupFlow::yahoo: return model::yahoo_error_message_for_code(code);
    case SetupFlow::icloud: return model::icloud_error_message_for_code(code);
    case SetupFlow::infomaniak: return model::infomaniak_error_message_for_code(code);
    case SetupFlow::mailbox_password: return model::mailbox_provider_error_message_v1(draft.provider, code);
    // The base version also turns an empty code into unknown_error.
    default: return PasswordSetupFlow::refusal_text(draft, code);
  }
}

PasswordSetupFlow::SuccessTexts ImapSetupFlow::success_texts(const SetupDraft& draft) const {
  // The lambda holds the draft by reference and is used only before this method returns. For Yahoo
  // it yields "Compte Yahoo" and the line "Yahoo Mail — " followed by the address.
  const auto texts = [&draft](const QString& name, const QString& provider_name) {
    return SuccessTexts{QStringLiteral("Compte ") + name, {provider_name + QStringLiteral(" — ") + draft.email}};
  };
  switch (flow_) {
    case SetupFlow::yahoo: return texts(QStringLiteral("Yahoo"), QStringLiteral("Yahoo Mail"));
    case SetupFlow::icloud: return texts(QStringLiteral("iCloud"), QStringLiteral("iCloud Mail"));
    case SetupFlow::infomaniak: return texts(QStringLiteral("Infomaniak"), QStringLiteral("Infomaniak Mail"));
    case SetupFlow::mailbox_password: {
      QString name = choice_text("label");
      if (name.isEmpty()) name = draft.provider;
      return texts(name, name);
    }
    default:
      // The title stays a bare "Compte" and the preset name appears only in the detail line, so
      // the final message begins "Compte ajouté et activé".
      return {QStringLiteral("Compte"),
              {model::preset_display_name(draft.provider_preset) + QStringLiteral(" — ") + draft.email}};
  }
}

}  // namespace mail_accounts_settings_ui

// Owns the shared steps of the wizard's password flows, from the server settings page to the registration; GUI thread.
#include "mail/widgets/setup_password_flow.h"

#include "mail/accounts/mail_account_identity.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "mail/accounts/mail_provider_guidance_model_v1.h"

#include <QLabel>
#include <QProgressBar>

namespace mail_accounts_settings_ui {

namespace model = mail_account_setup_model;
namespace imap = mail_imap_account_service;
namespace lifecycle = mail_account_lifecycle;

namespace {

// Carries a password account through the settings, password, test and registration steps, calling
// virtual hooks where providers differ. start keeps the chosen record, and build_draft combines it
// with the page fields anew at each step instead of caching a draft. validate_config_step and
// password_next decide whether the next page opens; start_test then tries the server on a worker,
// and on_test_finished registers the account only after a success. Two flags keep a second test
// from starting while a test or registration runs.
const QString VERIFIED_TEXT = QStringLiteral("Connexion vérifiée.");

// Providers whose server settings are fixed whatever the flow.
bool has_fixed_server(const QString& provider) {
  // Entries must be lower case, because the provider is trimmed and lowered before the lookup: "
  // OVH " matches "ovh".
  static const QStringList FIXED = {"yahoo", "icloud", "infomaniak", "free", "laposte",
                                    "bbox",  "gandi",  "orange",     "ovh"};
  return FIXED.contains(provider.trimmed().toLower());
}

}  // namespace

// The password is a separate argument because it is not read from the draft. Designated
// initialisers must keep the order in which the struct declares its fields.
lifecycle::ServerAccountFields server_fields_of(const SetupDraft& draft, const QString& password) {
  return {.email = draft.email,
          .username = draft.username,
          .imap_host = draft.imap_host,
          .imap_port = draft.imap_port,
          .imap_ssl = draft.imap_ssl,
          .provider_preset = draft.provider_preset,
          .display_name = draft.display_name,
          .password = password};
}

PasswordSetupFlow::PasswordSetupFlow(SetupFlowHost& host, PasswordFlowPages& pages, MailSettingsServices services,
                                     QObject* parent)
    : QObject(parent), host_(host), pages_(pages), services_(std::move(services)) {}

// The test callback captures this, so the worker is released while the members it uses still
// exist.
PasswordSetupFlow::~PasswordSetupFlow() { release_worker(); }

QString PasswordSetupFlow::choice_text(const char* key) const { return record_text(choice_, key); }

QString PasswordSetupFlow::guided_identifier() const {
  const QString choice_id = choice_text("choice_id");
  // A choice_id of "OVH " gives "ovh". An empty one falls back to the provider, and the result is
  // empty if both are.
  return (choice_id.isEmpty() ? choice_text("provider") : choice_id).trimmed().toLower();
}

// Gives the values the flows share; each config_page_setup starts from this and overwrites what
// differs, so a field left alone keeps the value set here.
ConfigPageSetup PasswordSetupFlow::common_setup() const {
  const QString identifier = guided_identifier();
  ConfigPageSetup setup;
  setup.intro = model::provider_step3_text(choice_);
  setup.help_url = choice_text("official_help_url").trimmed();
  setup.help_text = identifier == QLatin1String("orange") ? QStringLiteral("Ouvrir l'aide officielle Orange")
                    : identifier == QLatin1String("ovh")  ? QStringLiteral("Ouvrir l'aide officielle OVHcloud")
                                                          : QStringLiteral("Ouvrir l'aide officielle");
  setup.tls_text = QStringLiteral("Connexion sécurisée SSL/TLS");
  return setup;
}

void PasswordSetupFlow::start(const boost::json::object& choice) {
  // The record is stored first because on_start and config_page_setup read it through choice_text.
  // The page is reset before it is shown, so no earlier provider's values appear.
  choice_ = choice;
  on_start();
  pages_.reset_config_page(config_page_setup());
  host_.show_page(SetupFlowHost::PAGE_IMAP_CONFIG);
}

void PasswordSetupFlow::on_advanced_toggled(bool checked) {
  // IONOS is tested first because its switch really unlocks the fields. Guided and fixed-server
  // providers stay locked whatever the switch says, and for other providers nothing changes.
  if (choice_text("provider_preset").trimmed().toLower() == QLatin1String("ionos")) {
    pages_.set_server_fields_editable(checked);
  } else if (is_guided() || has_fixed_server(choice_text("provider"))) {
    pages_.set_server_fields_editable(false);
  }
}

SetupDraft PasswordSetupFlow::build_draft() const { return make_draft(choice_, pages_.fields()); }

void PasswordSetupFlow::validate_config_step() {
  const SetupDraft draft = build_draft();
  // Checks run in order: general field rules, the provider's own refusal, the duplicate lookup,
  // then the late refusal. The first that fails shows its message and keeps the user on this page.
  const model::SetupCheckResult check = model::validate_imap_server_settings(draft.email, draft.username,
                                                                              draft.imap_host, draft.imap_port);
  if (!check.ok) return pages_.show_config_error(check.message);
  if (const auto refusal = settings_refusal(draft)) return pages_.show_config_error(*refusal);
  // If the lookup throws, a duplicate cannot be ruled out, so the error is shown and the page does
  // not advance.
  try {
    if (mail_accounts_registry::account_exists(mail_account_identity::build_account_id(provider_word(draft), draft.email)))
      return pages_.show_config_error(DUPLICATE_ACCOUNT_TEXT);
  } catch (...) {
    return pages_.show_config_error(text_of_exception(std::current_exception()));
  }
  if (const auto refusal = late_settings_refusal(draft)) return pages_.show_config_error(*refusal);
  pages_.show_config_error(QString());
  const QString title = choice_text("password_field_label").trimmed();
  // An empty label becomes "Mot de passe". The second argument is true only for a guided flow
  // whose record has a help URL.
  pages_.reset_password_page(title.isEmpty() ? QStringLiteral("Mot de passe") : title,
                             !choice_text("official_help_url").trimmed().isEmpty() && is_guided());
  host_.show_page(SetupFlowHost::PAGE_IMAP_PASSWORD);
}

QString PasswordSetupFlow::test_password() const { return normalise_password(pages_.typed_password()); }

void PasswordSetupFlow::password_next() {
  // The normalised password is tested, so typed text that normalises to nothing is refused like an
  // empty field.
  if (test_password().isEmpty()) {
    pages_.show_password_error(QStringLiteral("Le mot de passe est requis."));
    return;
  }
  pages_.show_password_error(QString());
  // Messages from an earlier test would otherwise still be there when the test page opens.
  pages_.test_lines().error->clear();
  pages_.test_lines().status->clear();
  host_.show_page(SetupFlowHost::PAGE_IMAP_TEST);
}

void PasswordSetupFlow::start_test() {
  // Also turns away a repeated click while a test is running or its account is being registered.
  if (test_in_progress_ || registration_in_progress_ || !host_.accepts_results()) return;
  const ProgressLines& lines = pages_.test_lines();
  const SetupDraft draft = build_draft();
  const QString password = test_password();
  // The settings are checked again, this time with a required password, which the settings page
  // could not yet ask for.
  const model::SetupCheckResult check = model::validate_imap_server_settings(
      draft.email, draft.username, draft.imap_host, draft.imap_port, {.password = password, .require_password = true});
  if (!check.ok) {
    lines.error->setText(check.message);
    return;
  }
  lines.error->clear();
  lines.status->setText(QStringLiteral("Connexion en cours…"));
  lines.busy->show();
  // Set before the buttons are synced, so the host sees the test as running.
  test_in_progress_ = true;
  host_.sync_nav_buttons();
  // The new worker uses the same slots_, so a previous one has to be released first.
  release_settings_worker(this, slots_, services_.worker_release_wait);
  print_console_line(console_tags::IMAP_ACCOUNT, tests_bridge() ? QStringLiteral("test connexion Proton Bridge lancé")
                                                                : QStringLiteral("test connexion IMAP lancé"));
  start_server_test(this, slots_, tests_bridge(),
                    {.host = draft.imap_host,
                     .port = draft.imap_port,
                     .username = draft.username,
                     .password = password,
                     .starttls = draft.imap_ssl},
                    services_, [this](const ImapTestResultPtr& result) { on_test_finished(result); });
}

void PasswordSetupFlow::on_test_finished(const ImapTestResultPtr& result) {
  const ProgressLines& lines = pages_.test_lines();
  // The flag, the busy bar and the worker are dealt with before the guard below, so a dropped
  // result does not block the next test.
  test_in_progress_ = false;
  lines.busy->hide();
  release_settings_worker(this, slots_, services_.worker_release_wait);
  if (registration_in_progress_ || !host_.accepts_results()) return;
  const QString kind = tests_bridge() ? QStringLiteral("Proton") : QStringLiteral("IMAP");
  if (!result) {
    lines.error->setText(imap::error_message_for_code(QStringLiteral("unknown_error")));
  } else if (!result->success) {
    lines.status->clear();
    lines.error->setText(user_facing_error(*result));
    print_console_line(console_tags::IMAP_ACCOUNT,
                       QStringLiteral("test connexion %1 échec code=%2").arg(kind, result->error_code));
  } else {
    lines.error->clear();
    lines.status->setText(VERIFIED_TEXT);
    print_console_line(console_tags::IMAP_ACCOUNT, QStringLiteral("test connexion %1 réussi").arg(kind));
    // start_test returns early while this is set. Exceptions from register_account are caught
    // inside register_tested_account, so a failed registration still reaches the reset below.
    registration_in_progress_ = true;
    register_tested_account();
    registration_in_progress_ = false;
  }
  host_.sync_nav_buttons();
}

QString PasswordSetupFlow::user_facing_error(const ImapTestResult& result) const {
  static const QStringList CONTEXTUAL = {"authentication_failed", "auth_failed", "network_unreachable",
                                         "connection_timeout", "ssl_error"};
  QString identifier = choice_text("choice_id");
  if (identifier.isEmpty()) identifier = choice_text("provider_preset");
  if (identifier.isEmpty()) identifier = choice_text("provider");
  const QString code = result.error_code.trimmed().toLower();
  // With a known provider, a listed code gets advice specific to it: " AUTH_FAILED " is looked up
  // as "auth_failed", and an empty code as authentication_failed. Other codes use the result's own
  // message, then the general text for the code. Without a provider, an empty code ends as
  // unknown_error instead.
  if (!identifier.isEmpty() && (code.isEmpty() || CONTEXTUAL.contains(code)))
    return mail_provider_guidance_model_v1::contextual_auth_error_v1(
        identifier, code.isEmpty() ? QStringLiteral("authentication_failed") : code);
  if (!result.error_message.isEmpty()) return result.error_message;
  return imap::error_message_for_code(code.isEmpty() ? QStringLiteral("unknown_error") : code);
}

QString PasswordSetupFlow::refusal_text(const SetupDraft&, const QString& code) const {
  return imap::error_message_for_code(code.isEmpty() ? QStringLiteral("unknown_error") : code);
}

void PasswordSetupFlow::register_tested_account() {
  // Draft and password are read from the pages again, so the fields must still hold what was
  // tested.
  const SetupDraft draft = build_draft();
  // Stays empty when registration throws, which tells an exception, shown through error, from a
  // refusal that carries a code.
  std::optional<lifecycle::AccountOperationResult> result;
  QString error;
  try {
    result.emplace(register_account(draft, test_password(), lifecycle_options_of(services_)));
  } catch (...) {
    error = text_of_exception(std::current_exception());
  }
  // Cleared after success, refusal and exception alike, but only once register_account has
  // returned, because test_password reads the page. Another attempt needs the password typed
  // again.
  pages_.clear_password();
  // An ok result without an entry goes to the error path, since account_registered needs the
  // entry.
  if (result && result->ok && result->entry) {
    static const QString CLOSING = QStringLiteral(" ajouté et activé. Zorva actualise la messagerie en lecture seule.");
    SuccessTexts texts = success_texts(draft);
    // The verified line comes last, below the provider's own detail lines. For Yahoo the message
    // reads "Compte Yahoo ajouté et activé", then the rest of the closing.
    texts.detail.append(VERIFIED_TEXT);
    pages_.success_lines().message->setText(texts.account_words + CLOSING);
    pages_.success_lines().detail->setText(texts.detail.join(QLatin1Char('\n')));
    host_.account_registered(*result->entry, SetupFlowHost::PAGE_IMAP_SUCCESS);
    return;
  }
  QString shown = error;
  // A duplicate reported by the registration itself gets the same text as the settings page,
  // whatever the flow. If there is no result, the exception text set above stays.
  if (result)
    shown = result->code.trimmed().toLower() == QLatin1String("duplicate") ? DUPLICATE_ACCOUNT_TEXT
                                                                           : refusal_text(draft, result->code);
  pages_.test_lines().error->setText(shown);
}

void PasswordSetupFlow::release_worker() {
  release_settings_worker(this, slots_, services_.worker_release_wait);
  // A released worker may never report back, so the flag is reset here rather than in
  // on_test_finished.
  test_in_progress_ = false;
}

}  // namespace mail_accounts_settings_ui

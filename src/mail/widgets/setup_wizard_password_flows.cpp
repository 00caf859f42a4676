// The wizard's password flows (IMAP, Proton Mail Bridge and the guided providers): the server
// settings page, the password page, the connection test and the registration after it.
#include "mail/widgets/setup_wizard.h"

#include "mail/accounts/bridge_endpoint.h"
#include "mail/accounts/json_value_text.h"
#include "mail/accounts/mail_account_identity.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "mail/accounts/mail_provider_guidance_model_v1.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>

namespace mail_accounts_settings_ui {

namespace model = mail_account_setup_model;
namespace catalogue = mail_provider_guidance_model_v1;
namespace imap = mail_imap_account_service;
namespace lifecycle = mail_account_lifecycle;

namespace {

// Shared by the test page's status line and the last detail line of the success page.
const QString VERIFIED_TEXT = QStringLiteral("Connexion vérifiée.");

// A missing key gives an empty string, so callers test isEmpty() and need no separate check for
// absence.
QString field(const boost::json::object& record, const char* key) {
  const auto* value = record.if_contains(key);
  return value ? json_value_text::value_text(*value) : QString();
}

// Accepts only a signed integer. A port stored as the string "143", or a missing one, gives the
// fallback. The range is not checked here, but the spin box that receives the value clamps it to
// 1..65535.
int port_of(const boost::json::object& defaults, int fallback) {
  const auto* value = defaults.if_contains("imap_port");
  return value && value->is_int64() ? static_cast<int>(value->as_int64()) : fallback;
}

// Only a real JSON boolean counts; a number or a string such as "true" gives the fallback.
bool ssl_of(const boost::json::object& defaults, bool fallback) {
  const auto* value = defaults.if_contains("imap_ssl");
  return value && value->is_bool() ? value->as_bool() : fallback;
}

// Providers whose server settings are fixed whatever the flow.
bool has_fixed_server(const QString& provider) {
  static const QStringList FIXED = {"yahoo", "icloud", "infomaniak", "free", "laposte",
                                    "bbox",  "gandi",  "orange",     "ovh"};
  return FIXED.contains(provider.trimmed().toLower());
}

// Joins the iCloud domains as a French list: three domains a, b and c give "@a, @b ou @c", one
// gives "@a", and none gives an empty string.
QString apple_domains_text() {
  const auto* icloud = catalogue::spec_by_choice_id(QStringLiteral("icloud"));
  QStringList domains;
  if (icloud)
    for (const QString& domain : icloud->common_domains) domains.append(QLatin1Char('@') + domain);
  const QString last = domains.isEmpty() ? QString() : domains.takeLast();
  // takeLast() has already removed the final domain, so an empty list here means there was at most
  // one and no " ou " is needed.
  return domains.isEmpty() ? last : domains.join(QStringLiteral(", ")) + QStringLiteral(" ou ") + last;
}

}  // namespace

// ----- pages -----------------------------------------------------------------------------------

void MailAccountSetupWizard::build_imap_config_page() {
  // new_page hands the page's layout back through this pointer, so nothing can be added before
  // that call.
  QVBoxLayout* layout = nullptr;
  kit_.new_page(QStringLiteral("Paramètres IMAP"), 14, &layout, true);
  imap_intro_ = kit_.label(QString());
  imap_intro_->setObjectName(QStringLiteral("imap_intro"));
  layout->addWidget(imap_intro_);
  imap_help_button_ = new QPushButton(QStringLiteral("Ouvrir l'aide officielle"));
  imap_help_button_->setObjectName(QStringLiteral("imap_help_button"));
  imap_help_button_->setStyleSheet(secondary_btn_style(colors_));
  imap_help_button_->hide();
  layout->addWidget(imap_help_button_, 0, Qt::AlignLeft);

  // Adds a caption with its line edit below and stores the new edit in the member whose address is
  // passed. The object name lets the widget be looked up later.
  const auto add_field = [&](const QString& caption, QLineEdit** edit, const char* name) {
    layout->addWidget(kit_.label(caption, 11, true));
    *edit = new QLineEdit;
    (*edit)->setObjectName(QString::fromLatin1(name));
    layout->addWidget(*edit);
  };
  add_field(QStringLiteral("Adresse mail"), &imap_email_, "imap_email");
  imap_email_->setPlaceholderText(catalogue::setup_example_email());
  add_field(QStringLiteral("Nom du compte (facultatif)"), &imap_display_name_, "imap_display_name");
  add_field(QStringLiteral("Identifiant de connexion"), &imap_username_, "imap_username");
  auto* use_email = new QPushButton(QStringLiteral("Utiliser l'adresse comme identifiant"));
  use_email->setObjectName(QStringLiteral("use_email_button"));
  use_email->setStyleSheet(secondary_btn_style(colors_));
  layout->addWidget(use_email, 0, Qt::AlignLeft);
  add_field(QStringLiteral("Serveur IMAP"), &imap_host_, "imap_host");
  layout->addWidget(kit_.label(QStringLiteral("Port"), 11, true));
  imap_port_ = new QSpinBox;
  imap_port_->setObjectName(QStringLiteral("imap_port"));
  // The range keeps port 0 and anything above 65535 out of the draft, because QSpinBox clamps
  // values set by code as well as typed ones.
  imap_port_->setRange(1, 65535);
  imap_port_->setValue(993);
  layout->addWidget(imap_port_, 0, Qt::AlignLeft);
  imap_ssl_ = new QCheckBox(QStringLiteral("Connexion sécurisée SSL/TLS"));
  imap_ssl_->setObjectName(QStringLiteral("imap_ssl"));
  imap_ssl_->setChecked(true);
  imap_advanced_ = new QCheckBox(QStringLiteral("Paramètres avancés"));
  imap_advanced_->setObjectName(QStringLiteral("imap_advanced"));
  imap_error_ = kit_.error_line();
  imap_error_->setObjectName(QStringLiteral("imap_error"));
  layout->addWidget(imap_ssl_);
  layout->addWidget(imap_advanced_);
  layout->addWidget(imap_error_);
  layout->addStretch(1);

  connect(imap_help_button_, &QPushButton::clicked, this, &MailAccountSetupWizard::open_help);
  // textChanged also fires when code sets the text, unlike textEdited. That is why the username
  // handler needs username_guard_ to tell the user's typing from the wizard's own writes.
  connect(imap_email_, &QLineEdit::textChanged, this, &MailAccountSetupWizard::on_imap_email_changed);
  connect(imap_username_, &QLineEdit::textChanged, this, &MailAccountSetupWizard::on_imap_username_changed);
  connect(use_email, &QPushButton::clicked, this, &MailAccountSetupWizard::use_email_as_username);
  connect(imap_advanced_, &QCheckBox::toggled, this, &MailAccountSetupWizard::on_imap_advanced_toggled);
}

void MailAccountSetupWizard::build_password_page() {
  QVBoxLayout* layout = nullptr;
  // The title label is looked up by object name and kept, because fill_password_page changes its
  // text to suit the selected choice.
  password_title_ = kit_.new_page(QStringLiteral("Mot de passe"), 14, &layout)->findChild<QLabel*>(QStringLiteral("page_title"));
  // The name of the password store is filled in from the host system, so the sentence differs
  // between platforms.
  layout->addWidget(kit_.label(QStringLiteral("Le secret reste en mémoire le temps du test, puis sera enregistré dans %1 "
                                         "uniquement en cas de succès.")
                              .arg(model::password_store_wording(model::current_host_system()).store),
                          11, false, kit_.secondary_colour()));
  password_help_button_ = new QPushButton(QStringLiteral("Ouvrir l'aide officielle"));
  password_help_button_->setObjectName(QStringLiteral("password_help_button"));
  password_help_button_->setStyleSheet(secondary_btn_style(colors_));
  password_help_button_->hide();
  layout->addWidget(password_help_button_, 0, Qt::AlignLeft);
  auto* row = new QHBoxLayout;
  password_ = new QLineEdit;
  password_->setObjectName(QStringLiteral("password"));
  password_->setEchoMode(QLineEdit::Password);
  show_password_button_ = new QPushButton(QStringLiteral("Afficher"));
  show_password_button_->setObjectName(QStringLiteral("show_password_button"));
  show_password_button_->setCheckable(true);
  show_password_button_->setStyleSheet(secondary_btn_style(colors_));
  row->addWidget(password_, 1);
  row->addWidget(show_password_button_);
  layout->addLayout(row);
  password_error_ = kit_.error_line();
  password_error_->setObjectName(QStringLiteral("password_error"));
  layout->addWidget(password_error_);
  layout->addStretch(1);

  connect(password_help_button_, &QPushButton::clicked, this, &MailAccountSetupWizard::open_help);
  // The button's checked state drives both the echo mode and its own caption, so the two change
  // together. The typed text itself is left alone.
  connect(show_password_button_, &QPushButton::toggled, this, [this](bool shown) {
    password_->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    show_password_button_->setText(shown ? QStringLiteral("Masquer") : QStringLiteral("Afficher"));
  });
}

void MailAccountSetupWizard::build_test_page() {
  QVBoxLayout* layout = nullptr;
  kit_.new_page(QStringLiteral("Test de connexion"), 14, &layout);
  layout->addWidget(
      kit_.label(QStringLiteral("Zorva va ouvrir votre boîte en lecture seule, sans lire ni modifier vos messages.")));
  // start_imap_test and on_imap_test_finished report through these lines, so the page has to be
  // built before a test can start.
  test_lines_ = kit_.add_progress_lines(layout);
}

// ----- page 4 ----------------------------------------------------------------------------------

QString MailAccountSetupWizard::guided_identifier() const {
  // choice_id wins over provider, which is used only when choice_id is empty. Trimming and
  // lower-casing let callers compare with plain words: "OVH " becomes "ovh".
  const QString choice_id = field(*selected_choice_, "choice_id");
  return (choice_id.isEmpty() ? field(*selected_choice_, "provider") : choice_id).trimmed().toLower();
}

QString MailAccountSetupWizard::help_url() const { return field(*selected_choice_, "official_help_url").trimmed(); }

QString MailAccountSetupWizard::help_button_text() const {
  const QString identifier = guided_identifier();
  if (identifier == QLatin1String("orange")) return QStringLiteral("Ouvrir l'aide officielle Orange");
  if (identifier == QLatin1String("ovh")) return QStringLiteral("Ouvrir l'aide officielle OVHcloud");
  return QStringLiteral("Ouvrir l'aide officielle");
}

// Does nothing when the choice has no help address. A hook set in services_ takes the place of the
// desktop's URL handler.
void MailAccountSetupWizard::open_help() const {
  const QString url = help_url();
  if (url.isEmpty()) return;
  if (services_.open_help_url) {
    services_.open_help_url(url);
  } else {
    QDesktopServices::openUrl(QUrl(url));
  }
}

// Resets the server page for the selected choice: introduction, defaults and locks all come from
// the record and flow_. Both must be set beforehand, and whatever was typed on the page earlier is
// lost.
void MailAccountSetupWizard::fill_imap_config_page() {
  const boost::json::object& record = *selected_choice_;
  const bool guided = is_guided_flow(flow_);
  // IONOS is a preset inside the plain IMAP flow, not a flow of its own, so it is recognised by
  // its preset name and handled apart below.
  const bool ionos = field(record, "provider_preset").trimmed().toLower() == QLatin1String("ionos");
  const QString step_text = model::provider_step3_text(record);

  QString intro = step_text;
  QString display_name;
  boost::json::object defaults;
  if (flow_ == SetupFlow::proton) {
    display_name = QStringLiteral("Proton");
    defaults = model::proton_bridge_defaults();
  } else if (guided) {
    const QString help = field(record, "help_text");
    const QString warning = field(record, "commercial_warning");
    // OVH shows its commercial warning after the help text, separated by a blank line, or alone
    // when there is no help. Other guided providers show just the help text, and without any the
    // step text stays.
    if (guided_identifier() == QLatin1String("ovh") && !warning.isEmpty()) {
      intro = help.isEmpty() ? warning : help + QStringLiteral("\n\n") + warning;
    } else if (!help.isEmpty()) {
      intro = help;
    }
    display_name = field(record, "label");
    // A record without a label still gets a readable account name from its preset.
    if (display_name.isEmpty()) display_name = model::preset_display_name(guided_identifier());
    defaults = model::imap_preset_defaults(guided_identifier());
  } else {
    display_name = model::preset_display_name(field(record, "provider_preset"));
    defaults = model::imap_preset_defaults(field(record, "provider_preset"));
  }
  const bool proton = flow_ == SetupFlow::proton;

  imap_intro_->setText(intro);
  imap_help_button_->setText(help_button_text());
  // The button needs both a help address and a guided or IONOS choice, so an address in another
  // record does not show it.
  imap_help_button_->setVisible(!help_url().isEmpty() && (guided || ionos));
  username_guard_ = true;
  imap_email_->clear();
  imap_username_->clear();
  username_guard_ = false;
  // Must come after the two clears: they fire the change handlers, which can alter this flag.
  // iCloud starts with false because its username is derived from the address on a path that does
  // not consult the flag.
  username_follows_email_ = flow_ != SetupFlow::icloud;
  imap_display_name_->setText(display_name);
  imap_host_->setText(field(defaults, "imap_host"));
  // When the defaults hold no usable port, Proton falls back to 1143 and the other flows to 993.
  imap_port_->setValue(port_of(defaults, proton ? 1143 : 993));
  // A missing setting means unchecked for Proton and checked for the other flows.
  imap_ssl_->setChecked(ssl_of(defaults, !proton));
  // The same checkbox serves two meanings: for Proton it stands for STARTTLS, for the other flows
  // for SSL/TLS.
  imap_ssl_->setText(proton ? QStringLiteral("STARTTLS (uniquement si indiqué par Bridge)")
                            : QStringLiteral("Connexion sécurisée SSL/TLS"));
  {
    // Blocks the toggled signal while the box is reset, so on_imap_advanced_toggled does not run
    // halfway through. The locks are set explicitly a few lines further down.
    const QSignalBlocker blocker(imap_advanced_);
    imap_advanced_->setChecked(false);
  }
  imap_advanced_->setVisible(flow_ == SetupFlow::imap && ionos);
  // Proton and plain IMAP can be edited at once. IONOS starts locked until "Paramètres avancés" is
  // ticked, and the guided flows stay locked.
  set_server_fields_editable(proton || (flow_ == SetupFlow::imap && !ionos));
  imap_error_->clear();
}

// Read-only edits can still be selected and copied, and code can still set them. A checkbox has no
// read-only mode, so it is disabled instead.
void MailAccountSetupWizard::set_server_fields_editable(bool editable) {
  imap_host_->setReadOnly(!editable);
  imap_port_->setReadOnly(!editable);
  imap_ssl_->setEnabled(editable);
}

// Only IONOS follows the checkbox. Guided flows and fixed providers are locked whatever its state,
// and for any other choice the fields stay as they are.
void MailAccountSetupWizard::on_imap_advanced_toggled(bool checked) {
  const QString preset = field(*selected_choice_, "provider_preset").trimmed().toLower();
  if (preset == QLatin1String("ionos")) {
    set_server_fields_editable(checked);
  } else if (is_guided_flow(flow_) || has_fixed_server(field(*selected_choice_, "provider"))) {
    set_server_fields_editable(false);
  }
}

// The guard covers the textChanged signal that setText sends synchronously, so
// on_imap_username_changed does not take this write for the user's. It ends as false even if the
// caller had set it, so it does not nest.
void MailAccountSetupWizard::set_username_programmatically(const QString& username) {
  username_guard_ = true;
  imap_username_->setText(username);
  username_guard_ = false;
}

void MailAccountSetupWizard::on_imap_email_changed() {
  imap_error_->clear();
  // For iCloud each change of the address rewrites the username, even one typed by hand, so a
  // different username has to be entered after the address.
  if (flow_ == SetupFlow::icloud) {
    set_username_programmatically(model::icloud_imap_username_v1(model::normalize_setup_email(imap_email_->text())));
    return;
  }
  // For the other flows the username is replaced only while it still follows the address. Once the
  // user has edited it, later changes to the address leave it alone.
  const auto [username, follows] = model::sync_imap_username_from_email(imap_email_->text(), username_follows_email_);
  if (follows) set_username_programmatically(username);
}

// An edit by the user ends the following; use_email_as_username turns it back on.
void MailAccountSetupWizard::on_imap_username_changed() {
  if (!username_guard_) username_follows_email_ = false;
}

// Running the address handler again copies the username at once instead of waiting for the next
// keystroke in the address field.
void MailAccountSetupWizard::use_email_as_username() {
  username_follows_email_ = true;
  on_imap_email_changed();
}

// Reads the widgets afresh on each call. Validation, the test and the registration each build
// their own draft, so the fields must not change between the test and the registration if the
// tested settings are to be the ones saved.
SetupDraft MailAccountSetupWizard::build_draft() const {
  const model::DraftFields fields{.email = imap_email_->text(),
                                  .username = imap_username_->text(),
                                  .display_name = imap_display_name_->text(),
                                  .imap_host = imap_host_->text(),
                                  .imap_port = imap_port_->value(),
                                  .imap_ssl = imap_ssl_->isChecked()};
  const boost::json::value choice = *selected_choice_;
  switch (flow_) {
    case SetupFlow::proton:
      return model::build_proton_account_draft(choice, fields);
    case SetupFlow::yahoo:
      return model::build_yahoo_account_draft(choice, fields);
    // iCloud cleans its fields before the builder sees them: the address is normalised and the
    // username trimmed. A blank username is derived from the normalised address, while a typed one
    // is kept.
    case SetupFlow::icloud: {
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

// Checks run in order and the first refusal ends the step with its message, leaving the user on
// this page. The password page is reached only when all of them pass.
void MailAccountSetupWizard::validate_imap_config_step() {
  const SetupDraft draft = build_draft();
  const auto refuse = [this](const QString& text) { imap_error_->setText(text); };
  const model::SetupCheckResult check = model::validate_imap_server_settings(draft.email, draft.username,
                                                                              draft.imap_host, draft.imap_port);
  if (!check.ok) return refuse(check.message);
  if (flow_ == SetupFlow::icloud && !model::is_icloud_mail_address_v1(draft.email))
    return refuse(QStringLiteral("Utilisez une adresse iCloud (%1).").arg(apple_domains_text()));
  if (flow_ == SetupFlow::mailbox_password) {
    const QString choice_id = field(*selected_choice_, "choice_id").trimmed().toLower();
    // The specific choice is preferred because the address rules and messages below are looked up
    // by it; the draft's provider stands in when the choice has no id.
    const QString identifier = choice_id.isEmpty() ? draft.provider : choice_id;
    if (!model::mailbox_provider_email_allowed_v1(identifier, draft.email))
      return refuse(model::mailbox_provider_error_message_v1(identifier, QStringLiteral("invalid_configuration")));
    if (identifier == QLatin1String("ovh") && model::looks_like_ovh_unsupported_offer_host_v1(draft.imap_host))
      return refuse(model::ovh_unsupported_offer_message_v1());
  }
  // The same OVH host test as above, for users who typed such a server by hand in the plain IMAP
  // flow.
  if (flow_ == SetupFlow::imap && model::looks_like_ovh_unsupported_offer_host_v1(draft.imap_host))
    return refuse(model::ovh_unsupported_offer_message_v1());
  // This word and the address make the account id used for the duplicate check. Presets of the
  // plain flow, IONOS included, keep "imap", while mailbox providers use the name from their
  // draft.
  QString provider_word = QStringLiteral("imap");
  switch (flow_) {
    case SetupFlow::yahoo: provider_word = QStringLiteral("yahoo"); break;
    case SetupFlow::icloud: provider_word = QStringLiteral("icloud"); break;
    case SetupFlow::infomaniak: provider_word = QStringLiteral("infomaniak"); break;
    case SetupFlow::mailbox_password: provider_word = draft.provider; break;
    case SetupFlow::proton: provider_word = QStringLiteral("proton"); break;
    default: break;
  }
  try {
    // Looking for a duplicate here spares the user typing a password and running a test.
    // Registration can still answer "duplicate", which registration_refusal_text handles.
    if (mail_accounts_registry::account_exists(mail_account_identity::build_account_id(provider_word, draft.email)))
      return refuse(DUPLICATE_ACCOUNT_TEXT);
  } catch (...) {
    // If the registry cannot be consulted, the step is refused with the exception's text rather
    // than treated as "no such account".
    return refuse(text_of_exception(std::current_exception()));
  }
  if (flow_ == SetupFlow::proton) {
    // Bridge runs locally, so a public mail host is refused in the Proton flow. The first entry of
    // the fragment table serves as the example domain in the message.
    if (bridge_endpoint::is_public_mail_host_for_registry(draft.imap_host.trimmed())) {
      const std::string_view domain = bridge_endpoint::PUBLIC_MAIL_HOST_FRAGMENTS.front().fragment;
      // A string_view need not end in a null character, so its length is passed along with the
      // pointer.
      return refuse(QStringLiteral("Utilisez l'hôte IMAP local affiché par Proton Mail Bridge, pas un serveur %1.")
                        .arg(QString::fromLatin1(domain.data(), static_cast<qsizetype>(domain.size()))));
    }
  }
  imap_error_->clear();
  // Filled before it is shown, so the page never appears with the title or password of an earlier
  // choice.
  fill_password_page();
  show_page(PAGE_IMAP_PASSWORD);
}

// ----- page 5 ----------------------------------------------------------------------------------

void MailAccountSetupWizard::fill_password_page() {
  // The choice may name its own kind of secret; a missing or blank label falls back to "Mot de
  // passe".
  const QString title = field(*selected_choice_, "password_field_label").trimmed();
  password_title_->setText(title.isEmpty() ? QStringLiteral("Mot de passe") : title);
  password_help_button_->setText(help_button_text());
  password_help_button_->setVisible(!help_url().isEmpty() && is_guided_flow(flow_));
  password_->clear();
  password_error_->clear();
}

// Gives the password in the form the provider's flow uses. The empty check, the test and the
// guided registration all go through here, so they work on the same value. Plain IMAP and Proton
// keep the text exactly as typed, spaces included.
QString MailAccountSetupWizard::guided_test_password() const {
  const QString typed = password_->text();
  switch (flow_) {
    case SetupFlow::yahoo: return model::normalize_yahoo_app_password(typed);
    case SetupFlow::icloud: return model::normalize_icloud_app_password(typed);
    case SetupFlow::infomaniak: return model::normalize_infomaniak_device_password(typed);
    case SetupFlow::mailbox_password: return model::normalize_mailbox_provider_password_v1(typed);
    default: return typed;
  }
}

void MailAccountSetupWizard::password_next() {
  // Tests the normalised password, so input that a provider's normaliser reduces to nothing counts
  // as missing.
  if (guided_test_password().isEmpty()) {
    password_error_->setText(QStringLiteral("Le mot de passe est requis."));
    return;
  }
  password_error_->clear();
  // The result of an earlier test is wiped before its page comes back into view.
  test_lines_.error->clear();
  test_lines_.status->clear();
  show_page(PAGE_IMAP_TEST);
}

// ----- page 6: the test ------------------------------------------------------------------------

void MailAccountSetupWizard::start_imap_test() {
  // No new test starts while one is running, while an account is being registered or once the
  // wizard has finished.
  if (test_in_progress_ || registration_in_progress_ || finished_) return;
  const SetupDraft draft = build_draft();
  const QString password = guided_test_password();
  // The settings are checked again, this time with the password required. A refusal returns before
  // any flag or worker is touched, so the user can go back and correct the input.
  const model::SetupCheckResult check = model::validate_imap_server_settings(
      draft.email, draft.username, draft.imap_host, draft.imap_port, {.password = password, .require_password = true});
  if (!check.ok) {
    test_lines_.error->setText(check.message);
    return;
  }
  test_lines_.error->clear();
  test_lines_.status->setText(QStringLiteral("Connexion en cours…"));
  test_lines_.busy->show();
  // Set before sync_nav_buttons so the buttons are refreshed with the test already marked as
  // running.
  test_in_progress_ = true;
  sync_nav_buttons();
  // The slots still belong to the previous test's worker, which has to be released before
  // start_server_test uses them again.
  release_settings_worker(this, test_slots_, services_.worker_release_wait);
  const bool proton = flow_ == SetupFlow::proton;
  print_console_line(console_tags::IMAP_ACCOUNT, proton ? QStringLiteral("test connexion Proton Bridge lancé")
                                           : QStringLiteral("test connexion IMAP lancé"));
  // The password is passed as a copy local to this call, not read from the widget by the worker.
  // The checkbox value travels in the starttls field, and the proton flag goes along separately.
  start_server_test(this, test_slots_, proton,
                    {.host = draft.imap_host,
                     .port = draft.imap_port,
                     .username = draft.username,
                     .password = password,
                     .starttls = draft.imap_ssl},
                    services_, [this](const ImapTestResultPtr& result) { on_imap_test_finished(result); });
}

void MailAccountSetupWizard::on_imap_test_finished(const ImapTestResultPtr& result) {
  // Reset before the early return below, so a result that is then ignored still ends the running
  // state.
  test_in_progress_ = false;
  test_lines_.busy->hide();
  release_settings_worker(this, test_slots_, services_.worker_release_wait);
  // A late result must not start a second registration or write to a wizard that is closing or
  // done.
  if (closed_ || finished_ || registration_in_progress_ || account_added_notified_) return;
  const QString kind = flow_ == SetupFlow::proton ? QStringLiteral("Proton") : QStringLiteral("IMAP");
  if (!result) {
    test_lines_.error->setText(imap::error_message_for_code(QStringLiteral("unknown_error")));
  } else if (!result->success) {
    test_lines_.status->clear();
    test_lines_.error->setText(imap_user_facing_error(*result));
    print_console_line(console_tags::IMAP_ACCOUNT, QStringLiteral("test connexion %1 échec code=%2").arg(kind, result->error_code));
  } else {
    test_lines_.error->clear();
    test_lines_.status->setText(VERIFIED_TEXT);
    print_console_line(console_tags::IMAP_ACCOUNT, QStringLiteral("test connexion %1 réussi").arg(kind));
    // Registration runs inside this call. The flag makes start_imap_test and this handler turn
    // away anything that arrives should events be processed meanwhile.
    registration_in_progress_ = true;
    register_tested_account();
    registration_in_progress_ = false;
  }
  sync_nav_buttons();
}

// Picks the most helpful text first: provider-specific advice, then the result's own message, then
// the general text for the code. " SSL_ERROR " is cleaned to "ssl_error" and gets provider advice,
// whereas a code outside the list goes on to the result's message.
QString MailAccountSetupWizard::imap_user_facing_error(const ImapTestResult& result) const {
  static const QStringList CONTEXTUAL = {"authentication_failed", "auth_failed", "network_unreachable",
                                         "connection_timeout", "ssl_error"};
  // Takes the first filled field, from the most specific to the most general: choice, preset,
  // provider.
  QString identifier = field(*selected_choice_, "choice_id");
  if (identifier.isEmpty()) identifier = field(*selected_choice_, "provider_preset");
  if (identifier.isEmpty()) identifier = field(*selected_choice_, "provider");
  const QString code = result.error_code.trimmed().toLower();
  // An empty code counts as a failed sign-in when the provider is known; without a provider it
  // ends as "unknown_error".
  if (!identifier.isEmpty() && (code.isEmpty() || CONTEXTUAL.contains(code)))
    return catalogue::contextual_auth_error_v1(identifier,
                                               code.isEmpty() ? QStringLiteral("authentication_failed") : code);
  if (!result.error_message.isEmpty()) return result.error_message;
  return imap::error_message_for_code(code.isEmpty() ? QStringLiteral("unknown_error") : code);
}

// ----- registration ----------------------------------------------------------------------------

lifecycle::AccountOperationResult MailAccountSetupWizard::register_with_flow(const SetupDraft& draft,
                                                                             const QString& password) {
  // Chooses the registration call that matches the flow. Plain IMAP and Proton pass on the host,
  // port and SSL setting from the page. The guided calls get none of these, and mailbox providers
  // add their name instead.
  const lifecycle::LifecycleOptions options = lifecycle_options_of(services_);
  const lifecycle::ServerAccountFields server{.email = draft.email,
                                              .username = draft.username,
                                              .imap_host = draft.imap_host,
                                              .imap_port = draft.imap_port,
                                              .imap_ssl = draft.imap_ssl,
                                              .provider_preset = draft.provider_preset,
                                              .display_name = draft.display_name,
                                              .password = password};
  const lifecycle::GuidedAccountFields guided{
      .email = draft.email, .username = draft.username, .display_name = draft.display_name, .password = password};
  switch (flow_) {
    case SetupFlow::proton: return lifecycle::secure_register_proton_account_v0(server, options);
    case SetupFlow::yahoo: return lifecycle::secure_register_yahoo_account_v0(guided, options);
    case SetupFlow::icloud: return lifecycle::secure_register_icloud_account_v0(guided, options);
    case SetupFlow::infomaniak: return lifecycle::secure_register_infomaniak_account_v0(guided, options);
    case SetupFlow::mailbox_password: return lifecycle::secure_register_mailbox_provider_v0(draft.provider, guided, options);
    default: return lifecycle::secure_register_imap_account_v0(server, options);
  }
}

QString MailAccountSetupWizard::registration_refusal_text(const SetupDraft& draft, const QString& code) const {
  // Checked before the provider tables, so a duplicate reads the same here as in
  // validate_imap_config_step, whatever the flow.
  if (code.trimmed().toLower() == QLatin1String("duplicate")) return DUPLICATE_ACCOUNT_TEXT;
  switch (flow_) {
    case SetupFlow::yahoo: return model::yahoo_error_message_for_code(code);
    case SetupFlow::icloud: return model::icloud_error_message_for_code(code);
    case SetupFlow::infomaniak: return model::infomaniak_error_message_for_code(code);
    case SetupFlow::mailbox_password: return model::mailbox_provider_error_message_v1(draft.provider, code);
    default: return imap::error_message_for_code(code.isEmpty() ? QStringLiteral("unknown_error") : code);
  }
}

// Saves the account that has just passed its test, then either opens the success page or shows the
// reason on the test page. It does not check the test itself, so it must be called only after a
// successful one.
void MailAccountSetupWizard::register_tested_account() {
  const SetupDraft draft = build_draft();
  // These two flows register the password as typed; the guided ones register the same normalised
  // form that was tested.
  const bool raw = flow_ == SetupFlow::imap || flow_ == SetupFlow::proton;
  // Stays empty if registration throws, which tells an exception, shown by its own text, from a
  // refusal, shown by its code.
  std::optional<lifecycle::AccountOperationResult> result;
  QString error;
  try {
    result.emplace(register_with_flow(draft, raw ? password_->text() : guided_test_password()));
  } catch (...) {
    error = text_of_exception(std::current_exception());
  }
  // Runs after success and failure alike, and must follow the registration, which still reads
  // password_.
  clear_password();
  // An ok result without an entry is treated as a refusal, because account_registered needs the
  // entry.
  if (result && result->ok && result->entry) {
    // The success texts are written before account_registered is given the page to go to.
    fill_imap_success(draft);
    account_registered(*result->entry, PAGE_IMAP_SUCCESS);
    return;
  }
  test_lines_.error->setText(result ? registration_refusal_text(draft, result->code) : error);
}

// Builds a headline and one detail per line. For Proton, host "localhost" and port 1143 add the
// line "Bridge localhost:1143" between the address and the closing "Connexion vérifiée."
void MailAccountSetupWizard::fill_imap_success(const SetupDraft& draft) {
  static const QString CLOSING = QStringLiteral(" ajouté et activé. Zorva actualise la messagerie en lecture seule.");
  QString account_word;
  QStringList detail;
  switch (flow_) {
    case SetupFlow::proton:
      account_word = QStringLiteral("Compte Proton");
      detail = {QStringLiteral("Proton — ") + draft.email,
                QStringLiteral("Bridge %1:%2").arg(draft.imap_host).arg(draft.imap_port)};
      break;
    case SetupFlow::yahoo:
      account_word = QStringLiteral("Compte Yahoo");
      detail = {QStringLiteral("Yahoo Mail — ") + draft.email};
      break;
    case SetupFlow::icloud:
      account_word = QStringLiteral("Compte iCloud");
      detail = {QStringLiteral("iCloud Mail — ") + draft.email};
      break;
    case SetupFlow::infomaniak:
      account_word = QStringLiteral("Compte Infomaniak");
      detail = {QStringLiteral("Infomaniak Mail — ") + draft.email};
      break;
    case SetupFlow::mailbox_password: {
      // The choice's label is preferred as the visible name; without one the draft's provider word
      // is used in both the headline and the detail.
      QString name = field(*selected_choice_, "label");
      if (name.isEmpty()) name = draft.provider;
      account_word = QStringLiteral("Compte ") + name;
      detail = {name + QStringLiteral(" — ") + draft.email};
      break;
    }
    default:
      // The plain flow keeps the headline neutral and names the preset in the detail line instead.
      account_word = QStringLiteral("Compte");
      detail = {model::preset_display_name(draft.provider_preset) + QStringLiteral(" — ") + draft.email};
      break;
  }
  // Appended after the switch, so it closes the details of each flow. This is reached only after
  // the test and the registration have both succeeded.
  detail.append(VERIFIED_TEXT);
  imap_success_.message->setText(account_word + CLOSING);
  imap_success_.detail->setText(detail.join(QLatin1Char('\n')));
}

}  // namespace mail_accounts_settings_ui

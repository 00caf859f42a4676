// The reconnection and change of an account from its card, and their dialogs.
#include "mail/widgets/account_dialogs.h"

#include "mail/accounts/bridge_endpoint.h"
#include "mail/accounts/json_value_text.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "mail/accounts/mail_imap_account_service.h"
#include "mail/connectors/gmail/mail_gmail_account_service.h"
#include "mail/connectors/oauth/mail_oauth_browser_open.h"
#include "mail/lifecycle/mail_account_lifecycle.h"
#include "mail/widgets/accounts_tab.h"
#include "mail/widgets/settings_prompts.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace mail_accounts_settings_ui {

namespace lifecycle = mail_account_lifecycle;
namespace model = mail_account_setup_model;
namespace registry = mail_accounts_registry;
namespace imap = mail_imap_account_service;

namespace {

bool names_public_proton_host(const QString& host) {
  return bridge_endpoint::is_public_mail_host_for_registry(host.trimmed());
}

// An empty code is looked up as "unknown_error", so callers can pass on a result's code without
// checking it first.
QString imap_message(const QString& code) {
  return imap::error_message_for_code(code.isEmpty() ? QStringLiteral("unknown_error") : code);
}

// Prefers the text that came with the result, then the text for its code. A null result has
// neither: it passes an empty code on and ends as the "unknown_error" message.
QString failed_test_text(const ImapTestResultPtr& result) {
  if (result && !result->error_message.trimmed().isEmpty()) return result->error_message;
  return imap_message(result ? result->error_code : QString());
}

}  // namespace

// Tells whether a change touches the connection. The display name is not compared, so a mere
// renaming needs no test. A password of blanks counts as not typed, and a stored port of 0 or less
// counts as 993: with 0 stored, 993 is unchanged while 143 requires a test.
bool imap_modify_requires_connection_test(const ReconnectContext& context, const QString& username,
                                          const QString& host, int port, bool ssl, const QString& password) {
  return !password.trimmed().isEmpty() || username.trimmed() != context.username.trimmed() ||
         host.trimmed() != context.imap_host.trimmed() || port != (context.imap_port > 0 ? context.imap_port : 993) ||
         ssl != context.imap_ssl;
}

// ----- server account form ---------------------------------------------------------------------

ServerAccountDialog::ServerAccountDialog(const ReconnectContext& context, const Palette& colors, QWidget* parent,
                                         MailSettingsServices services, const Texts& texts)
    : QDialog(parent),
      context_(context),
      colors_(colors),
      services_(std::move(services)),
      proton_(context.provider.trimmed().toLower() == QLatin1String("proton")) {
  setWindowTitle(texts.title);
  setMinimumWidth(480);
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(8);
  layout->addWidget(make_label(texts.title, colors_, {.point_size = 14, .bold = true}));
  layout->addWidget(
      make_label(texts.help, colors_, {.point_size = 11, .color = colour_or(colors_.text_secondary, "#5E6B7A")}));
  // Captures by reference, which is fine because it is called only while this constructor runs.
  const auto add_field = [&](const QString& caption, QWidget* widget) {
    layout->addWidget(make_label(caption, colors_, {.point_size = 11, .bold = true}));
    layout->addWidget(widget);
  };
  email_field_ = new QLineEdit(context_.email);
  // The address identifies the account and cannot be typed over; read_fields still compares it
  // with the context before a test or save.
  email_field_->setReadOnly(true);
  display_name_field_ = new QLineEdit(context_.display_name);
  username_field_ = new QLineEdit(context_.username);
  host_field_ = new QLineEdit(context_.imap_host);
  port_field_ = new QSpinBox;
  // The range has to be set before the value, because a QSpinBox clamps to its current range. With
  // the default of 0 to 99, a stored port of 993 would show as 99.
  port_field_->setRange(1, 65535);
  port_field_->setValue(context_.imap_port);
  // The same box stands for STARTTLS on a Bridge account and for SSL/TLS on other servers; both
  // readings are kept in ssl_.
  ssl_field_ = new QCheckBox(proton_ ? QStringLiteral("STARTTLS (uniquement si indiqué par Bridge)")
                                     : QStringLiteral("Connexion sécurisée SSL/TLS"));
  ssl_field_->setChecked(context_.imap_ssl);
  // Starts empty even when a secret is stored, so text in this field is something the user typed
  // in this dialog.
  password_field_ = new QLineEdit;
  password_field_->setEchoMode(QLineEdit::Password);
  password_field_->setPlaceholderText(texts.password_placeholder);
  // The object names let the fields be found with findChild, so renaming one affects whoever looks
  // it up.
  const std::pair<const char*, QWidget*> names[] = {
      {"email", email_field_}, {"display_name", display_name_field_}, {"username", username_field_},
      {"host", host_field_},   {"port", port_field_},                 {"ssl", ssl_field_},
      {"password", password_field_}};
  for (const auto& [name, widget] : names) widget->setObjectName(QString::fromLatin1(name));
  add_field(QStringLiteral("Adresse mail"), email_field_);
  add_field(QStringLiteral("Nom du compte (facultatif)"), display_name_field_);
  add_field(QStringLiteral("Identifiant de connexion"), username_field_);
  add_field(proton_ ? QStringLiteral("Hôte Bridge") : QStringLiteral("Serveur IMAP"), host_field_);
  add_field(QStringLiteral("Port"), port_field_);
  layout->addWidget(ssl_field_);
  add_field(texts.password_label, password_field_);
  error_ = make_label(QString(), colors_, {.point_size = 11, .color = colour_or(colors_.red, "#E5484D")});
  error_->setObjectName(QStringLiteral("error_line"));
  layout->addWidget(error_);
  auto* buttons = new QDialogButtonBox;
  QPushButton* cancel = buttons->addButton(QStringLiteral("Annuler"), QDialogButtonBox::RejectRole);
  // ActionRole does not emit the box's accepted signal, so a click runs on_action and leaves the
  // dialog open. It closes only when a save has succeeded or the user cancels.
  action_button_ = buttons->addButton(texts.action, QDialogButtonBox::ActionRole);
  action_button_->setObjectName(QStringLiteral("action_button"));
  cancel->setStyleSheet(secondary_btn_style(colors_));
  action_button_->setStyleSheet(primary_btn_style(colors_));
  // Buttons in a QDialog are auto-default, so Enter in a text field could press one of them.
  // Turning this off means a test or a cancellation needs a deliberate click.
  for (QPushButton* button : {cancel, action_button_}) button->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // The click reaches the on_action of the derived dialog, which decides between testing, saving
  // directly and showing an error.
  connect(action_button_, &QPushButton::clicked, this, [this] {
    run_guarded(services_, this, [this] { on_action(); });
  });
  layout->addWidget(buttons);
}

// Covers a dialog destroyed without passing through done(). After a normal close this is a second
// release of the same slots, so releasing has to stay repeatable.
ServerAccountDialog::~ServerAccountDialog() {
  release_settings_worker(this, test_slots_, services_.worker_release_wait);
}

// Both accept() and reject() end here, so it is the one place that lets go of a running test and
// wipes the typed password before the dialog closes.
void ServerAccountDialog::done(int result) {
  release_settings_worker(this, test_slots_, services_.worker_release_wait);
  password_field_->clear();
  QDialog::done(result);
}

void ServerAccountDialog::show_error(const QString& text) { error_->setText(text); }

// Copies the form into the members that validation, test and save work from, so it must run first
// in on_action. On an address mismatch it shows the given text and returns false, leaving the
// other members as they were.
bool ServerAccountDialog::read_fields(const QString& address_refused_text) {
  error_->clear();
  email_ = model::normalize_setup_email(email_field_->text());
  if (!model::reconnect_email_matches_context(context_, email_)) {
    show_error(address_refused_text);
    return false;
  }
  display_name_ = display_name_field_->text().trimmed();
  username_ = username_field_->text().trimmed();
  host_ = host_field_->text().trimmed();
  port_ = port_field_->value();
  ssl_ = ssl_field_->isChecked();
  return true;
}

// Looks at host_, not at the field, so read_fields must have run. It applies to Proton accounts
// only, which are to be reached through the local Bridge rather than a public Proton host; true
// means the error is already shown.
bool ServerAccountDialog::public_proton_host_refused() {
  if (!proton_ || !names_public_proton_host(host_)) return false;
  show_error(QStringLiteral("Utilisez l'hôte IMAP local affiché par Proton Mail Bridge."));
  return true;
}

// The password is a parameter because a change may be tested with the stored secret instead of the
// typed one. Either way an empty password is refused, and the reason is shown here.
bool ServerAccountDialog::settings_valid(const QString& password) {
  const model::SetupCheckResult check = model::validate_imap_server_settings(
      email_, username_, host_, port_, {.password = password, .require_password = true});
  if (!check.ok) show_error(check.message);
  return check.ok;
}

// Starts the connection test and returns without waiting; the outcome arrives in the callback. The
// button stays disabled meanwhile, so a second click cannot start another test, and an earlier
// worker is released before its slots are used again.
void ServerAccountDialog::start_test(const QString& password) {
  action_button_->setEnabled(false);
  release_settings_worker(this, test_slots_, services_.worker_release_wait);
  start_server_test(this, test_slots_, proton_,
                    {.host = host_, .port = port_, .username = username_, .password = password, .starttls = ssl_},
                    services_, [this](const ImapTestResultPtr& result) {
                      // The button is enabled before the result is handled, so the user can
                      // correct the fields and retry after a failure. The worker is released first
                      // too, since on_test_finished may close the dialog.
                      action_button_->setEnabled(true);
                      release_settings_worker(this, test_slots_, services_.worker_release_wait);
                      run_guarded(services_, this, [&] { on_test_finished(result); });
                    });
}

// Uses the tested members but takes the password from the field. When a change was tested with the
// stored secret, the field is empty and so is this password; the form presents that as keeping the
// current secret.
lifecycle::ServerAccountFields ServerAccountDialog::typed_fields() const {
  return {.email = email_,
          .username = username_,
          .imap_host = host_,
          .imap_port = port_,
          .imap_ssl = ssl_,
          .provider_preset = context_.provider_preset,
          .display_name = display_name_,
          .password = password_field_->text()};
}

// Common end of both dialogs' tests. A null result counts as a failure. After a success, the
// provider picks one of the two save operations, and the dialog closes only if that operation
// succeeds too.
void ServerAccountDialog::save_after_test(const ImapTestResultPtr& result, bool mark_failure, SaveOperation imap_save,
                                          SaveOperation proton_save) {
  if (!result || !result->success) {
    show_error(failed_test_text(result));
    // A failed reconnection leaves the old secret and records the failure; a failed change nothing.
    if (mark_failure)
      registry::mark_account_reconnect_required_v0(
          context_.account_id, result ? result->error_code : QStringLiteral("authentication_failed"));
    return;
  }
  // The fields must be collected before the next line clears the password field; in the other
  // order the save would receive an empty password.
  const lifecycle::ServerAccountFields fields = typed_fields();
  password_field_->clear();
  const lifecycle::AccountOperationResult saved =
      (proton_ ? proton_save : imap_save)(context_.account_id, fields, lifecycle_options_of(services_));
  // The dialog stays open with its message. The password field is already blank by now, so a typed
  // password has to be entered again for the next try.
  if (!saved.ok) {
    show_error(imap_message(saved.code));
    return;
  }
  accept();
}

// ----- reconnection ----------------------------------------------------------------------------

MailAccountReconnectImapDialog::MailAccountReconnectImapDialog(const ReconnectContext& context, const Palette& colors,
                                                               QWidget* parent, MailSettingsServices services)
    : ServerAccountDialog(
          context, colors, parent, std::move(services),
          context.provider.trimmed().toLower() == QLatin1String("proton")
              ? Texts{QStringLiteral("Reconnecter Proton Bridge"),
                      QStringLiteral("Recopiez les paramètres IMAP affichés dans Proton Mail Bridge. Zorva se connecte "
                                     "uniquement au Bridge local."),
                      QStringLiteral("Nouveau mot de passe"), QString(), QStringLiteral("Tester et reconnecter")}
              : Texts{QStringLiteral("Reconnecter le compte IMAP"),
                      QStringLiteral("Saisissez le nouveau mot de passe ou mot de passe d'application. L'ancien secret "
                                     "est conservé tant que le test n'a pas réussi."),
                      QStringLiteral("Nouveau mot de passe"), QString(), QStringLiteral("Tester et reconnecter")}) {}

// Each check shows its own error and stops the action, so the test starts only with complete
// settings and an allowed host. A reconnection always needs a typed password: the stored one is
// not tried here.
void MailAccountReconnectImapDialog::on_action() {
  if (!read_fields(QStringLiteral("Le changement d'adresse mail n'est pas autorisé en reconnexion. Ajoutez un "
                                  "nouveau compte pour une autre adresse.")))
    return;
  const QString password = password_field_->text();
  if (!settings_valid(password) || public_proton_host_refused()) return;
  start_test(password);
}

// Passing true records a failed test in the registry, so the account is marked as needing
// reconnection.
void MailAccountReconnectImapDialog::on_test_finished(const ImapTestResultPtr& result) {
  save_after_test(result, true, lifecycle::secure_reconnect_imap_account_v0,
                  lifecycle::secure_reconnect_proton_account_v0);
}

// ----- change of settings ----------------------------------------------------------------------

MailAccountModifyImapDialog::MailAccountModifyImapDialog(const ReconnectContext& context, const Palette& colors,
                                                         QWidget* parent, MailSettingsServices services)
    : ServerAccountDialog(
          context, colors, parent, std::move(services),
          {context.provider.trimmed().toLower() == QLatin1String("proton") ? QStringLiteral("Modifier Proton Bridge")
                                                                           : QStringLiteral("Modifier le compte IMAP"),
           QStringLiteral("L'adresse mail ne peut pas être modifiée. Laissez le mot de passe vide pour conserver le "
                          "secret actuel.") +
               (context.provider.trimmed().toLower() == QLatin1String("proton")
                    ? QStringLiteral("\nRecopiez les paramètres IMAP affichés dans Proton Mail Bridge.")
                    : QString()),
           QStringLiteral("Nouveau mot de passe (facultatif)"), QStringLiteral("Laisser vide pour conserver l'actuel"),
           QStringLiteral("Enregistrer")}) {}

// Takes one of two paths: a change of name alone is saved at once, while a change to the
// connection must pass a test before on_test_finished saves it.
void MailAccountModifyImapDialog::on_action() {
  if (!read_fields(QStringLiteral("Le changement d'adresse mail n'est pas autorisé. Ajoutez un nouveau compte pour "
                                  "une autre adresse.")))
    return;
  // Comes before the choice of path, so a Proton account that names a public host is refused even
  // if only its label was changed.
  if (public_proton_host_refused()) return;
  const QString typed = password_field_->text();
  // Nothing about the connection differs, so the name is stored without contacting the server or
  // reading the stored secret.
  if (!imap_modify_requires_connection_test(context_, username_, host_, port_, ssl_, typed)) {
    const lifecycle::AccountOperationResult saved =
        lifecycle::update_account_display_name_v0(context_.account_id, display_name_);
    if (!saved.ok) {
      show_error(imap_message(saved.code));
      return;
    }
    accept();
    return;
  }
  // An empty field falls back to the stored secret. For example, changing only the host tests the
  // new host with the current password; if none is stored either, the user is asked for one.
  QString password = typed;
  if (password.isEmpty()) password = store_of(services_).get_mail_password(context_.account_id).value_or(QString());
  if (password.isEmpty()) {
    show_error(QStringLiteral("Mot de passe requis pour tester la nouvelle configuration."));
    return;
  }
  if (!settings_valid(password)) return;
  start_test(password);
}

// Passing false leaves the account's status alone when the test fails: the settings in use were
// not changed, so a bad attempt says nothing about them.
void MailAccountModifyImapDialog::on_test_finished(const ImapTestResultPtr& result) {
  save_after_test(result, false, lifecycle::secure_modify_imap_account_v0, lifecycle::secure_modify_proton_account_v0);
}

// ----- label and progress dialogs --------------------------------------------------------------

MailAccountModifyLabelDialog::MailAccountModifyLabelDialog(const MailAccount& entry, const Palette& colors,
                                                           QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("Modifier — %1")
                     .arg(registry::provider_display_name(entry.provider.trimmed(), entry.provider_preset.value_or(QString()).trimmed())));
  setMinimumWidth(420);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(make_label(QStringLiteral("Nom du compte (libellé local)"), colors, {.point_size = 11, .bold = true}));
  field_ = new QLineEdit(entry.display_name.trimmed());
  field_->setObjectName(QStringLiteral("display_name"));
  layout->addWidget(field_);
  const QString email = entry.email.trimmed();
  // An entry without an address gets neither the address line nor the hint about it.
  if (!email.isEmpty()) {
    layout->addWidget(make_label(QStringLiteral("Adresse : %1").arg(email), colors, {.point_size = 11}));
    QLabel* hint = make_label(QStringLiteral("L'adresse OAuth ne peut pas être modifiée ici. Utilisez Reconnecter."),
                              colors, {.color = colour_or(colors.text_secondary, "#5E6B7A")});
    // setStyleSheet replaces the whole sheet, so the size is appended to what make_label set;
    // assigning it alone would lose the hint's colour.
    hint->setStyleSheet(hint->styleSheet() + QStringLiteral(" font-size: 11px;"));
    layout->addWidget(hint);
  }
  auto* buttons = new QDialogButtonBox;
  QPushButton* cancel = buttons->addButton(QStringLiteral("Annuler"), QDialogButtonBox::RejectRole);
  QPushButton* save = buttons->addButton(QStringLiteral("Enregistrer"), QDialogButtonBox::AcceptRole);
  cancel->setStyleSheet(secondary_btn_style(colors));
  save->setStyleSheet(primary_btn_style(colors));
  save->setObjectName(QStringLiteral("save_button"));
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Saving here merely closes the dialog with Accepted. modify_account then reads display_name()
  // and writes it to the registry.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
}

// Can be empty, since the dialog does not require a name.
QString MailAccountModifyLabelDialog::display_name() const { return field_->text().trimmed(); }

// Shows that a browser sign-in is under way. It holds no worker itself: the panel updates its
// text, and closes it when the worker reports its end.
MailAccountReconnectProgressDialog::MailAccountReconnectProgressDialog(const QString& title, const QString& message,
                                                                       const Palette& colors, QWidget* parent,
                                                                       bool allow_cancel)
    : QDialog(parent) {
  setWindowTitle(title);
  setMinimumWidth(420);
  // Non-modal, so the application stays usable while the user signs in through the browser.
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(make_label(message, colors, {.point_size = 11}));
  busy_ = new QProgressBar;
  // Equal minimum and maximum make Qt draw a busy indicator, as the length of the sign-in is
  // unknown.
  busy_->setRange(0, 0);
  busy_->setTextVisible(false);
  layout->addWidget(busy_);
  status_ = make_label(QString(), colors, {.point_size = 11, .color = colour_or(colors.text_secondary, "#5E6B7A")});
  status_->setObjectName(QStringLiteral("status_line"));
  layout->addWidget(status_);
  if (allow_cancel) {
    auto* buttons = new QDialogButtonBox;
    QPushButton* cancel = buttons->addButton(QStringLiteral("Annuler"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel_button"));
    cancel->setStyleSheet(secondary_btn_style(colors));
    // Cancelling only emits the signal and does not close the dialog; it stays visible until the
    // panel has received the worker's end.
    connect(cancel, &QPushButton::clicked, this, &MailAccountReconnectProgressDialog::cancelled_by_user);
    layout->addWidget(buttons);
  }
}

void MailAccountReconnectProgressDialog::set_status(const QString& text) { status_->setText(text); }
void MailAccountReconnectProgressDialog::stop_progress() { busy_->hide(); }
QString MailAccountReconnectProgressDialog::status() const { return status_->text(); }

// ----- the tab's reconnection ------------------------------------------------------------------

void MailAccountsSettingsPanel::reconnect_account(const MailAccount& entry) {
  // Refuses to start while the panel is busy.
  if (!is_idle()) return;
  const std::optional<ReconnectContext> context = ReconnectContext::from_account(entry);
  if (!context) return;
  const QString account_id = context->account_id;
  const QString provider = context->provider.trimmed().toLower();
  MailAccountCardV0* card = card_for(account_id);
  // The testing state set here has to be undone on every way out: by finish_reconnect_ui after a
  // success or an OAuth attempt, or directly after a cancelled dialog or for an unknown provider.
  if (card) card->set_testing(true);
  if (provider == QLatin1String("imap") || provider == QLatin1String("proton")) {
    MailAccountReconnectImapDialog dialog(*context, colors_, this, services_);
    if (run_dialog(services_, dialog) == QDialog::Accepted) {
      finish_reconnect_ui(account_id, true,
                          provider == QLatin1String("proton")
                              ? QStringLiteral("Connexion Proton Bridge rétablie. Vous pouvez actualiser la boîte.")
                              : QStringLiteral("Connexion IMAP rétablie. Vous pouvez actualiser la boîte."));
    } else if ((card = card_for(account_id))) {
      // The card was looked up again after the dialog closed, because the pointer taken before it
      // may no longer be the card on display.
      card->set_testing(false);
    }
  } else if (provider == QLatin1String("microsoft") || provider == QLatin1String("gmail")) {
    // Returns as soon as the worker is started; the card keeps its testing state until
    // on_oauth_reconnect_finished runs.
    start_oauth_reconnect(account_id, provider == QLatin1String("microsoft"));
  } else if (card) {
    card->set_testing(false);
  }
}

void MailAccountsSettingsPanel::start_oauth_reconnect(const QString& account_id, bool microsoft) {
  // A non-empty id means that an OAuth reconnection is running. on_gmail_reconnect_url_ready
  // relies on it to drop an address that arrives too late.
  reconnecting_account_id_ = account_id;
  if (progress_) progress_->deleteLater();
  progress_ = microsoft
                  ? new MailAccountReconnectProgressDialog(
                        QStringLiteral("Reconnecter Microsoft"),
                        QStringLiteral("Votre navigateur va s'ouvrir pour l'authentification Microsoft. Connectez le "
                                       "même compte que celui à reconnecter."),
                        colors_, this, false)
                  : new MailAccountReconnectProgressDialog(
                        QStringLiteral("Reconnecter Gmail"),
                        QStringLiteral("Connexion Google en cours. Choisissez le même compte Gmail dans le navigateur."),
                        colors_, this, true);
  progress_->setObjectName(QStringLiteral("reconnect_progress"));
  // Cancelling is a request to the Gmail sign-in, and the dialog shows it as pending. The cleanup
  // waits for the worker's finish callback. The Microsoft dialog is built without the button that
  // emits this signal.
  connect(progress_, &MailAccountReconnectProgressDialog::cancelled_by_user, this, [this] {
    mail_gmail_account_service::request_gmail_oauth_cancel_v0();
    if (progress_) progress_->set_status(QStringLiteral("Annulation…"));
  });
  progress_->show();
  // The id and provider flag are captured by value because the callback runs after this method has
  // returned.
  const auto on_finished = [this, account_id, microsoft](bool success, const QString& text) {
    guarded([&] { on_oauth_reconnect_finished(account_id, microsoft, success, text); });
  };
  if (microsoft) {
    start_settings_worker(QStringLiteral("microsoft_reconnect"), this, reconnect_slots_,
                          new MicrosoftReconnectWorker(account_id, services_), on_finished);
    return;
  }
  // The signal is connected before the worker starts, so the address cannot be missed. The queued
  // connection runs the slot from the event loop of the panel's thread, where widgets may be
  // touched.
  auto* worker = new GmailReconnectWorker(account_id, services_);
  connect(worker, &GmailReconnectWorker::authorization_url_ready, this,
          &MailAccountsSettingsPanel::on_gmail_reconnect_url_ready, Qt::QueuedConnection);
  start_settings_worker(QStringLiteral("gmail_reconnect"), this, reconnect_slots_, worker, on_finished);
}

void MailAccountsSettingsPanel::on_gmail_reconnect_url_ready(const QString& url) {
  // The queued signal can arrive after the reconnection has ended; opening the browser then would
  // start a sign-in nobody waits for.
  if (reconnecting_account_id_.isEmpty()) return;
  // An opener supplied in the services takes precedence over the built-in one.
  const auto [opened, code] = services_.open_authorization_url
                                  ? services_.open_authorization_url(url)
                                  : mail_oauth_browser_open::open_authorization_url_controlled_v0(url);
  if (opened) {
    if (progress_) progress_->set_status(QStringLiteral("Navigateur ouvert. Terminez la connexion Google puis revenez ici."));
    return;
  }
  if (progress_)
    progress_->set_status(mail_gmail_account_service::error_message_for_code(QStringLiteral("browser_unavailable")));
  // Without a browser the sign-in cannot be completed, so the worker is told to stop instead of
  // waiting. The panel is then tidied up through the usual finish callback.
  mail_gmail_account_service::request_gmail_oauth_cancel_v0();
}

void MailAccountsSettingsPanel::on_oauth_reconnect_finished(const QString& account_id, bool microsoft, bool success,
                                                            const QString& text) {
  // The pointer is reset along with the scheduled deletion, so later status updates skip the
  // closed dialog.
  if (progress_) {
    progress_->stop_progress();
    progress_->close();
    progress_->deleteLater();
    progress_ = nullptr;
  }
  // A Microsoft failure always marks the account. A Gmail failure does not when its text asks to
  // reinstall or update, as signing in again would not cure that. The test depends on the French
  // wording: lowercased, "Réinstallez ou mettez à jour" matches, so changing that message changes
  // the outcome.
  if (!success && (microsoft || !text.toLower().contains(QStringLiteral("réinstallez ou mettez à jour"))))
    registry::mark_account_reconnect_required_v0(account_id, QStringLiteral("authentication_failed"));
  finish_reconnect_ui(account_id, success, text);
  // Runs after the panel has left its reconnecting state, and for Gmail successes only.
  if (!microsoft && success) trigger_w4a4_after_gmail_reconnect_v0(account_id);
}

// Shared end of the server and OAuth reconnections. The id is cleared first, so a late browser
// address is ignored; then the worker is released and the card leaves its testing state. The
// feedback is handed over before registry_changed, in keeping with its display after a rebuild.
void MailAccountsSettingsPanel::finish_reconnect_ui(const QString& account_id, bool success, const QString& text) {
  reconnecting_account_id_.clear();
  release_settings_worker(this, reconnect_slots_, services_.worker_release_wait);
  if (MailAccountCardV0* card = card_for(account_id)) card->set_testing(false);
  show_feedback_after_rebuild(account_id, text, success);
  registry_changed();
  print_console_line(console_tags::ACCOUNT_RECONNECT, QStringLiteral("reconnexion %1 account_id=%2")
                                        .arg(success ? QStringLiteral("succès") : QStringLiteral("échec"), account_id));
}

// The id is forgotten before the bootstrap is requested, so the host does not treat the account as
// already refreshed. Without an id or a host nothing happens.
void MailAccountsSettingsPanel::trigger_w4a4_after_gmail_reconnect_v0(const QString& account_id) {
  const QString id = account_id.trimmed();
  if (id.isEmpty() || !host_) return;
  host_->forget_bootstrapped_refresh_id(id);
  host_->finalize_mail_account_bootstrap_v0(id, QStringLiteral("settings"));
}

// ----- the tab's changes -----------------------------------------------------------------------

void MailAccountsSettingsPanel::modify_account(const MailAccount& entry) {
  // Server accounts get the full form, which saves by itself before it closes with Accepted. Gmail
  // and Microsoft accounts can only change their label, and that is saved here after the dialog.
  // Other providers are ignored.
  if (!is_idle()) return;
  const QString provider = entry.provider.trimmed().toLower();
  const QString account_id = entry.account_id.trimmed();
  if (provider == QLatin1String("imap") || provider == QLatin1String("proton")) {
    const std::optional<ReconnectContext> context = ReconnectContext::from_account(entry);
    if (!context) return;
    MailAccountModifyImapDialog dialog(*context, colors_, this, services_);
    // Anything but Accepted means nothing was saved, so the cards are left as they are.
    if (run_dialog(services_, dialog) != QDialog::Accepted) return;
    show_feedback_after_rebuild(account_id,
                                provider == QLatin1String("proton") ? QStringLiteral("Compte Proton Bridge modifié.")
                                                                    : QStringLiteral("Compte IMAP modifié."),
                                true);
    registry_changed();
    return;
  }
  if (provider != QLatin1String("gmail") && provider != QLatin1String("microsoft")) return;
  MailAccountModifyLabelDialog dialog(entry, colors_, this);
  if (run_dialog(services_, dialog) != QDialog::Accepted) return;
  const lifecycle::AccountOperationResult saved = lifecycle::update_account_display_name_v0(account_id, dialog.display_name());
  if (!saved.ok) {
    // The registry did not change, so the message goes straight to the present card instead of
    // waiting for a rebuild.
    if (MailAccountCardV0* card = card_for(account_id)) card->show_feedback(imap_message(saved.code), false);
    return;
  }
  show_feedback_after_rebuild(account_id, QStringLiteral("Libellé modifié."), true);
  registry_changed();
}

}  // namespace mail_accounts_settings_ui

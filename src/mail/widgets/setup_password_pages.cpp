// Owns the building of the wizard's password pages and the user name that follows the typed address; GUI thread only.
#include "mail/widgets/setup_password_pages.h"

#include "mail/accounts/mail_provider_guidance_model_v1.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>

namespace mail_accounts_settings_ui {

namespace model = mail_account_setup_model;

// Appends four pages to the kit's stack in a fixed order (server settings, password, test,
// success) and keeps the widgets that the password flows share. A flow calls reset_config_page
// with its defaults, reads the input back through fields() and typed_password(), and puts its
// refusals on the pages through the show_ methods. Typing an address may rewrite the user name:
// on_email_changed decides, and a guard flag separates the program's own writes from the user's.
// The pages are reached by index, so their order of creation is part of the contract.
PasswordFlowPages::PasswordFlowPages(const WizardPageKit& kit, MailSettingsServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
  build_config_page(kit);
  build_password_page(kit);
  QVBoxLayout* layout = nullptr;
  kit.new_page(QStringLiteral("Test de connexion"), 14, &layout);
  layout->addWidget(
      kit.label(QStringLiteral("Zorva va ouvrir votre boîte en lecture seule, sans lire ni modifier vos messages.")));
  test_lines_ = kit.add_progress_lines(layout);
  success_ = kit.add_success_page(QStringLiteral("Compte ajouté"));
}

void PasswordFlowPages::build_config_page(const WizardPageKit& kit) {
  QVBoxLayout* layout = nullptr;
  kit.new_page(QStringLiteral("Paramètres IMAP"), 14, &layout, true);
  intro_ = kit.label(QString());
  intro_->setObjectName(QStringLiteral("imap_intro"));
  layout->addWidget(intro_);
  config_help_button_ = new QPushButton(QStringLiteral("Ouvrir l'aide officielle"));
  config_help_button_->setObjectName(QStringLiteral("imap_help_button"));
  config_help_button_->setStyleSheet(secondary_btn_style(kit.colors()));
  config_help_button_->hide();
  layout->addWidget(config_help_button_, 0, Qt::AlignLeft);

  // Writes the new field into the member behind `edit`, so the members are null until their
  // add_field call has run; the connections therefore come at the end of the method.
  const auto add_field = [&](const QString& caption, QLineEdit** edit, const char* name) {
    layout->addWidget(kit.label(caption, 11, true));
    *edit = new QLineEdit;
    (*edit)->setObjectName(QString::fromLatin1(name));
    layout->addWidget(*edit);
  };
  add_field(QStringLiteral("Adresse mail"), &email_, "imap_email");
  email_->setPlaceholderText(mail_provider_guidance_model_v1::setup_example_email());
  add_field(QStringLiteral("Nom du compte (facultatif)"), &display_name_, "imap_display_name");
  add_field(QStringLiteral("Identifiant de connexion"), &username_, "imap_username");
  auto* use_email = new QPushButton(QStringLiteral("Utiliser l'adresse comme identifiant"));
  use_email->setObjectName(QStringLiteral("use_email_button"));
  use_email->setStyleSheet(secondary_btn_style(kit.colors()));
  layout->addWidget(use_email, 0, Qt::AlignLeft);
  add_field(QStringLiteral("Serveur IMAP"), &host_, "imap_host");
  layout->addWidget(kit.label(QStringLiteral("Port"), 11, true));
  port_ = new QSpinBox;
  port_->setObjectName(QStringLiteral("imap_port"));
  // The range must come before the value: a spin box stops at 99 by default, so 993 set first
  // would be cut down to 99.
  port_->setRange(1, 65535);
  port_->setValue(993);
  layout->addWidget(port_, 0, Qt::AlignLeft);
  ssl_ = new QCheckBox(QStringLiteral("Connexion sécurisée SSL/TLS"));
  ssl_->setObjectName(QStringLiteral("imap_ssl"));
  ssl_->setChecked(true);
  advanced_ = new QCheckBox(QStringLiteral("Paramètres avancés"));
  advanced_->setObjectName(QStringLiteral("imap_advanced"));
  config_error_ = kit.error_line();
  config_error_->setObjectName(QStringLiteral("imap_error"));
  layout->addWidget(ssl_);
  layout->addWidget(advanced_);
  layout->addWidget(config_error_);
  layout->addStretch(1);

  connect(config_help_button_, &QPushButton::clicked, this, &PasswordFlowPages::open_help);
  connect(email_, &QLineEdit::textChanged, this, &PasswordFlowPages::on_email_changed);
  // A user name edited by hand stops following the address. setText emits textChanged too, so the
  // guard keeps the program's own writes from being taken for the user's.
  connect(username_, &QLineEdit::textChanged, this, [this] {
    if (!username_guard_) username_follows_email_ = false;
  });
  connect(use_email, &QPushButton::clicked, this, &PasswordFlowPages::use_email_as_username);
  connect(advanced_, &QCheckBox::toggled, this, &PasswordFlowPages::advanced_toggled);
}

void PasswordFlowPages::build_password_page(const WizardPageKit& kit) {
  QVBoxLayout* layout = nullptr;
  // The title label is kept because each flow renames the page. It is found by its object name, so
  // the kit must go on calling it "page_title".
  password_title_ =
      kit.new_page(QStringLiteral("Mot de passe"), 14, &layout)->findChild<QLabel*>(QStringLiteral("page_title"));
  layout->addWidget(kit.label(QStringLiteral("Le secret reste en mémoire le temps du test, puis sera enregistré dans %1 "
                                             "uniquement en cas de succès.")
                                  .arg(model::password_store_wording(model::current_host_system()).store),
                              11, false, kit.secondary_colour()));
  password_help_button_ = new QPushButton(QStringLiteral("Ouvrir l'aide officielle"));
  password_help_button_->setObjectName(QStringLiteral("password_help_button"));
  password_help_button_->setStyleSheet(secondary_btn_style(kit.colors()));
  password_help_button_->hide();
  layout->addWidget(password_help_button_, 0, Qt::AlignLeft);
  auto* row = new QHBoxLayout;
  password_ = new QLineEdit;
  password_->setObjectName(QStringLiteral("password"));
  password_->setEchoMode(QLineEdit::Password);
  show_password_button_ = new QPushButton(QStringLiteral("Afficher"));
  show_password_button_->setObjectName(QStringLiteral("show_password_button"));
  show_password_button_->setCheckable(true);
  show_password_button_->setStyleSheet(secondary_btn_style(kit.colors()));
  row->addWidget(password_, 1);
  row->addWidget(show_password_button_);
  layout->addLayout(row);
  password_error_ = kit.error_line();
  password_error_->setObjectName(QStringLiteral("password_error"));
  layout->addWidget(password_error_);
  layout->addStretch(1);

  connect(password_help_button_, &QPushButton::clicked, this, &PasswordFlowPages::open_help);
  connect(show_password_button_, &QPushButton::toggled, this, [this](bool shown) {
    password_->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    show_password_button_->setText(shown ? QStringLiteral("Masquer") : QStringLiteral("Afficher"));
  });
}

void PasswordFlowPages::reset_config_page(const ConfigPageSetup& setup) {
  help_url_ = setup.help_url;
  // Set before the address is cleared: clearing emits textChanged, and on_email_changed reads this
  // mode to choose its branch.
  username_is_local_part_ = setup.username_is_local_part;
  intro_->setText(setup.intro);
  config_help_button_->setText(setup.help_text);
  config_help_button_->setVisible(setup.help_visible);
  username_guard_ = true;
  email_->clear();
  username_->clear();
  username_guard_ = false;
  // Comes after both clears. Emptying the address can run set_username_programmatically, which
  // lowers the guard, so clearing the user name may then look like an edit by hand; this line
  // overwrites whatever that did to the flag.
  username_follows_email_ = !setup.username_is_local_part;
  display_name_->setText(setup.display_name);
  host_->setText(setup.host);
  port_->setValue(setup.port);
  ssl_->setChecked(setup.tls);
  ssl_->setText(setup.tls_text);
  {
    // Without the blocker, unticking the box would emit advanced_toggled and run the flow's
    // handler in the middle of the reset.
    const QSignalBlocker blocker(advanced_);
    advanced_->setChecked(false);
  }
  advanced_->setVisible(setup.advanced_visible);
  set_server_fields_editable(setup.server_editable);
  config_error_->clear();
}

// Host and port become read-only, so their text can still be selected and the program can still
// fill them. A check box has no read-only state and is disabled instead.
void PasswordFlowPages::set_server_fields_editable(bool editable) {
  host_->setReadOnly(!editable);
  port_->setReadOnly(!editable);
  ssl_->setEnabled(editable);
}

// Gives the values as they stand in the widgets, with no trimming or check of the text; only the
// port is bounded, by the spin box, to 1 to 65535.
model::DraftFields PasswordFlowPages::fields() const {
  return {.email = email_->text(),
          .username = username_->text(),
          .display_name = display_name_->text(),
          .imap_host = host_->text(),
          .imap_port = port_->value(),
          .imap_ssl = ssl_->isChecked()};
}

void PasswordFlowPages::show_config_error(const QString& text) { config_error_->setText(text); }

// The help button copies its text from the server settings page, so reset_config_page must have
// run first for the current flow. The password is emptied on each call, so coming back to this
// page means typing it again.
void PasswordFlowPages::reset_password_page(const QString& title, bool help_visible) {
  password_title_->setText(title);
  password_help_button_->setText(config_help_button_->text());
  password_help_button_->setVisible(help_visible);
  password_->clear();
  password_error_->clear();
}

QString PasswordFlowPages::typed_password() const { return password_->text(); }

void PasswordFlowPages::show_password_error(const QString& text) { password_error_->setText(text); }

void PasswordFlowPages::clear_password() { password_->clear(); }

// The guard is a plain flag, not a counter: it is down on return even if the caller had raised it.
void PasswordFlowPages::set_username_programmatically(const QString& username) {
  username_guard_ = true;
  username_->setText(username);
  username_guard_ = false;
}

// Runs at each change of the address. In local-part mode the user name is rewritten every time,
// even over a typed one; otherwise it is written only while it still follows the address.
void PasswordFlowPages::on_email_changed() {
  config_error_->clear();
  if (username_is_local_part_) {
    set_username_programmatically(model::icloud_imap_username_v1(model::normalize_setup_email(email_->text())));
    return;
  }
  // The helper gives both the name and whether to apply it; when `follows` is false the user's own
  // name stays untouched.
  const auto [username, follows] = model::sync_imap_username_from_email(email_->text(), username_follows_email_);
  if (follows) set_username_programmatically(username);
}

// Restores the link before running the same path as typing, so the name is updated at once and
// follows later edits. In local-part mode the link is not consulted and the local part is written
// again.
void PasswordFlowPages::use_email_as_username() {
  username_follows_email_ = true;
  on_email_changed();
}

// An empty address does nothing. The service's own opener goes first when one is given; the
// desktop's browser is the fallback.
void PasswordFlowPages::open_help() const {
  if (help_url_.isEmpty()) return;
  if (services_.open_help_url) {
    services_.open_help_url(help_url_);
  } else {
    QDesktopServices::openUrl(QUrl(help_url_));
  }
}

}  // namespace mail_accounts_settings_ui

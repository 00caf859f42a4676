// The add-account wizard's frame: its pages, the provider list, the navigation buttons, the
// cancellation, the prepare-only path and the entry point.
#include "mail/widgets/setup_wizard.h"

#include "mail/accounts/mail_provider_guidance_model_v1.h"
#include "mail/widgets/settings_prompts.h"
#include "mail/widgets/setup_bridge_flow.h"
#include "mail/widgets/setup_gmail_flow.h"
#include "mail/widgets/setup_imap_flow.h"
#include "mail/widgets/setup_microsoft_flow.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace mail_accounts_settings_ui {

namespace model = mail_account_setup_model;
namespace catalogue = mail_provider_guidance_model_v1;

namespace {

// Runs a dialog whose pages sit in one stack and are addressed by index. on_next acts on the
// current page: the provider page yields a record, leave_provider_page turns it into a flow, and
// that flow then drives its own pages and worker. The prepare-only path goes through identity and
// summary instead and ends in a setup request, not an account. Flows report back through
// accepts_results and account_registered, while finished_, closed_ and account_added_notified_
// decide whether a late result still counts. The buttons are derived from page, busy and finished,
// so a change to any of these must be followed by sync_nav_buttons.
bool is_success_page(int page) {
  return page == MailAccountSetupWizard::PAGE_IMAP_SUCCESS || page == MailAccountSetupWizard::PAGE_MS_SUCCESS ||
         page == MailAccountSetupWizard::PAGE_GMAIL_SUCCESS;
}

}  // namespace

// Depends on its arguments alone. `busy` matters only on the three pages that start a worker and
// `finished` only on the summary: the summary reads "Préparer la connexion" at first and "Fermer"
// once the request is prepared.
QString next_button_text(int page, bool busy, bool finished) {
  using W = MailAccountSetupWizard;
  switch (page) {
    case W::PAGE_WELCOME:
      return QStringLiteral("Continuer");
    case W::PAGE_SUMMARY:
      return finished ? QStringLiteral("Fermer") : QStringLiteral("Préparer la connexion");
    case W::PAGE_IMAP_TEST:
      return busy ? QStringLiteral("Connexion en cours…") : QStringLiteral("Tester la connexion");
    case W::PAGE_MS_CONNECT:
      return busy ? QStringLiteral("Connexion Microsoft en cours…") : QStringLiteral("Se connecter avec Microsoft");
    case W::PAGE_GMAIL_CONNECT:
      return busy ? QStringLiteral("Connexion Google en cours…") : QStringLiteral("Se connecter avec Google");
    default:
      return is_success_page(page) ? QStringLiteral("Fermer") : QStringLiteral("Suivant");
  }
}

// ----- construction ----------------------------------------------------------------------------

MailAccountSetupWizard::MailAccountSetupWizard(QWidget* parent, const ColorPalette& colors,
                                               std::function<void()> on_account_added, MailSettingsServices services)
    : QDialog(parent),
      palette_(colors),
      colors_(palette_.palette()),
      on_account_added_(std::move(on_account_added)),
      services_(std::move(services)),
      choices_(services_.choices ? *services_.choices : model::MAIL_PROVIDER_CHOICES()),
      stack_(new QStackedWidget(this)),
      kit_(stack_, colors_) {
  setWindowTitle(QStringLiteral("Configurer une messagerie"));
  setMinimumSize(560, 520);
  resize(660, 580);
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(12);
  layout->addWidget(stack_, 1);

  // The build order sets the page indexes, which must match the PAGE_ constants given to
  // setCurrentIndex: four pages here, then the four that PasswordFlowPages adds. Moving or
  // inserting a page means changing the constants too.
  build_welcome_page();
  build_provider_page();
  build_identity_page();
  build_summary_page();
  password_pages_ = new PasswordFlowPages(kit_, services_, this);
  imap_flow_ = new ImapSetupFlow(*this, *password_pages_, services_, this);
  bridge_flow_ = new BridgeSetupFlow(*this, *password_pages_, services_, this);
  // A default, so that the methods forwarding to password_flow_ have a target before a provider is
  // chosen.
  password_flow_ = imap_flow_;
  // The IMAP and bridge flows share these pages, so the signal goes through the wizard, which
  // passes it to the current flow only.
  connect(password_pages_, &PasswordFlowPages::advanced_toggled, this,
          &MailAccountSetupWizard::on_imap_advanced_toggled);
  microsoft_flow_ = new MicrosoftSetupFlow(*this, kit_, services_, this);
  gmail_flow_ = new GmailSetupFlow(*this, kit_, services_, this);

  auto* buttons = new QDialogButtonBox(this);
  back_button_ = buttons->addButton(QStringLiteral("Retour"), QDialogButtonBox::ActionRole);
  cancel_button_ = buttons->addButton(QStringLiteral("Annuler"), QDialogButtonBox::RejectRole);
  next_button_ = buttons->addButton(QStringLiteral("Continuer"), QDialogButtonBox::AcceptRole);
  back_button_->setObjectName(QStringLiteral("back_button"));
  cancel_button_->setObjectName(QStringLiteral("cancel_button"));
  next_button_->setObjectName(QStringLiteral("next_button"));
  // Push buttons in a dialog are auto-default, so the focused one would take the Return key; with
  // this off, Return does not press "Retour" or "Annuler" just because it has the focus.
  for (QPushButton* button : {back_button_, cancel_button_, next_button_}) button->setAutoDefault(false);
  back_button_->setStyleSheet(secondary_btn_style(colors_));
  cancel_button_->setStyleSheet(secondary_btn_style(colors_));
  next_button_->setStyleSheet(primary_btn_style(colors_));
  back_button_->hide();
  connect(back_button_, &QPushButton::clicked, this, &MailAccountSetupWizard::go_back);
  connect(cancel_button_, &QPushButton::clicked, this, &MailAccountSetupWizard::on_cancel);
  connect(next_button_, &QPushButton::clicked, this, &MailAccountSetupWizard::on_next);
  layout->addWidget(buttons);

  show_page(PAGE_WELCOME);
  print_console_line(console_tags::ACCOUNT_SETUP, QStringLiteral("assistant ajout compte ouvert"));
}

// Covers a wizard destroyed without passing through done(). The flows are children of the dialog
// and are deleted after this body, so their pointers are still valid here.
MailAccountSetupWizard::~MailAccountSetupWizard() { release_workers(); }

void MailAccountSetupWizard::build_welcome_page() {
  QVBoxLayout* layout = nullptr;
  kit_.new_page(QStringLiteral("Configurer une messagerie"), 15, &layout);
  layout->addWidget(kit_.label(QStringLiteral("Zorva analyse vos mails en lecture seule pour détecter les pièces jointes. "
                                         "Elle ne peut ni envoyer, ni supprimer, ni déplacer vos messages."),
                          11, false, kit_.secondary_colour()));
  layout->addWidget(
      kit_.label(QStringLiteral("Vos pièces jointes, votre historique et vos dossiers restent sur cet ordinateur.")));
  layout->addStretch(1);
}

// ----- provider page ---------------------------------------------------------------------------

void MailAccountSetupWizard::build_provider_page() {
  QVBoxLayout* layout = nullptr;
  kit_.new_page(QStringLiteral("Choisissez votre fournisseur"), 14, &layout);
  layout->addWidget(kit_.label(QStringLiteral("Sélectionnez la messagerie à connecter. Zorva configure la connexion en "
                                         "lecture seule, sans modifier vos mails."),
                          11, false, kit_.secondary_colour()));
  provider_list_ = new QListWidget;
  provider_list_->setObjectName(QStringLiteral("provider_list"));
  provider_list_->setSpacing(4);
  provider_list_->setUniformItemSizes(false);
  provider_list_->setSelectionMode(QAbstractItemView::SingleSelection);
  // The rows are widgets with dark text: the chosen one is marked in pale blue with a blue outline,
  // where the platform's dark highlight would hide that text.
  provider_list_->setStyleSheet(QStringLiteral(
      "QListWidget#provider_list::item:selected { background: #E8F3FF; border: 1px solid #168BFF; border-radius: 8px; }"));
  layout->addWidget(provider_list_, 1);
  provider_error_ = kit_.error_line();
  provider_error_->setObjectName(QStringLiteral("provider_error"));
  layout->addWidget(provider_error_);
  // Filled before the signals are connected, so building the rows cannot run the selection
  // handlers.
  populate_provider_list();
  connect(provider_list_, &QListWidget::currentRowChanged, this, &MailAccountSetupWizard::on_provider_row_changed);
  connect(provider_list_, &QListWidget::itemClicked, this, &MailAccountSetupWizard::on_provider_clicked);
  // Activation, by keyboard or double click, must not leave a section title looking chosen.
  connect(provider_list_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
    if (is_section_row(provider_list_->row(item))) item->setSelected(false);
  });
}

// Sorts the records into sections first, then adds a title row and the records for each section
// that has some. rows_ grows in step with the list, so a list row is also an index into rows_:
// sections of two and one records give title 0, records 1 and 2, title 3, record 4. An item added
// without its entry in rows_ would shift the rows after it.
void MailAccountSetupWizard::populate_provider_list() {
  const auto& order = catalogue::CATALOG_SECTION_ORDER_V1;
  std::vector<std::vector<const boost::json::object*>> sections(order.size());
  for (const boost::json::value& value : choices_) {
    if (!value.is_object()) continue;
    const QString section = record_text(value.as_object(), "catalog_section").trimmed();
    size_t index = order.size() - 1;  // a record without section goes to the last one
    if (!section.isEmpty()) {
      const auto found = std::find(order.begin(), order.end(), section.toStdString());
      if (found == order.end()) continue;  // a section outside the order is not shown
      index = static_cast<size_t>(found - order.begin());
    }
    // Pointers into choices_, which must not change until the rows are built; rows_ then takes
    // copies.
    sections[index].push_back(&value.as_object());
  }
  for (size_t index = 0; index < order.size(); ++index) {
    if (sections[index].empty()) continue;
    // The section's id stands in as the title when the catalogue has no text for it.
    QString title = QString::fromUtf8(order[index].data(), static_cast<qsizetype>(order[index].size()));
    for (const auto& [id, text] : catalogue::CATALOG_SECTION_TITLES_V1)
      if (id == order[index]) title = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    auto* header = new QListWidgetItem(title, provider_list_);
    QFont font = header->font();
    font.setBold(true);
    // pointSize() gives -1 for a font sized in pixels; the maximum turns that, and sizes under 10,
    // into 10.
    font.setPointSize(std::max(10, font.pointSize()));
    header->setFont(font);
    header->setForeground(QColor(QStringLiteral("#4A5568")));
    header->setFlags(Qt::NoItemFlags);
    rows_.push_back({{"_catalog_section_header", true}, {"choice_id", ""}, {"provider", ""}});

    for (const boost::json::object* record : sections[index]) {
      auto* item = new QListWidgetItem(provider_list_);
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
      auto* row = new QWidget;
      auto* row_layout = new QVBoxLayout(row);
      row_layout->setContentsMargins(10, 8, 10, 8);
      row_layout->setSpacing(2);
      QLabel* name = make_label(record_text(*record, "label"), colors_, {.point_size = 12, .word_wrap = false});
      QFont name_font = name->font();
      name_font.setWeight(QFont::DemiBold);
      name->setFont(name_font);
      row_layout->addWidget(name);
      const QString subtitle = record_text(*record, "subtitle");
      if (!subtitle.isEmpty()) {
        QLabel* below = make_label(subtitle, colors_, {.color = kit_.secondary_colour()});
        QFont below_font = below->font();
        below_font.setPixelSize(11);
        below->setFont(below_font);
        row_layout->addWidget(below);
      }
      // A list item does not take its size from the widget set on it, so the hint is copied once
      // the labels are in the layout; without it the row could be too low for its two lines.
      item->setSizeHint(row->sizeHint());
      provider_list_->setItemWidget(item, row);
      rows_.push_back(*record);
    }
  }
}

// Null for a row outside the list, including the -1 that the list gives when nothing is current.
// The pointer leads into rows_, so callers copy the record to keep it.
const boost::json::object* MailAccountSetupWizard::row_record(int row) const {
  return row >= 0 && row < static_cast<int>(rows_.size()) ? &rows_[static_cast<size_t>(row)] : nullptr;
}

bool MailAccountSetupWizard::is_section_row(int row) const {
  const boost::json::object* record = row_record(row);
  return record && record_flag(*record, "_catalog_section_header");
}

// Needs a choice id or a provider: a record with neither can be highlighted, but "Suivant" stays
// disabled.
bool MailAccountSetupWizard::selected_choice_usable() const {
  return selected_choice_ && !record_flag(*selected_choice_, "_catalog_section_header") &&
         (!record_text(*selected_choice_, "choice_id").isEmpty() || !record_text(*selected_choice_, "provider").isEmpty());
}

// Keeps selected_choice_ equal to the current row. When a title becomes current, the last real row
// is put back: with record 2 chosen and title 3 made current, the list returns to 2. If there was
// no earlier record, nothing stays selected.
void MailAccountSetupWizard::on_provider_row_changed(int row) {
  if (is_section_row(row)) {
    // setCurrentRow below would otherwise emit currentRowChanged and enter this method again. With
    // signals blocked, selected_choice_ has to be set by hand in both branches.
    const QSignalBlocker blocker(provider_list_);
    provider_list_->clearSelection();
    if (row_record(previous_provider_row_) && !is_section_row(previous_provider_row_)) {
      provider_list_->setCurrentRow(previous_provider_row_);
      selected_choice_ = *row_record(previous_provider_row_);
    } else {
      provider_list_->setCurrentRow(-1);
      selected_choice_.reset();
    }
  } else if (const boost::json::object* record = row_record(row)) {
    selected_choice_ = *record;
    previous_provider_row_ = row;
  } else {
    // previous_provider_row_ is left as it was, so a title reached later can still bring back the
    // last real record.
    selected_choice_.reset();
  }
  provider_error_->clear();
  sync_nav_buttons();
}

// A click on a title empties the choice, where on_provider_row_changed would go back to the
// earlier record. Its signals are blocked while the row is reset, so the choice, the error and the
// buttons are updated here.
void MailAccountSetupWizard::on_provider_clicked(QListWidgetItem* item) {
  if (!is_section_row(provider_list_->row(item))) return;
  {
    const QSignalBlocker blocker(provider_list_);
    provider_list_->clearSelection();
    provider_list_->setCurrentRow(-1);
  }
  selected_choice_.reset();
  provider_error_->clear();
  sync_nav_buttons();
}

void MailAccountSetupWizard::leave_provider_page() {
  // Repeats part of the button's own condition, so the method holds even if it is called while
  // "Suivant" is disabled.
  if (!selected_choice_ || record_flag(*selected_choice_, "_catalog_section_header")) {
    provider_error_->setText(QStringLiteral("Sélectionnez un fournisseur pour continuer."));
    return;
  }
  print_console_line(console_tags::ACCOUNT_SETUP, QStringLiteral("fournisseur choisi : %1").arg(record_text(*selected_choice_, "provider")));
  // Sign-in flows get their page filled, then shown; a record with no flow takes the prepare-only
  // path; each remaining value goes to the IMAP flow, so a new SetupFlow value without a case
  // lands there.
  switch (setup_flow_of(*selected_choice_)) {
    case SetupFlow::microsoft:
      microsoft_flow_->fill_connect_page();
      show_page(PAGE_MS_CONNECT);
      break;
    case SetupFlow::gmail:
      gmail_flow_->fill_connect_page(*selected_choice_);
      show_page(PAGE_GMAIL_CONNECT);
      break;
    case SetupFlow::none:
      fill_identity_page();
      show_page(PAGE_IDENTITY);
      break;
    case SetupFlow::proton:
      // Set before start(), because the shared pages send their signals and later steps to
      // whichever flow password_flow_ names.
      password_flow_ = bridge_flow_;
      password_flow_->start(*selected_choice_);
      break;
    default:
      password_flow_ = imap_flow_;
      password_flow_->start(*selected_choice_);
      break;
  }
}

// ----- prepare-only path -----------------------------------------------------------------------

void MailAccountSetupWizard::build_identity_page() {
  QVBoxLayout* layout = nullptr;
  kit_.new_page(QStringLiteral("Identification"), 14, &layout);
  identity_explanation_ = kit_.label(QString());
  identity_email_label_ = kit_.label(QStringLiteral("Adresse mail"), 11, true);
  identity_email_ = new QLineEdit;
  identity_email_->setObjectName(QStringLiteral("identity_email"));
  identity_email_->setPlaceholderText(catalogue::setup_example_email());
  identity_hint_ = kit_.label(QString(), 10, false, kit_.secondary_colour());
  identity_error_ = kit_.error_line();
  identity_error_->setObjectName(QStringLiteral("identity_error"));
  for (QWidget* widget : std::initializer_list<QWidget*>{identity_explanation_, identity_email_label_, identity_email_,
                                                         identity_hint_, identity_error_})
    layout->addWidget(widget);
  layout->addStretch(1);
  // Any edit removes the error, so a refusal does not stay beside an address being corrected.
  connect(identity_email_, &QLineEdit::textChanged, identity_error_, &QLabel::clear);
}

// Needs selected_choice_ to be set. The address fields show when the record requires or allows an
// address, and are hidden otherwise; if both flags are set, required wins and the hint asks for
// the address.
void MailAccountSetupWizard::fill_identity_page() {
  identity_explanation_->setText(model::provider_step3_text(*selected_choice_));
  const bool required = record_flag(*selected_choice_, "requires_email");
  const bool optional = record_flag(*selected_choice_, "optional_email");
  for (QWidget* widget : std::initializer_list<QWidget*>{identity_email_label_, identity_email_, identity_hint_})
    widget->setVisible(required || optional);
  identity_email_->clear();
  identity_error_->clear();
  identity_hint_->setText(optional && !required
                              ? QStringLiteral("Optionnel — l'adresse sera détectée après OAuth dans une phase ultérieure.")
                              : QStringLiteral("Saisissez l'adresse du compte à connecter."));
}

void MailAccountSetupWizard::identity_next() {
  const QString email = model::normalize_setup_email(identity_email_->text());
  const bool required = record_flag(*selected_choice_, "requires_email");
  // A required address must pass the syntax check.
  if (required && !model::validate_email_syntax(email)) {
    identity_error_->setText(
        QStringLiteral("Saisissez une adresse mail valide (ex. %1).").arg(catalogue::setup_example_email()));
    return;
  }
  // Reached with a faulty address only when it is optional: an empty one goes on to the summary,
  // while one that was typed must still be well formed.
  if (!email.isEmpty() && !model::validate_email_syntax(email)) {
    identity_error_->setText(QStringLiteral("Le format de l'adresse mail semble incorrect."));
    return;
  }
  fill_summary(email);
  show_page(PAGE_SUMMARY);
}

void MailAccountSetupWizard::build_summary_page() {
  QVBoxLayout* layout = nullptr;
  kit_.new_page(QStringLiteral("Récapitulatif"), 14, &layout);
  summary_provider_ = kit_.label(QString(), 12, true);
  summary_method_ = kit_.label(QString());
  summary_email_label_ = kit_.label(QString());
  summary_storage_ = kit_.label(QString());
  for (QWidget* widget : std::initializer_list<QWidget*>{summary_provider_, summary_method_, summary_email_label_,
                                                         summary_storage_})
    layout->addWidget(widget);
  layout->addWidget(kit_.label(QStringLiteral("Zorva lit vos mails en lecture seule. Aucun envoi, suppression ou déplacement."),
                          11, false, kit_.secondary_colour()));
  auto* note = new QFrame;
  note->setObjectName(QStringLiteral("summary_note"));
  note->setStyleSheet(QStringLiteral("QFrame#summary_note { background: %1; border-radius: 8px; }")
                          .arg(colour_or(colors_.content_bg, "#F5F8FC")));
  auto* note_layout = new QVBoxLayout(note);
  note_layout->setContentsMargins(10, 10, 10, 10);
  note_layout->addWidget(
      kit_.label(QStringLiteral("La connexion de ce fournisseur sera activée dans la prochaine étape de développement.")));
  layout->addWidget(note);
  summary_confirmation_ = kit_.label(QString(), 11, false, colour_or(colors_.green, "#1E7A46"));
  summary_confirmation_->setObjectName(QStringLiteral("summary_confirmation"));
  summary_confirmation_->hide();
  layout->addWidget(summary_confirmation_);
  layout->addStretch(1);
}

// Keeps the address for prepare_request and undoes an earlier preparation: with finished_ false
// again, the button goes back to "Préparer la connexion" and "Retour" can return.
void MailAccountSetupWizard::fill_summary(const QString& email) {
  summary_email_ = email;
  const QString auth_method = record_text(*selected_choice_, "auth_method");
  summary_provider_->setText(QStringLiteral("Fournisseur : %1").arg(record_text(*selected_choice_, "label")));
  summary_method_->setText(QStringLiteral("Méthode : ") + model::auth_method_display(auth_method));
  summary_email_label_->setText(QStringLiteral("Adresse : %1").arg(email));
  // The line is hidden when an optional address was left empty.
  summary_email_label_->setVisible(!email.isEmpty());
  summary_storage_->setText(model::secret_storage_display(auth_method));
  summary_confirmation_->hide();
  finished_ = false;
}

// Only builds and logs the request; no account is registered. Setting finished_ makes the same
// button read "Fermer" once on_next has refreshed it, and the next press closes the dialog as
// accepted.
void MailAccountSetupWizard::prepare_request() {
  prepared_request_ = model::build_setup_request(*selected_choice_, summary_email_);
  model::log_setup_prepared(*prepared_request_);
  summary_confirmation_->setText(QStringLiteral("La configuration est prête. Aucun compte n'a encore été enregistré."));
  summary_confirmation_->show();
  finished_ = true;
}

// ----- navigation ------------------------------------------------------------------------------

int MailAccountSetupWizard::current_page() const { return stack_->currentIndex(); }

// Asks both password flows, not just the current one, so a run counts as busy even if
// password_flow_ points to the other.
bool MailAccountSetupWizard::is_busy() const {
  return imap_flow_->is_busy() || bridge_flow_->is_busy() || microsoft_flow_->is_busy() || gmail_flow_->is_busy();
}

// Page changes go through here so that the buttons always match the page shown.
void MailAccountSetupWizard::show_page(int page) {
  stack_->setCurrentIndex(page);
  sync_nav_buttons();
}

void MailAccountSetupWizard::sync_nav_buttons() {
  if (!next_button_) return;  // the pages are being built
  const int page = current_page();
  const bool busy = is_busy();
  // "Retour" goes away during a run, after an account is added and once a request is prepared,
  // where going back would reopen a finished step.
  back_button_->setVisible(page > PAGE_WELCOME && !is_success_page(page) && !finished_ && !busy);
  // Stays enabled during a run: it is how the user gives up a test or a sign-in.
  cancel_button_->setEnabled(true);
  next_button_->setText(next_button_text(page, busy, finished_));
  // Besides not being busy, only the provider page sets a condition; the other pages check their
  // input when the button is pressed.
  next_button_->setEnabled(!busy && (page != PAGE_PROVIDER || selected_choice_usable()));
}

void MailAccountSetupWizard::on_next() {
  const int page = current_page();
  // Closing comes first and returns at once, so no step is run and no button refreshed after the
  // dialog has ended.
  if (is_success_page(page) || (page == PAGE_SUMMARY && finished_)) {
    accept();
    return;
  }
  switch (page) {
    case PAGE_WELCOME:
      show_page(PAGE_PROVIDER);
      // On the first arrival, selects the first row that is not a title, normally row 1 since row
      // 0 is a title. setCurrentRow runs on_provider_row_changed, which fills selected_choice_.
      // Coming back later keeps the user's row.
      if (provider_list_->count() > 0 && provider_list_->currentRow() < 0) {
        for (int row = 0; row < provider_list_->count(); ++row) {
          if (is_section_row(row)) continue;
          provider_list_->setCurrentRow(row);
          break;
        }
      }
      break;
    case PAGE_PROVIDER:
      leave_provider_page();
      break;
    case PAGE_IDENTITY:
      identity_next();
      break;
    case PAGE_SUMMARY:
      prepare_request();
      break;
    case PAGE_IMAP_CONFIG:
      validate_imap_config_step();
      break;
    case PAGE_IMAP_PASSWORD:
      password_flow_->password_next();
      break;
    case PAGE_IMAP_TEST:
      start_imap_test();
      break;
    case PAGE_MS_CONNECT:
      start_microsoft_oauth();
      break;
    case PAGE_GMAIL_CONNECT:
      start_gmail_oauth();
      break;
    default:
      break;
  }
  // Needed for steps that stay on their page but change the state, such as a test that starts or a
  // request just prepared.
  sync_nav_buttons();
}

// Repeats the conditions that hide the button, so a direct call is refused as well. The targets
// are listed because the paths lie one after another in the stack: the index before a path's first
// page belongs to another path.
void MailAccountSetupWizard::go_back() {
  const int page = current_page();
  if (page == PAGE_WELCOME || finished_ || is_busy()) return;
  switch (page) {
    case PAGE_IMAP_CONFIG:
    case PAGE_MS_CONNECT:
    case PAGE_GMAIL_CONNECT:
    case PAGE_IDENTITY:
      show_page(PAGE_PROVIDER);
      break;
    case PAGE_IMAP_PASSWORD:
      show_page(PAGE_IMAP_CONFIG);
      break;
    case PAGE_IMAP_TEST:
      show_page(PAGE_IMAP_PASSWORD);
      break;
    case PAGE_SUMMARY:
      show_page(PAGE_IDENTITY);
      break;
    default:
      // Serves the provider page, which goes from index 1 to the welcome page at 0.
      show_page(page - 1);
      break;
  }
}

// ----- end of a run ----------------------------------------------------------------------------

void MailAccountSetupWizard::notify_account_added_once_v0() {
  if (account_added_notified_) return;
  // Raised before the callback, so that a callback leading back here cannot notify twice.
  account_added_notified_ = true;
  if (on_account_added_) on_account_added_();
}

// False once the dialog has closed, an account was added or a request was prepared; the flows ask
// this before acting on a result that comes late.
bool MailAccountSetupWizard::accepts_results() const { return !closed_ && !finished_ && !account_added_notified_; }

// The account and finished_ are set before the page is shown, because showing it computes the
// buttons from finished_. The callback comes after, when the success page is already in place, and
// from then on accepts_results refuses further results.
void MailAccountSetupWizard::account_registered(const MailAccount& entry, int success_page) {
  registered_account_ = entry;
  finished_ = true;
  show_page(success_page);
  notify_account_added_once_v0();
  sync_nav_buttons();
}

// A sign-in the user gave up may not register its account, nor keep the Microsoft flow waiting.
void MailAccountSetupWizard::release_workers() {
  // Both flows are released, since the user may have gone back and changed provider since a worker
  // was started.
  for (PasswordSetupFlow* flow : std::initializer_list<PasswordSetupFlow*>{imap_flow_, bridge_flow_})
    flow->release_worker();
  microsoft_flow_->release_worker();
  gmail_flow_->release_worker();
}

void MailAccountSetupWizard::on_cancel() {
  // Asked before release_workers, which ends a sign-in's busy state and would make this test
  // false.
  if (gmail_flow_->is_busy()) gmail_flow_->cancel_sign_in();
  release_workers();
  password_pages_->clear_password();
  print_console_line(console_tags::ACCOUNT_SETUP, QStringLiteral("assistant annulé"));
  // reject() leads to done(), which releases the workers and clears the password again, so both
  // must bear being called twice.
  reject();
}

// Accepting, cancelling and closing the window all end here, so the clean-up holds for each way
// out. closed_ is set first, so a result that arrives during the release is refused.
void MailAccountSetupWizard::done(int result) {
  closed_ = true;
  release_workers();
  password_pages_->clear_password();
  QDialog::done(result);
}

// ----- the flows' steps ------------------------------------------------------------------------

void MailAccountSetupWizard::on_imap_advanced_toggled(bool checked) { password_flow_->on_advanced_toggled(checked); }
void MailAccountSetupWizard::validate_imap_config_step() { password_flow_->validate_config_step(); }
QString MailAccountSetupWizard::guided_test_password() const { return password_flow_->test_password(); }
void MailAccountSetupWizard::start_imap_test() { password_flow_->start_test(); }
void MailAccountSetupWizard::on_imap_test_finished(const ImapTestResultPtr& result) {
  password_flow_->on_test_finished(result);
}
QString MailAccountSetupWizard::imap_user_facing_error(const ImapTestResult& result) const {
  return password_flow_->user_facing_error(result);
}
// The sign-in steps go to fixed flows, since Microsoft and Gmail each have their own pages.
void MailAccountSetupWizard::start_microsoft_oauth() { microsoft_flow_->start_sign_in(); }
void MailAccountSetupWizard::on_microsoft_oauth_finished(const MicrosoftFlowResultPtr& result,
                                                         const OptionalEntry& entry, const QString& text) {
  microsoft_flow_->on_sign_in_finished(result, entry, text);
}
void MailAccountSetupWizard::start_gmail_oauth() { gmail_flow_->start_sign_in(); }
void MailAccountSetupWizard::on_gmail_authorization_url_ready(const QString& url) {
  gmail_flow_->on_authorization_url_ready(url);
}
void MailAccountSetupWizard::on_gmail_oauth_finished(const GmailFlowResultPtr& result, const OptionalEntry& entry,
                                                     const QString& text) {
  gmail_flow_->on_sign_in_finished(result, entry, text);
}

std::optional<SetupRequest> open_mail_account_setup_wizard(QWidget* parent, const ColorPalette& colors,
                                                           const std::function<void()>& on_account_added,
                                                           const MailSettingsServices& services) {
  MailAccountSetupWizard wizard(parent, colors, on_account_added, services);
  // Only the prepare-only path returns a request. A cancelled dialog gives nothing, and so does
  // one that registered an account, because the caller already heard of it through
  // on_account_added.
  if (run_dialog(services, wizard) != QDialog::Accepted || wizard.registered_account()) return std::nullopt;
  return wizard.prepared_request();
}

}  // namespace mail_accounts_settings_ui

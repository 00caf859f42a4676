// The "Comptes mail" tab: its pages, the account cards, the connection tests, the scan
// activations, the active-account choice and the add-account wizard.
#include "mail/widgets/accounts_tab.h"

#include "foundation/zorva_storage_runtime.h"
#include "mail/accounts/json_value_text.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "mail/connectors/microsoft/mail_microsoft_account_service.h"
#include "mail/widgets/account_dialogs.h"
#include "mail/widgets/settings_prompts.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace mail_accounts_settings_ui {

namespace registry = mail_accounts_registry;

namespace {

// Shows the registered mail accounts as cards and runs the actions their buttons ask for. A
// refresh drops the cards, reads the registry again and gives the new cards callbacks into the
// panel. OAuth tests and scan activations run in workers: the panel records the account id and
// marks the card busy, then on completion clears the id, releases the worker, rebuilds the cards
// and sends the registry notice. Feedback is written after the rebuild, since a new card starts
// with an empty line. Provider names are trimmed and lower-cased before they are compared, and
// they decide which buttons a card enables.
QString provider_of(const MailAccount& entry) { return entry.provider.trimmed().toLower(); }

// The providers the tab reconnects, changes, disconnects, removes and erases.
bool has_account_actions(const QString& provider) {
  static const QStringList PROVIDERS = {QStringLiteral("imap"), QStringLiteral("microsoft"), QStringLiteral("gmail"),
                                        QStringLiteral("proton")};
  return PROVIDERS.contains(provider);
}

// The providers whose server the catalogue knows: they can be disconnected and removed.
bool is_guided_provider(const QString& provider) {
  static const QStringList PROVIDERS = {QStringLiteral("yahoo"),   QStringLiteral("icloud"), QStringLiteral("infomaniak"),
                                        QStringLiteral("free"),    QStringLiteral("laposte"), QStringLiteral("bbox"),
                                        QStringLiteral("gandi"),   QStringLiteral("orange"), QStringLiteral("ovh")};
  return PROVIDERS.contains(provider);
}

// The two named providers get the same sentence in both places. For the others the flag chooses
// between the wording of the button's tooltip and that of the card's feedback line.
QString cannot_be_active_text(const QString& provider, bool tooltip) {
  if (provider == QLatin1String("microsoft")) return QStringLiteral("Activez d'abord l'analyse Microsoft pour ce compte.");
  if (provider == QLatin1String("imap"))
    return QStringLiteral("L'analyse de ce compte sera disponible après activation du connecteur IMAP.");
  return tooltip ? QStringLiteral("L'analyse de ce compte sera disponible après activation.")
                 : QStringLiteral("L'analyse de ce compte n'est pas encore disponible.");
}

// The rules of one button kind ("secondary", "primary", "destructive") out of its style sheet.
QString button_kind_rules(QString sheet, const char* kind) {
  // Narrows each selector by the "kind" property, so the sheets of three button kinds can live
  // together in one: "QPushButton:hover" becomes "QPushButton[kind="primary"]:hover". The sheet is
  // taken by value because replace changes it in place.
  return sheet.replace(QStringLiteral("QPushButton"), QStringLiteral("QPushButton[kind=\"%1\"]").arg(QLatin1String(kind)));
}

// One style sheet per card for all its lines and buttons, by their "line" and "kind" properties:
// a rebuild of many cards lays out far faster than with a sheet on every widget.
QString card_style_sheet(const Palette& colors) {
  const QString text = colour_or(colors.text, "#172033");
  const QString secondary = colour_or(colors.text_secondary, "#5E6B7A");
  // The seven colours are substituted in one call, and %4 and %5 are reused by several roles. The
  // button rules are appended after the substitution, so a percent sign in them is never read as a
  // placeholder.
  return QStringLiteral(
             "QFrame#account_card { background: %1; border: 1px solid %2; border-radius: 10px; }"
             "QFrame#account_card QLabel { background: transparent; border: none; }"
             "QFrame#account_card QLabel#active_badge { background: %3; color: white; border-radius: 10px;"
             " padding: 3px 10px; font-size: 11px; }"
             "QLabel[line=\"title\"] { color: %4; font-size: 13pt; font-weight: bold; }"
             "QLabel[line=\"address\"] { color: %4; font-size: 12px; }"
             "QLabel[line=\"secondary\"] { color: %5; font-size: 11px; }"
             "QLabel[line=\"reason\"] { color: %5; font-size: 10px; }"
             "QLabel[line=\"alert\"] { color: %6; font-size: 11px; font-weight: 600; }"
             "QLabel[line=\"feedback\"] { color: %4; font-size: 11px; }"
             "QLabel[line=\"success\"] { color: %7; font-size: 11px; }")
             .arg(colour_or(colors.card, "#FFFFFF"), colour_or(colors.border, "#D8E2F0"),
                  colour_or(colors.primary, "#168BFF"), text, secondary, colour_or(colors.red, "#E5484D"),
                  colour_or(colors.green, "#18B26B")) +
         button_kind_rules(secondary_btn_style(colors), "secondary") +
         button_kind_rules(primary_btn_style(colors), "primary") +
         button_kind_rules(destructive_btn_style(colors), "destructive");
}

// Lays its buttons out left to right and starts a new line when the width runs out, so that a
// card never grows wider than the tab.
class WrappingRow final : public QLayout {
 public:
  explicit WrappingRow(int spacing) {
    setSpacing(spacing);
    setContentsMargins(0, 0, 0, 0);
  }
  // A QLayout subclass has to delete its own items. This removes the layout items, not the
  // buttons, which belong to their parent widget.
  ~WrappingRow() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }
  void addItem(QLayoutItem* item) override { items_.append(item); }
  int count() const override { return static_cast<int>(items_.size()); }
  // QList::value gives a null pointer for an index out of range, which is how Qt's layout code
  // recognises the end of the items.
  QLayoutItem* itemAt(int index) const override { return items_.value(index); }
  QLayoutItem* takeAt(int index) override {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
  }
  Qt::Orientations expandingDirections() const override { return {}; }
  // Announces that the height depends on the width, which makes the enclosing layouts ask
  // heightForWidth instead of relying on the one-line size hint.
  bool hasHeightForWidth() const override { return true; }
  // The same pass as the real placement, without moving anything, so the announced height and the
  // actual lines cannot disagree.
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    arrange(rect, true);
  }
  QSize sizeHint() const override { return minimumSize(); }
  // The largest minimum width and height among the items, not their sum: the row may shrink until
  // each button stands on its own line. sizeHint returns the same value, so the row never asks for
  // the width of all its buttons side by side.
  QSize minimumSize() const override {
    QSize size;
    for (QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
    return size;
  }

 private:
  // The height the items take within the rectangle's width; places them when `apply`.
  int arrange(const QRect& rect, bool apply) const {
    int x = rect.x(), y = rect.y(), line_height = 0;
    for (QLayoutItem* item : items_) {
      if (item->isEmpty()) continue;  // a hidden button takes no room
      const QSize hint = item->sizeHint();
      // The first test keeps an item wider than the whole row from wrapping at the start of a
      // line, which would only add an empty line above it. The spacing after the last button does
      // not count towards the width.
      if (x > rect.x() && x + hint.width() > rect.x() + rect.width()) {
        x = rect.x();
        y += line_height + spacing();
        line_height = 0;
      }
      if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
      x += hint.width() + spacing();
      line_height = std::max(line_height, hint.height());
    }
    return y + line_height - rect.y();
  }

  QList<QLayoutItem*> items_;
};

}  // namespace

// ----- card ------------------------------------------------------------------------------------

MailAccountCardV0::MailAccountCardV0(MailAccount entry, bool is_active, const Palette& colors,
                                     AccountCardActions actions, QWidget* parent)
    : QFrame(parent), entry_(std::move(entry)), is_active_(is_active), colors_(colors), provider_(provider_of(entry_)) {
  setObjectName(QStringLiteral("account_card"));
  setStyleSheet(card_style_sheet(colors_));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 12, 14, 12);
  layout->setSpacing(8);
  const QString provider_name = registry::provider_display_name(provider_, entry_.provider_preset.value_or(QString()).trimmed());

  auto* header = new QHBoxLayout;
  header->addWidget(line(provider_name, "title"));
  header->addStretch(1);
  if (is_active_) {
    auto* badge = new QLabel(QStringLiteral("Compte actif"));
    badge->setObjectName(QStringLiteral("active_badge"));
    header->addWidget(badge);
  }
  layout->addLayout(header);
  layout->addWidget(line(entry_.email.trimmed(), "address"));
  const QString display_name = entry_.display_name.trimmed();
  // A display name that merely repeats the provider's name would show the card's title twice, so
  // it is left out.
  if (!display_name.isEmpty() && display_name != provider_name) layout->addWidget(line(display_name, "secondary"));
  layout->addWidget(line(registry::connection_status_display_label(entry_.connection_status.trimmed()), "secondary"));
  if (registry::account_needs_reconnect(entry_)) {
    layout->addWidget(line(QStringLiteral("Reconnexion nécessaire"), "alert"));
    const QString code = entry_.last_error_code.value_or(QString()).trimmed();
    // The code is made readable by turning underscores into blanks: "authorization_expired" is
    // shown as "authorization expired". It is copied first because replace modifies the string and
    // the local is const.
    if (!code.isEmpty())
      layout->addWidget(
          line(QStringLiteral("Motif : ") + QString(code).replace(QLatin1Char('_'), QLatin1Char(' ')), "reason"));
  }
  layout->addWidget(line(registry::scan_status_display_label(entry_.scan_status.trimmed()), "secondary"));
  const QString timestamp = registry::format_connection_timestamp(entry_.last_successful_connection_at.value_or(QString()).trimmed());
  if (!timestamp.isEmpty())
    layout->addWidget(line(QStringLiteral("Dernière connexion réussie : ") + timestamp, "secondary"));
  // Created even without a text, so that show_feedback always has a label to write to and the
  // card's layout does not have to change later.
  feedback_ = line(QString(), "feedback");
  feedback_->setObjectName(QStringLiteral("feedback"));
  layout->addWidget(feedback_);

  auto* buttons = new WrappingRow(6);
  test_button_ = button(QStringLiteral("Tester la connexion"), "secondary", actions.test);
  activation_button_ = button(activation_text(), "primary", actions.activate_scan);
  activation_button_->setVisible(activation_offered());
  set_active_button_ = button(QStringLiteral("Définir comme compte actif"), "secondary", actions.set_active);
  // The active account cannot be chosen again, and the registry's rule decides for the others. The
  // tooltip below follows the same order: already active, not yet possible, then the explanation
  // of the action.
  set_active_button_->setEnabled(!is_active_ && registry::account_can_be_set_active(entry_));
  set_active_button_->setToolTip(is_active_ ? QStringLiteral("Ce compte est déjà le compte actif.")
                                 : !registry::account_can_be_set_active(entry_)
                                     ? cannot_be_active_text(provider_, true)
                                     : QStringLiteral("Définit ce compte comme messagerie active du tableau de bord."));
  reconnect_button_ = button(QStringLiteral("Reconnecter"),
                             registry::account_needs_reconnect(entry_) ? "primary" : "secondary", actions.reconnect);
  modify_button_ = button(QStringLiteral("Modifier"), "secondary", actions.modify);
  disconnect_button_ = button(QStringLiteral("Déconnecter"), "secondary", actions.disconnect);
  remove_button_ = button(QStringLiteral("Retirer"), "secondary", actions.remove);
  if (!has_account_actions(provider_))
    reconnect_button_->setToolTip(QStringLiteral("Reconnexion non disponible pour ce type de compte."));
  // This order is the reading order of the wrapping row, and hidden buttons leave no gap in it.
  // The erasure button stays out of the list and gets a row of its own.
  for (QPushButton* widget : {test_button_, activation_button_, set_active_button_, reconnect_button_, modify_button_,
                              disconnect_button_, remove_button_})
    buttons->addWidget(widget);
  layout->addLayout(buttons);
  auto* second_row = new QHBoxLayout;
  erase_button_ = button(QStringLiteral("Effacer les données locales…"), "destructive", actions.erase_local_data);
  second_row->addWidget(erase_button_);
  second_row->addStretch(1);
  layout->addLayout(second_row);
  // Sets the initial enabled states by provider. It has to come last, because it touches buttons
  // that are created throughout the constructor, the erasure button included.
  set_testing(false);
}

// A line of the card: its look comes from the card's one style sheet, by role.
QLabel* MailAccountCardV0::line(const QString& text, const char* role) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  // The style sheet's selectors match on this property, so a role must be spelled as in
  // card_style_sheet, otherwise the line falls back to the inherited look.
  label->setProperty("line", QString::fromLatin1(role));
  return label;
}

QPushButton* MailAccountCardV0::button(const QString& text, const char* kind,
                                       const AccountCardActions::Action& action) {
  auto* widget = new QPushButton(text);
  widget->setProperty("kind", QString::fromLatin1(kind));
  widget->setAutoDefault(false);
  // The action is copied into the handler, so the card does not depend on the constructor's
  // argument afterwards. It receives the card's own entry by reference, which is valid as long as
  // the card exists; an empty action makes the click do nothing.
  connect(widget, &QPushButton::clicked, this, [this, action] {
    if (action) action(entry_);
  });
  return widget;
}

QString MailAccountCardV0::account_id() const { return entry_.account_id.trimmed(); }

// The last text also covers the guided providers, but they never show it, since activation_offered
// refuses them.
QString MailAccountCardV0::activation_text() const {
  if (provider_ == QLatin1String("microsoft")) return QStringLiteral("Activer l'analyse Microsoft");
  if (provider_ == QLatin1String("gmail")) return QStringLiteral("Activer l'analyse Gmail");
  if (provider_ == QLatin1String("proton")) return QStringLiteral("Activer l'analyse Proton");
  return QStringLiteral("Activer l'analyse IMAP");
}

// Three conditions must hold together: a provider with account actions, a connected account and a
// scan waiting for activation. A connected "imap" account in "pending_activation" gets the button;
// a "yahoo" account in the same state does not.
bool MailAccountCardV0::activation_offered() const {
  return has_account_actions(provider_) && entry_.connection_status.trimmed() == QLatin1String("connected") &&
         entry_.scan_status.trimmed() == QLatin1String("pending_activation");
}

// Ends a test as well as starting one, and restores the buttons by provider rather than enabling
// them all: "imap" gets every action here, "yahoo" gets the test, the disconnection and the
// removal, and an unknown provider gets the test alone. Ending a test leaves the feedback text as
// it is.
void MailAccountCardV0::set_testing(bool testing) {
  const bool actions = has_account_actions(provider_);
  const bool detachable = actions || is_guided_provider(provider_);
  test_button_->setEnabled(!testing);
  reconnect_button_->setEnabled(!testing && actions);
  modify_button_->setEnabled(!testing && actions);
  disconnect_button_->setEnabled(!testing && detachable);
  remove_button_->setEnabled(!testing && detachable);
  erase_button_->setEnabled(!testing && actions);
  test_button_->setText(testing ? QStringLiteral("Vérification…") : QStringLiteral("Tester la connexion"));
  if (testing) show_feedback(QStringLiteral("Vérification de la connexion en cours…"), false);
}

void MailAccountCardV0::set_activating_scan(bool activating) {
  activation_button_->setEnabled(!activating);
  test_button_->setEnabled(!activating);
  // Repeats the constructor's conditions when the activation ends; simply enabling the button
  // would offer the active account, or one that may not become active.
  set_active_button_->setEnabled(!activating && !is_active_ && registry::account_can_be_set_active(entry_));
  activation_button_->setText(activating ? QStringLiteral("Activation…") : activation_text());
  if (activating) {
    show_feedback(QStringLiteral("Activation en cours…"), false);
  } else {
    activation_button_->setVisible(activation_offered());
  }
}

void MailAccountCardV0::show_feedback(const QString& text, bool success) {
  feedback_->setText(text);
  // Unlike the other lines, this one changes its role during the card's life, between the green
  // success look and the plain one.
  feedback_->setProperty("line", success ? QStringLiteral("success") : QStringLiteral("feedback"));
  // Qt does not evaluate property selectors again when a dynamic property changes, so without this
  // pair the label would keep the colour of its previous role.
  feedback_->style()->unpolish(feedback_);
  feedback_->style()->polish(feedback_);
}

QString MailAccountCardV0::feedback() const { return feedback_->text(); }

// ----- tab -------------------------------------------------------------------------------------

MailAccountsSettingsPanel::MailAccountsSettingsPanel(const ColorPalette& colors, MailAccountsSettingsCallbacks callbacks,
                                                     MailAccountsSettingsHost* host_window, QWidget* parent,
                                                     MailSettingsServices services)
    : QWidget(parent),
      palette_(colors),
      colors_(palette_.palette()),
      colour_table_(colors),
      callbacks_(std::move(callbacks)),
      host_(host_window),
      services_(std::move(services)) {
  const QString secondary = colour_or(colors_.text_secondary, "#5E6B7A");
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(12);
  layout->addWidget(make_label(QStringLiteral("Comptes mail"), colors_, {.point_size = 14, .bold = true}));
  layout->addWidget(make_label(QStringLiteral("Gérez les messageries connectées en lecture seule. Aucun mot de passe "
                                              "ni token n'est enregistré dans le registre local."),
                               colors_, {.point_size = 11, .color = secondary}));
  // The pages are addressed by index elsewhere: 0 is the empty page and 1 the list, so the order
  // in which they are added below matters to refresh_accounts.
  pages_ = new QStackedWidget;
  layout->addWidget(pages_, 1);

  auto* empty = new QWidget;
  empty->setObjectName(QStringLiteral("empty_page"));
  auto* empty_layout = new QVBoxLayout(empty);
  empty_layout->addStretch(1);
  QLabel* empty_title = make_label(QStringLiteral("Aucun compte mail n'est configuré."), colors_,
                                   {.point_size = 13, .bold = true});
  empty_title->setAlignment(Qt::AlignCenter);
  empty_layout->addWidget(empty_title);
  QLabel* empty_text = make_label(QStringLiteral("Ajoutez une messagerie pour permettre à Zorva de détecter les pièces "
                                                 "jointes en lecture seule."),
                                  colors_, {.point_size = 11, .color = secondary});
  empty_text->setAlignment(Qt::AlignCenter);
  empty_layout->addWidget(empty_text);
  auto* empty_add = new QPushButton(QStringLiteral("Ajouter un compte mail"));
  empty_add->setObjectName(QStringLiteral("empty_add_button"));
  empty_add->setStyleSheet(primary_btn_style(colors_));
  empty_layout->addWidget(empty_add, 0, Qt::AlignCenter);
  empty_layout->addStretch(1);
  pages_->addWidget(empty);

  auto* list = new QWidget;
  list->setObjectName(QStringLiteral("list_page"));
  auto* list_layout = new QVBoxLayout(list);
  list_layout->setContentsMargins(0, 0, 0, 0);
  list_layout->setSpacing(10);
  auto* top = new QHBoxLayout;
  count_line_ = make_label(QString(), colors_, {.point_size = 11, .color = secondary});
  count_line_->setObjectName(QStringLiteral("count_line"));
  top->addWidget(count_line_);
  top->addStretch(1);
  auto* add = new QPushButton(QStringLiteral("Ajouter un compte"));
  add->setObjectName(QStringLiteral("add_button"));
  add->setStyleSheet(primary_btn_style(colors_));
  top->addWidget(add);
  list_layout->addLayout(top);
  list_layout->addWidget(make_label(QStringLiteral("Les comptes dont l'analyse est activée peuvent être sélectionnés "
                                                   "dans la barre supérieure. Cliquez sur Actualiser pour scanner."),
                                    colors_, {.point_size = 10, .color = secondary}));
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  // The column follows the width of the viewport, and with the horizontal bar switched off the
  // cards have to fit into it. This is what makes their button rows wrap.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* column_holder = new QWidget;
  column_ = new QVBoxLayout(column_holder);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(10);
  // The stretch stays the last item and pushes the cards to the top. refresh_accounts inserts in
  // front of it and relies on it being there.
  column_->addStretch(1);
  scroll->setWidget(column_holder);
  list_layout->addWidget(scroll, 1);
  pages_->addWidget(list);

  for (QPushButton* button : {empty_add, add}) connect(button, &QPushButton::clicked, this, [this] { open_wizard(); });
  print_console_line(console_tags::MAIL_SETTINGS, QStringLiteral("ouverture Paramètres > Comptes mail"));
  // Comes after the widgets are built, because the refresh writes to the pages, the count line and
  // the column. It is guarded like the later actions, since reading the registry can fail.
  guarded([this] { refresh_accounts(); });
}

// The worker callbacks capture this panel, so the workers are let go before its members are
// destroyed.
MailAccountsSettingsPanel::~MailAccountsSettingsPanel() { release_workers(); }

// Clears the three recorded ids along with the workers; an id left behind would keep is_idle
// false. It may be called again, since the progress dialog's pointer is reset once its deletion is
// scheduled.
void MailAccountsSettingsPanel::release_workers() {
  for (auto* slots : {&test_slots_, &activation_slots_, &reconnect_slots_}) {
    release_settings_worker(this, *slots, services_.worker_release_wait);
  }
  testing_account_id_.clear();
  activating_account_id_.clear();
  reconnecting_account_id_.clear();
  if (progress_) {
    progress_->deleteLater();
    progress_ = nullptr;
  }
}

// Card actions, worker results and the wizard's callback all enter the panel through here, so
// their errors are handled in one place with the panel as parent.
void MailAccountsSettingsPanel::guarded(const std::function<void()>& operation) {
  run_guarded(services_, this, operation);
}

// An empty id means that the kind of work is not running. Whoever sets one of these ids has to
// clear it on each way out, or disconnection, removal and erasure stay blocked.
bool MailAccountsSettingsPanel::is_idle() const {
  return testing_account_id_.isEmpty() && activating_account_id_.isEmpty() && reconnecting_account_id_.isEmpty();
}

// Null when no card has the id, so callers test the result. An empty id matches nothing, even a
// card whose own id is empty. The pointer should not be kept across refresh_accounts, which
// replaces the cards.
MailAccountCardV0* MailAccountsSettingsPanel::card_for(const QString& account_id) const {
  for (MailAccountCardV0* card : cards_)
    if (!account_id.isEmpty() && card->account_id() == account_id) return card;
  return nullptr;
}

void MailAccountsSettingsPanel::refresh_accounts() {
  for (MailAccountCardV0* card : cards_) {
    column_->removeWidget(card);
    card->hide();
    // The deletion is deferred because a refresh is often started from a card's own button:
    // deleting at once would destroy the button whose click is still being handled and the entry
    // its action received. Hiding makes the old card disappear immediately.
    card->deleteLater();
  }
  // Emptied before the registry is read, so a failed read leaves no pointer to a card that is
  // waiting for its deletion.
  cards_.clear();
  std::vector<MailAccount> accounts;
  std::optional<MailAccount> active;
  try {
    accounts = registry::list_accounts();
    active = registry::get_active_account();
  } catch (const zorva_storage_runtime::ManagedJsonInvalidError& error) {
    // An unreadable registry is shown on the list page with the file's name and no cards. The
    // empty page would wrongly say that no account is configured.
    pages_->setCurrentIndex(1);
    count_line_->setText(QStringLiteral("Registre des comptes mail illisible : %1.").arg(error.filename()));
    return;
  }
  print_console_line(console_tags::MAIL_SETTINGS, QStringLiteral("comptes chargés : %1").arg(accounts.size()));
  if (accounts.empty()) {
    pages_->setCurrentIndex(0);
    return;
  }
  pages_->setCurrentIndex(1);
  const QString active_id = active ? active->account_id.trimmed() : QString();
  QString count = QStringLiteral("%1 compte(s) enregistré(s)").arg(accounts.size());
  if (!active_id.isEmpty()) count += QStringLiteral(" — actif : ") + active_id;
  count_line_->setText(count);

  AccountCardActions actions;
  // Each callback passes through guarded and forwards the card's entry, which is the state read at
  // the last refresh and not a fresh one.
  actions.test = [this](const MailAccount& entry) { guarded([&] { test_connection(entry); }); };
  actions.set_active = [this](const MailAccount& entry) { guarded([&] { set_active_account(entry); }); };
  actions.activate_scan = [this](const MailAccount& entry) { guarded([&] { activate_scan(entry); }); };
  actions.reconnect = [this](const MailAccount& entry) { guarded([&] { reconnect_account(entry); }); };
  actions.modify = [this](const MailAccount& entry) { guarded([&] { modify_account(entry); }); };
  actions.disconnect = [this](const MailAccount& entry) { guarded([&] { disconnect_account(entry); }); };
  actions.remove = [this](const MailAccount& entry) { guarded([&] { remove_account(entry); }); };
  actions.erase_local_data = [this](const MailAccount& entry) { guarded([&] { erase_local_data(entry); }); };
  for (const MailAccount& entry : accounts) {
    const QString id = entry.account_id.trimmed();
    // Without the test for an empty id, an entry that has none would be marked active whenever no
    // account is active, as both ids would be empty strings.
    auto* card = new MailAccountCardV0(entry, !id.isEmpty() && id == active_id, colors_, actions);
    // Inserts just before the trailing stretch, which keeps the registry's order: with the stretch
    // alone the count is 1 and the card goes to 0, the next one to 1.
    column_->insertWidget(column_->count() - 1, card);
    cards_.push_back(card);
  }
}

// The order matters: a message written before the refresh would vanish with the old card. When the
// account is no longer listed, the message is dropped.
void MailAccountsSettingsPanel::show_feedback_after_rebuild(const QString& account_id, const QString& text,
                                                            bool success) {
  refresh_accounts();
  if (MailAccountCardV0* card = card_for(account_id)) card->show_feedback(text, success);
}

void MailAccountsSettingsPanel::registry_changed() const {
  if (callbacks_.on_registry_changed) callbacks_.on_registry_changed();
}

// ----- connection test -------------------------------------------------------------------------

void MailAccountsSettingsPanel::test_connection(const MailAccount& entry) {
  const QString provider = provider_of(entry);
  if (provider == QLatin1String("microsoft") || provider == QLatin1String("gmail")) {
    start_oauth_test(entry, provider == QLatin1String("microsoft"));
    return;
  }
  if (MailAccountCardV0* card = card_for(entry.account_id.trimmed()))
    card->show_feedback(QStringLiteral("Test détaillé disponible à l'étape suivante pour ce type de compte."), false);
}

void MailAccountsSettingsPanel::start_oauth_test(const MailAccount& entry, bool microsoft) {
  const QString account_id = entry.account_id.trimmed();
  // One test at a time for the whole panel, whichever account it belongs to. An empty id is
  // refused because it could not mark the test as running.
  if (!testing_account_id_.isEmpty() || account_id.isEmpty()) return;
  testing_account_id_ = account_id;
  if (MailAccountCardV0* card = card_for(account_id)) card->set_testing(true);
  // Captures the id and not the entry: the cards may be rebuilt before the worker ends, and the
  // entry's card with them.
  const auto on_finished = [this, account_id, microsoft](bool success, const QString& code) {
    guarded([&] { on_oauth_test_finished(account_id, microsoft, success, code); });
  };
  if (microsoft) {
    print_console_line(console_tags::MICROSOFT_ACCOUNT, QStringLiteral("test connexion Microsoft commencé"));
    start_settings_worker(QStringLiteral("microsoft_test"), this, test_slots_, new MicrosoftTestWorker(entry, services_),
                          on_finished);
  } else {
    print_console_line(console_tags::MAIL_SETTINGS, QStringLiteral("test connexion Gmail commencé"));
    start_settings_worker(QStringLiteral("gmail_test"), this, test_slots_, new GmailTestWorker(entry, services_),
                          on_finished);
  }
}

void MailAccountsSettingsPanel::on_oauth_test_finished(const QString& account_id, bool microsoft, bool success,
                                                       const QString& code) {
  // Comes first, so that an error in a later step cannot leave the panel marked as testing.
  testing_account_id_.clear();
  release_settings_worker(this, test_slots_, services_.worker_release_wait);
  if (MailAccountCardV0* card = card_for(account_id)) card->set_testing(false);
  // Used for the console and the user's text. The registry call gets the code as it came, empty
  // included.
  const QString shown_code = code.trimmed().isEmpty() ? QStringLiteral("unknown_error") : code.trimmed();
  // Both registry writes precede the rebuild further down, since the new cards take their status
  // and reconnection notice from the registry.
  registry::update_account_connection_metadata(account_id, success, code);
  static const QStringList MICROSOFT_RECONNECT = {QStringLiteral("authentication_failed"),
                                                  QStringLiteral("authorization_expired"),
                                                  QStringLiteral("interaction_required")};
  static const QStringList GMAIL_RECONNECT = {QStringLiteral("authentication_failed"),
                                              QStringLiteral("credentials_missing"), QStringLiteral("invalid_grant")};
  // Only failures that a new sign-in can cure ask for a reconnection, and the lists differ by
  // provider: "authorization_expired" marks a Microsoft account but not a Gmail one,
  // "invalid_grant" the reverse. Other codes just show their message.
  if (!success && (microsoft ? MICROSOFT_RECONNECT : GMAIL_RECONNECT).contains(code.trimmed()))
    registry::mark_account_reconnect_required_v0(account_id, code.trimmed());
  const QString word = microsoft ? QStringLiteral("Microsoft") : QStringLiteral("Gmail");
  print_console_line(microsoft ? console_tags::MICROSOFT_ACCOUNT : console_tags::MAIL_SETTINGS,
                     success ? QStringLiteral("test connexion %1 réussi").arg(word)
                             : QStringLiteral("test connexion %1 échec code=%2").arg(word, shown_code));
  QString text;
  if (microsoft) {
    text = success ? QStringLiteral("Connexion Microsoft vérifiée.")
                   : mail_microsoft_account_service::error_message_for_code(shown_code);
  } else {
    text = success ? QStringLiteral("Connexion Gmail vérifiée avec succès.")
                   : QStringLiteral("Échec du test (%1). Vérifiez l'autorisation Google ou réessayez plus tard.")
                         .arg(shown_code);
  }
  show_feedback_after_rebuild(account_id, text, success);
  registry_changed();
}

// ----- scan activation -------------------------------------------------------------------------

void MailAccountsSettingsPanel::activate_scan(const MailAccount& entry) {
  const QString provider = provider_of(entry);
  const QString account_id = entry.account_id.trimmed();
  if (!has_account_actions(provider) || account_id.isEmpty()) return;
  // Refuses a second activation, and also an activation during a test, because set_testing leaves
  // the activation button enabled.
  if (!activating_account_id_.isEmpty() || !testing_account_id_.isEmpty()) return;
  // Checks the status again from the entry, so the method does not rely on the button being
  // hidden.
  if (entry.scan_status.trimmed() != QLatin1String("pending_activation")) return;
  activating_account_id_ = account_id;
  if (MailAccountCardV0* card = card_for(account_id)) card->set_activating_scan(true);
  QString kind;
  const char* tag = console_tags::MAIL_SETTINGS;
  ScanActivationWorker* worker = nullptr;
  // The three branches name their providers and the last one takes "imap", the sole provider left
  // after the check at the top. Proton and IMAP keep the general console tag.
  if (provider == QLatin1String("microsoft")) {
    kind = QStringLiteral("Microsoft");
    tag = console_tags::MICROSOFT_ACCOUNT;
    worker = new MicrosoftScanActivationWorker(entry, services_);
  } else if (provider == QLatin1String("gmail")) {
    kind = QStringLiteral("Gmail");
    tag = console_tags::GMAIL_ACCOUNT;
    worker = new GmailScanActivationWorker(entry, services_);
  } else if (provider == QLatin1String("proton")) {
    kind = QStringLiteral("Proton");
    worker = new ProtonScanActivationWorker(entry, services_);
  } else {
    kind = QStringLiteral("IMAP");
    worker = new ImapScanActivationWorker(entry, services_);
  }
  print_console_line(tag, QStringLiteral("activation analyse %1 début account_id=%2").arg(kind, account_id));
  // The callback carries copies of what the end of the activation needs for its console line and
  // feedback, since nothing but the account id is recorded in the panel.
  start_settings_worker(QStringLiteral("scan_activation"), this, activation_slots_, worker,
                        [this, account_id, kind, tag](bool success, const QString& text) {
                          guarded([&] { on_activation_finished(account_id, kind, tag, success, text); });
                        });
}

void MailAccountsSettingsPanel::on_activation_finished(const QString& account_id, const QString& kind, const char* tag,
                                                       bool success, const QString& text) {
  // Same order as at the end of a test: first the panel is free again, then the worker goes, then
  // the card. The worker's text is shown as it is, whereas a test returns a code that has to be
  // translated.
  activating_account_id_.clear();
  release_settings_worker(this, activation_slots_, services_.worker_release_wait);
  if (MailAccountCardV0* card = card_for(account_id)) card->set_activating_scan(false);
  print_console_line(tag, QStringLiteral("activation analyse %1 %2 account_id=%3")
                              .arg(kind, success ? QStringLiteral("succès") : QStringLiteral("échec"), account_id));
  show_feedback_after_rebuild(account_id, text, success);
  registry_changed();
}

// ----- active account and wizard ---------------------------------------------------------------

void MailAccountsSettingsPanel::set_active_account(const MailAccount& entry) {
  const QString account_id = entry.account_id.trimmed();
  if (account_id.isEmpty()) return;
  // The button is already disabled in this case; the check protects the rule itself, whoever
  // calls, and explains the refusal on the card.
  if (!registry::account_can_be_set_active(entry)) {
    if (MailAccountCardV0* card = card_for(account_id))
      card->show_feedback(cannot_be_active_text(provider_of(entry), false), false);
    return;
  }
  // When the registry does not take the change, the cards stay as they are and no notice is sent.
  if (!registry::set_active_account(account_id)) return;
  show_feedback_after_rebuild(
      account_id,
      QStringLiteral("Compte actif mis à jour. Les pièces jointes affichées correspondent désormais à ce compte."),
      true);
  registry_changed();
}

void MailAccountsSettingsPanel::open_wizard() {
  guarded([this] {
    open_mail_account_setup_wizard(this, colour_table_, [this] {
      // Guarded on its own, because the wizard calls it back at a moment of its choosing. The
      // cards are rebuilt before the outside is told, as elsewhere in the tab.
      guarded([this] {
        refresh_accounts();
        registry_changed();
      });
    }, services_);
  });
  // Follows the wizard call whether or not an account was added, and is skipped when the panel was
  // built without a host window.
  if (host_) guarded([this] { host_->ensure_post_connection_bootstrap_v0(); });
}

}  // namespace mail_accounts_settings_ui

// The read-only page of the firm's client folders.

#include "pages/widgets/client_folders_page.h"

#include "foundation/unicode_case_folding.h"
#include "pages/rules/client_folders_internal.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

namespace client_folders_page {

namespace {

// These roles tie a list or table row to its folder on disk. Client list items carry PATH_ROLE
// alone; in the table, the name cell of column 0 carries all four, so click handlers read
// item(row, 0) whichever column was hit.
constexpr int PATH_ROLE = Qt::UserRole;
// Holds "accessible and a folder", not just "a folder": an inaccessible folder is stored as false.
constexpr int FOLDER_ROLE = Qt::UserRole + 1;
constexpr int ACCESSIBLE_ROLE = Qt::UserRole + 2;
// Reason code from the listing; on_entry_double_clicked turns "external", "broken" and
// "permission" into a message, and other values get a general one.
constexpr int REASON_ROLE = Qt::UserRole + 3;

// The style sheets in fallback_secondary_style and apply_styles write this same colour out as a
// literal, so a change here has to be repeated there.
constexpr char TEXT_COLOR[] = "#172033";
constexpr char SECONDARY_TEXT_COLOR[] = "#5E6B7A";
constexpr char INACCESSIBLE_COLOR[] = "#8A94A3";

const QString ACCESS_REFUSED = QStringLiteral("Accès refusé");
// Serves both as a message title and as the text of the location label when the browsed folder has
// gone.
const QString FOLDER_MISSING = QStringLiteral("Dossier introuvable");
const QString FOLDER_MISSING_TEXT = QStringLiteral("Ce dossier n’existe plus ou n’est plus accessible.");
const QString CANNOT_OPEN = QStringLiteral("Ouverture impossible");
const QString TARGET_OUTSIDE = QStringLiteral("La cible se trouve en dehors du dossier principal autorisé.");

// Used by apply_styles when the primary style callback is unset or throws.
QString fallback_primary_style() {
  return QStringLiteral(
      "QPushButton { background: #168BFF; color: #FFFFFF; border: none; border-radius: 8px; padding: 8px 16px; "
      "font-size: 13px; font-weight: 600; }"
      "QPushButton:hover { background: #3A9FFF; }"
      "QPushButton:pressed { background: #0E6FCC; }"
      "QPushButton:disabled { background: #A8C7E8; color: #F5F8FC; }");
}

QString fallback_secondary_style() {
  return QStringLiteral(
      "QPushButton { background: #F5F8FC; color: #172033; border: 1px solid #D8E2F0; border-radius: 8px; "
      "padding: 8px 16px; font-size: 13px; }"
      "QPushButton:hover { background: #E8EEF6; border: 1px solid #168BFF; }"
      "QPushButton:disabled { color: #5E6B7A; background: #EEF2F7; }");
}

// The label belongs to the given parent, which deletes it. The style sheet sets the colour alone,
// so the size comes from the font.
QLabel* secondary_label(const QString& text, int point_size, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setPointSize(point_size);
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(SECONDARY_TEXT_COLOR)));
  return label;
}

// Links are followed, so a link leading to a folder counts as one.
bool is_existing_folder(const QString& path) { return examine_node(path, true).kind == NodeKind::folder; }

// The last component of a "/"-separated path.
QString last_component(const QString& path) {
  // A path with no component after its prefix gives an empty string.
  const QStringList parts = split_absolute(path).second;
  return parts.isEmpty() ? QString() : parts.last();
}

// Works on the text alone, without looking at the disk or following links. With prefix "/" and
// parts R, Dupont, the result is "/R"; with one part or none it is the prefix itself, so repeated
// calls stop at the top.
QString parent_folder(const QString& path) {
  const auto [prefix, parts] = split_absolute(path);
  return parts.size() <= 1 ? prefix : prefix + parts.mid(0, parts.size() - 1).join(QLatin1Char('/'));
}

}  // namespace

// Builds the page in its empty state and reads nothing from disk; the first listing comes from the
// show event or from navigate_to_relative_path.
ClientFoldersPage::ClientFoldersPage(QWidget* parent, ClientFoldersPageCallbacks callbacks,
                                     page_prompter::Prompter prompter)
    : QWidget(parent), callbacks_(std::move(callbacks)), prompter_(std::move(prompter)) {
  setObjectName(QStringLiteral("clientFoldersPage"));
  // A QWidget subclass does not paint a style sheet background by itself; without this attribute
  // the page colour set in apply_styles would not show.
  setAttribute(Qt::WA_StyledBackground, true);
  // Must come before apply_styles, which dereferences the buttons created here.
  build_widgets();
  apply_styles();
  stack_->setCurrentWidget(empty_state_);
}

// Creates the widgets, owned through Qt's parent chain, and connects their signals last, so that
// setting them up runs no handler. The object names given here are also the style sheet selectors
// in apply_styles.
void ClientFoldersPage::build_widgets() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 20);
  layout->setSpacing(12);

  auto* title = new QLabel(QStringLiteral("Dossiers clients"), this);
  QFont title_font = title->font();
  title_font.setPointSize(18);
  title_font.setBold(true);
  title->setFont(title_font);
  title->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(TEXT_COLOR)));
  layout->addWidget(title);
  layout->addWidget(secondary_label(
      QStringLiteral("Consultez les dossiers et documents enregistrés dans le dossier principal du cabinet."), 12, this));

  auto* toolbar = new QHBoxLayout();
  filter_ = new QLineEdit(this);
  filter_->setObjectName(QStringLiteral("clientFoldersFilter"));
  filter_->setPlaceholderText(QStringLiteral("Rechercher un client ou un dossier…"));
  filter_->setClearButtonEnabled(true);
  filter_->setMinimumHeight(34);
  refresh_button_ = new QPushButton(QStringLiteral("Actualiser la liste"), this);
  refresh_button_->setObjectName(QStringLiteral("clientFoldersRefreshButton"));
  open_root_button_ = new QPushButton(QStringLiteral("Ouvrir le dossier principal"), this);
  open_root_button_->setObjectName(QStringLiteral("clientFoldersOpenRootButton"));
  // Stays disabled until run_reload has found a root folder that exists.
  open_root_button_->setEnabled(false);
  toolbar->addWidget(filter_, 1);
  toolbar->addWidget(refresh_button_);
  toolbar->addWidget(open_root_button_);
  layout->addLayout(toolbar);

  stack_ = new QStackedWidget(this);
  empty_state_ = new QWidget(stack_);
  auto* empty_layout = new QVBoxLayout(empty_state_);
  empty_layout->addStretch(1);
  empty_message_ = secondary_label(QString(), 14, empty_state_);
  empty_message_->setObjectName(QStringLiteral("clientFoldersEmptyMessage"));
  empty_message_->setAlignment(Qt::AlignCenter);
  empty_message_->setWordWrap(true);
  empty_message_->setTextFormat(Qt::PlainText);
  settings_button_ = new QPushButton(QStringLiteral("Ouvrir les Paramètres"), empty_state_);
  settings_button_->setObjectName(QStringLiteral("clientFoldersSettingsButton"));
  settings_button_->setFixedWidth(220);
  // Shown by show_empty_state for the messages that the settings can resolve.
  settings_button_->hide();
  empty_layout->addWidget(empty_message_);
  empty_layout->addWidget(settings_button_, 0, Qt::AlignHCenter);
  empty_layout->addStretch(1);

  content_ = new QWidget(stack_);
  auto* content_layout = new QVBoxLayout(content_);
  content_layout->setContentsMargins(0, 0, 0, 0);
  auto* splitter = new QSplitter(Qt::Horizontal, content_);
  splitter->setChildrenCollapsible(false);

  auto* left = new QWidget(splitter);
  auto* left_layout = new QVBoxLayout(left);
  left_layout->setContentsMargins(0, 0, 0, 0);
  count_label_ = secondary_label(QStringLiteral("0 client"), 12, left);
  count_label_->setObjectName(QStringLiteral("clientFoldersCount"));
  client_list_ = new QListWidget(left);
  client_list_->setObjectName(QStringLiteral("clientFoldersList"));
  client_list_->setSelectionMode(QAbstractItemView::SingleSelection);
  left_layout->addWidget(count_label_);
  left_layout->addWidget(client_list_, 1);

  auto* right = new QWidget(splitter);
  auto* right_layout = new QVBoxLayout(right);
  right_layout->setContentsMargins(0, 0, 0, 0);
  auto* location_row = new QHBoxLayout();
  location_label_ = secondary_label(QStringLiteral("—"), 12, right);
  location_label_->setObjectName(QStringLiteral("clientFoldersLocation"));
  // The label shows folder names from disk; plain text keeps a name containing markup from being
  // rendered as rich text.
  location_label_->setTextFormat(Qt::PlainText);
  up_button_ = new QPushButton(QStringLiteral("Remonter"), right);
  up_button_->setObjectName(QStringLiteral("clientFoldersUpButton"));
  up_button_->setEnabled(false);
  finder_button_ = new QPushButton(QStringLiteral("Ouvrir dans Finder"), right);
  finder_button_->setObjectName(QStringLiteral("clientFoldersFinderButton"));
  location_row->addWidget(location_label_, 1);
  location_row->addWidget(up_button_);
  location_row->addWidget(finder_button_);
  table_ = new QTableWidget(0, 4, right);
  table_->setObjectName(QStringLiteral("clientFoldersTable"));
  table_->setHorizontalHeaderLabels(
      {QStringLiteral("Nom"), QStringLiteral("Type"), QStringLiteral("Taille"), QStringLiteral("Modifié")});
  table_->setColumnWidth(0, 260);
  table_->setColumnWidth(1, 120);
  table_->setColumnWidth(2, 90);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->verticalHeader()->hide();
  table_->setAlternatingRowColors(true);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Cells are not editable, which leaves the double click free for opening a folder or file.
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  right_layout->addLayout(location_row);
  right_layout->addWidget(table_, 1);

  splitter->addWidget(left);
  splitter->addWidget(right);
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 3);
  splitter->setSizes({280, 720});
  content_layout->addWidget(splitter);

  stack_->addWidget(empty_state_);
  stack_->addWidget(content_);
  layout->addWidget(stack_, 1);

  connect(filter_, &QLineEdit::textChanged, this, [this] { on_filter_changed(); });
  connect(refresh_button_, &QPushButton::clicked, this, [this] { refresh(); });
  connect(open_root_button_, &QPushButton::clicked, this, [this] { open_root_folder(); });
  connect(settings_button_, &QPushButton::clicked, this, [this] { open_settings_clicked(); });
  connect(up_button_, &QPushButton::clicked, this, [this] { go_up(); });
  connect(finder_button_, &QPushButton::clicked, this, [this] { open_in_file_manager(); });
  // Selection drives the right-hand side: each row change emitted here resets the browsed folder.
  // Code that must keep that folder blocks the list's signals or restores it afterwards.
  connect(client_list_, &QListWidget::currentRowChanged, this, [this](int row) { on_current_client_changed(row); });
  connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { on_entry_double_clicked(row); });
}

// Each style callback is called once and its text shared by the buttons of its group. A missing or
// throwing callback costs only its own group's custom style, not the construction of the page.
void ClientFoldersPage::apply_styles() {
  const auto style_of = [](const std::function<QString()>& callable, QString (*fallback)()) {
    if (!callable) return fallback();
    try {
      return callable();
    } catch (...) {
      return fallback();
    }
  };
  const QString primary = style_of(callbacks_.primary_btn_style, fallback_primary_style);
  const QString secondary = style_of(callbacks_.secondary_btn_style, fallback_secondary_style);
  for (QPushButton* button : {refresh_button_, settings_button_}) button->setStyleSheet(primary);
  for (QPushButton* button : {open_root_button_, up_button_, finder_button_}) button->setStyleSheet(secondary);
  // The selectors match the object names set in the constructor and build_widgets; renaming one
  // there silently drops its style.
  setStyleSheet(QStringLiteral(
      "QWidget#clientFoldersPage { background: #F5F8FC; }"
      "QListWidget#clientFoldersList::item { padding: 4px 6px; }"
      "QListWidget#clientFoldersList, QTableWidget#clientFoldersTable, QLineEdit#clientFoldersFilter { "
      "background: #FFFFFF; border: 1px solid #D8E2F0; border-radius: 8px; color: #172033; }"
      "QLineEdit#clientFoldersFilter { padding: 0 8px; }"));
}

// The page's own showing, not the window's call: a subclass hearing the window's calls does not
// count the show event among them.
void ClientFoldersPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  ClientFoldersPage::on_page_shown();
}

void ClientFoldersPage::on_page_shown() {
  refresh();
}

// Queues a reload for the next turn of the event loop. Each request takes a new number, so a burst
// leads to one reload: after two quick calls numbered 1 and 2, the first timer finds generation_
// at 2 and gives up, and the second does the work.
void ClientFoldersPage::refresh() {
  const int generation = ++generation_;
  trace(QStringLiteral("refresh scheduled gen=%1").arg(generation));
  // Passing this as context drops the call if the page is destroyed before the timer fires.
  QTimer::singleShot(0, this, [this, generation] { reload(generation); });
}

void ClientFoldersPage::reload(int generation) {
  if (generation != generation_) {
    trace(QStringLiteral("refresh skipped stale gen=%1").arg(generation));
    return;
  }
  run_reload();
}

// Reads the root setting again, checks the root from cheapest failure to full listing, then
// rebuilds the client list and puts the user back where they were. Each failed check empties the
// page with its own message. navigate_to_relative_path also calls this directly when it cannot
// wait for the timer.
void ClientFoldersPage::run_reload() {
  // Set before the checks, so a reload that ends in an empty state still counts as done.
  reloaded_ = true;
  QString setting;
  try {
    if (callbacks_.get_cabinet_root) setting = callbacks_.get_cabinet_root();
  } catch (...) {
    trace(QStringLiteral("get_cabinet_root failed (%1)").arg(page_prompter::current_error_type()));
    // A throwing callback is treated like an empty setting.
    setting.clear();
  }
  root_ = resolve_cabinet_root(setting);
  // selected_client_name_ is left out on purpose of this reset: when the root becomes readable
  // again, the next reload can select the same client.
  const auto forget = [this] {
    clients_.clear();
    browse_path_.reset();
  };
  if (!root_) {
    forget();
    show_empty_state(QStringLiteral("Aucun dossier principal du cabinet n’est configuré."), true);
    open_root_button_->setEnabled(false);
    return;
  }
  if (!is_existing_folder(*root_)) {
    forget();
    show_empty_state(
        QStringLiteral("Le dossier principal du cabinet est introuvable. Vérifiez son emplacement dans Paramètres."),
        true);
    open_root_button_->setEnabled(false);
    return;
  }
  // The folder exists but its content cannot be listed. Its button stays enabled, since root_ is
  // still a folder that can be handed to the opener.
  if (listing_refusal(*root_)) {
    forget();
    show_empty_state(QStringLiteral("Impossible de lire le dossier principal du cabinet (permission refusée)."), true);
    open_root_button_->setEnabled(true);
    return;
  }
  // Copies are needed because selecting a row runs on_current_client_changed, which overwrites
  // both members before restore_selection has used the old folder.
  const QString remembered_name = selected_client_name_;
  const std::optional<QString> remembered_browse = browse_path_;
  clients_ = list_client_folders(*root_);
  open_root_button_->setEnabled(true);
  if (clients_.isEmpty()) {
    // The root itself is fine here, so the settings button is not offered.
    show_empty_state(QStringLiteral("Aucun dossier client n’a été trouvé."), false);
    browse_path_.reset();
    rebuild_client_list();
    return;
  }
  stack_->setCurrentWidget(content_);
  settings_button_->hide();
  rebuild_client_list();
  // The first client is taken when the remembered one is gone, hidden by the filter or was never
  // set. With an empty list nothing is selected.
  if (!restore_selection(remembered_name, remembered_browse) && client_list_->count() > 0)
    client_list_->setCurrentRow(0);
}

// Clears both halves of the content as well as showing the message, so no rows from an earlier
// root remain behind it.
void ClientFoldersPage::show_empty_state(const QString& message, bool with_settings_button) {
  stack_->setCurrentWidget(empty_state_);
  empty_message_->setText(message);
  settings_button_->setVisible(with_settings_button);
  {
    // Without the blocker, clearing the list would report row -1 and on_current_client_changed
    // would forget the selected client, which a later reload needs. The table and labels are
    // therefore reset by hand below.
    const QSignalBlocker blocker(client_list_);
    client_list_->clear();
  }
  table_->setRowCount(0);
  count_label_->setText(QStringLiteral("0 client"));
  location_label_->setText(QStringLiteral("—"));
  up_button_->setEnabled(false);
}

// Fills the list from clients_ without reading the disk. It leaves no row selected and emits no
// row change, so each caller selects a row afterwards. The filter matches any part of the client's
// name, ignoring case and outer spaces: " dup " finds "Dupont".
void ClientFoldersPage::rebuild_client_list() {
  const QString filter = unicode_case_folding::fold_case(filter_->text().trimmed());
  {
    // Keeps the clearing from reaching on_current_client_changed, which would wipe the selected
    // name and the browsed folder.
    const QSignalBlocker blocker(client_list_);
    client_list_->clear();
    for (const ClientFolderEntry& client : clients_) {
      if (!filter.isEmpty() && !unicode_case_folding::fold_case(client.name).contains(filter)) continue;
      // Constructing the item with the list as parent appends it and gives the list ownership.
      auto* item = new QListWidgetItem(client.name, client_list_);
      item->setData(PATH_ROLE, client.path);
      item->setToolTip(QStringLiteral("%1 sous-dossier(s) · %2 fichier(s) · modifié %3")
                           .arg(client.subdir_count)
                           .arg(client.file_count)
                           .arg(format_mtime(client.mtime)));
    }
  }
  const int listed = client_list_->count();
  QString count = listed == 1 ? QStringLiteral("1 client") : QStringLiteral("%1 clients").arg(listed);
  if (!filter.isEmpty()) count += QStringLiteral(" (filtrés)");
  count_label_->setText(count);
  // The filter hides every client, so the right side is emptied too. The selected name is kept,
  // and widening the filter can bring that client back.
  if (listed == 0 && !clients_.isEmpty()) {
    table_->setRowCount(0);
    location_label_->setText(QStringLiteral("Aucun résultat pour cette recherche."));
    up_button_->setEnabled(false);
    browse_path_.reset();
  }
}

// Keeps the selected client while it matches, otherwise takes the first match. Either way the row
// change shows the client's top folder, not the sub-folder browsed before. Taking the first match
// also replaces the remembered name, so clearing the filter does not return to the earlier client.
void ClientFoldersPage::on_filter_changed() {
  // Without clients the empty state is on show and must stay as it is.
  if (!root_ || clients_.isEmpty()) return;
  const QString remembered = selected_client_name_;
  rebuild_client_list();
  const int row = row_of_client(remembered);
  if (row >= 0)
    client_list_->setCurrentRow(row);
  else if (client_list_->count() > 0)
    client_list_->setCurrentRow(0);
}

// Compares the last component of the stored path, the same value on_current_client_changed keeps
// as the selected name. Gives -1 for an empty name or a client that is not listed.
int ClientFoldersPage::row_of_client(const QString& name) const {
  if (name.isEmpty()) return -1;
  for (int row = 0; row < client_list_->count(); ++row)
    if (last_component(client_list_->item(row)->data(PATH_ROLE).toString()) == name) return row;
  return -1;
}

// Returns whether the client was found, not whether the sub-folder was restored. If the old folder
// has gone or lies outside the client, the client's own folder, shown by the row change, stays on
// display.
bool ClientFoldersPage::restore_selection(const QString& client_name, const std::optional<QString>& browse_path) {
  const int row = row_of_client(client_name);
  if (row < 0) return false;
  // Runs on_current_client_changed at once, which sets selected_client_name_; client_folder below
  // depends on it.
  client_list_->setCurrentRow(row);
  const auto client = client_folder();
  const QString target = browse_path.value_or(client.value_or(QString()));
  // The old folder must still exist and lie inside both the root, which may have changed since,
  // and this client's folder.
  if (root_ && client && is_path_inside_root(target, *root_) && is_existing_folder(target) &&
      is_path_inside_root(target, *client)) {
    browse_path_ = target;
    show_entries();
  }
  return true;
}

// The path as reached under the root, with a link left unresolved; none without a root or a
// selected client.
std::optional<QString> ClientFoldersPage::client_folder() const {
  if (!root_ || selected_client_name_.isEmpty()) return std::nullopt;
  return join_path(*root_, selected_client_name_);
}

// Makes the chosen client's folder the browsed one. Row -1 means no selection and clears the right
// side. A refused path leaves the previous name and folder unchanged.
void ClientFoldersPage::on_current_client_changed(int row) {
  QListWidgetItem* item = row >= 0 ? client_list_->item(row) : nullptr;
  if (item == nullptr) {
    selected_client_name_.clear();
    browse_path_.reset();
    table_->setRowCount(0);
    location_label_->setText(QStringLiteral("—"));
    up_button_->setEnabled(false);
    return;
  }
  if (!root_) return;
  const QString path = item->data(PATH_ROLE).toString();
  if (!is_path_inside_root(path, *root_)) {
    trace(QStringLiteral("client selection refused outside root"));
    warn(ACCESS_REFUSED, QStringLiteral("Ce dossier se trouve en dehors du dossier principal autorisé."));
    return;
  }
  selected_client_name_ = last_component(path);
  browse_path_ = path;
  show_entries();
}

// Redraws the table, location and up button from browse_path_, so callers set that member first.
// The table is emptied before any check, and an early return leaves no old rows.
void ClientFoldersPage::show_entries() {
  table_->setRowCount(0);
  if (!root_ || !browse_path_) {
    location_label_->setText(QStringLiteral("—"));
    up_button_->setEnabled(false);
    return;
  }
  if (!is_path_inside_root(*browse_path_, *root_)) {
    trace(QStringLiteral("browse path clamped to root"));
    // Falls back to the root before the label and the up button are worked out, so both describe
    // the folder really shown.
    browse_path_ = *root_;
  }
  location_label_->setText(relative_display(*browse_path_, *root_));
  up_button_->setEnabled(can_go_up());
  // The folder may have been removed since it was chosen; the page then shows an empty table and
  // says so.
  if (!is_existing_folder(*browse_path_)) {
    inform(FOLDER_MISSING, FOLDER_MISSING_TEXT);
    location_label_->setText(FOLDER_MISSING);
    return;
  }
  const QList<BrowseEntry> entries = list_directory_entries(*browse_path_, *root_);
  table_->setRowCount(static_cast<int>(entries.size()));
  for (int row = 0; row < entries.size(); ++row) {
    const BrowseEntry& entry = entries[row];
    // The table takes ownership of the items through setItem.
    auto* name = new QTableWidgetItem(entry.name);
    name->setData(PATH_ROLE, entry.path);
    name->setData(FOLDER_ROLE, entry.accessible && entry.is_dir);
    name->setData(ACCESSIBLE_ROLE, entry.accessible);
    name->setData(REASON_ROLE, entry.reason);
    auto* type = new QTableWidgetItem(entry_type_label(entry));
    if (!entry.accessible) {
      name->setForeground(QColor(QLatin1String(INACCESSIBLE_COLOR)));
      type->setForeground(QColor(QLatin1String(INACCESSIBLE_COLOR)));
    }
    table_->setItem(row, 0, name);
    table_->setItem(row, 1, type);
    // The dash depends on is_dir, so a folder that cannot be entered has no size either.
    table_->setItem(row, 2,
                    new QTableWidgetItem(entry.is_dir ? QStringLiteral("—") : format_size(entry.size_bytes)));
    table_->setItem(row, 3, new QTableWidgetItem(format_mtime(entry.mtime)));
  }
}

// True only strictly below the client's folder. Both paths are resolved first, so links and
// different spellings compare equal. With client /R/Dupont, browsing /R/Dupont gives false and
// /R/Dupont/Contrats gives true; a path that does not resolve gives false.
bool ClientFoldersPage::can_go_up() const {
  const auto client = client_folder();
  if (!client || !browse_path_) return false;
  const auto resolved_browse = resolve_path(*browse_path_);
  const auto resolved_client = resolve_path(*client);
  return resolved_browse && resolved_client && *resolved_browse != *resolved_client &&
         resolved_inside(*resolved_browse, *resolved_client, NATIVE_PATH_STYLE);
}

void ClientFoldersPage::go_up() {
  if (!root_ || !can_go_up()) return;
  // The parent is that of the resolved folder. If /R/Dupont/lien leads to /R/Dupont/A/B, going up
  // shows /R/Dupont/A, not the folder holding the link.
  const QString parent = parent_folder(*resolve_path(*browse_path_));
  if (!is_path_inside_root(parent, *root_)) return;
  const QString client = *client_folder();
  // Going up stops at the client's folder, so this button does not lead to the list of other
  // clients.
  browse_path_ = is_path_inside_root(parent, client) ? parent : client;
  show_entries();
}

// Handles a row in order: inaccessible entries are explained, paths outside the root refused,
// folders entered, and the rest passed to open_file_path. The roles date from the last listing, so
// place and existence are checked again at the click.
void ClientFoldersPage::on_entry_double_clicked(int row) {
  QTableWidgetItem* item = table_->item(row, 0);
  if (!root_ || item == nullptr) return;
  const QString path = item->data(PATH_ROLE).toString();
  if (path.isEmpty()) return;
  if (!item->data(ACCESSIBLE_ROLE).toBool()) {
    const QString reason = item->data(REASON_ROLE).toString();
    QString text = QStringLiteral("Cet élément n’est pas accessible.");
    if (reason == QLatin1String("external"))
      text = QStringLiteral("Ce lien pointe en dehors du dossier principal et ne peut pas être ouvert.");
    else if (reason == QLatin1String("broken"))
      text = QStringLiteral("Ce lien symbolique est brisé ou inaccessible.");
    else if (reason == QLatin1String("permission"))
      text = QStringLiteral("Permission refusée pour cet élément.");
    warn(QStringLiteral("Élément non accessible"), text);
    return;
  }
  if (!is_path_inside_root(path, *root_)) {
    warn(ACCESS_REFUSED, TARGET_OUTSIDE);
    return;
  }
  if (item->data(FOLDER_ROLE).toBool()) {
    if (!is_existing_folder(path)) {
      inform(FOLDER_MISSING, FOLDER_MISSING_TEXT);
      // The listing is out of date; the reload is queued and drops the missing entry.
      refresh();
      return;
    }
    browse_path_ = path;
    show_entries();
    return;
  }
  open_file_path(path);
}

// Needs root_ to be set, as its caller has checked. The place, the kind and the danger test must
// all pass, in that order, before the opener is called.
void ClientFoldersPage::open_file_path(const QString& path) {
  if (!is_path_inside_root(path, *root_)) {
    warn(ACCESS_REFUSED, QStringLiteral("Ce fichier se trouve en dehors du dossier principal autorisé."));
    return;
  }
  // Links are followed, so a link to a file passes, while a folder or a dangling link does not.
  if (examine_node(path, true).kind != NodeKind::file) {
    inform(QStringLiteral("Fichier introuvable"), QStringLiteral("Ce fichier n’existe plus ou n’est plus accessible."));
    // Lists the folder again so that the vanished file leaves the table.
    show_entries();
    return;
  }
  // The name shown and, for a link, the name of the file it leads to are tested; a danger test
  // that is missing or fails blocks the opening like a dangerous type.
  QStringList names{last_component(path)};
  // A name equal to the one shown is not added twice. A link "lettre.pdf" leading to "outil.exe"
  // gives both names to test.
  if (const auto target = resolve_path(path); target && last_component(*target) != names.first())
    names << last_component(*target);
  // Starts at true, so an exception in the test leaves the file blocked. The assignment replaces
  // it only once every name needed has been answered; one dangerous name is enough.
  bool dangerous = true;
  try {
    dangerous = !callbacks_.is_dangerous ||
                std::any_of(names.begin(), names.end(), [this](const QString& name) { return callbacks_.is_dangerous(name); });
  } catch (...) {
    trace(QStringLiteral("is_dangerous failed (%1)").arg(page_prompter::current_error_type()));
  }
  if (dangerous) {
    warn(QStringLiteral("Ouverture bloquée"), QStringLiteral("Ce type de fichier n’est pas ouvert automatiquement par sécurité."));
    return;
  }
  call_opener(callbacks_.open_file, path, QStringLiteral("open_file result=ok"), QStringLiteral("open_file failed"),
              QStringLiteral("Le fichier n’a pas pu être ouvert avec l’application système."));
}

void ClientFoldersPage::open_root_folder() {
  // The root may have disappeared since the last reload, hence a fresh check at the click.
  if (!root_ || !is_existing_folder(*root_)) {
    inform(QStringLiteral("Dossier principal"), QStringLiteral("Aucun dossier principal valide n’est disponible."));
    return;
  }
  call_opener(callbacks_.open_folder, *root_, QStringLiteral("open_root_folder"), QStringLiteral("open_root failed"),
              QStringLiteral("Le dossier principal n’a pas pu être ouvert."));
}

// Picks a folder to show outside the page: the selected folder itself, the folder containing a
// selected file, or else the browsed folder, then the root. An inaccessible or vanished selection
// falls through to the last two.
void ClientFoldersPage::open_in_file_manager() {
  if (!root_) return;
  std::optional<QString> target;
  // currentRow is -1 when no row is current; the item is then null and the block is skipped.
  if (QTableWidgetItem* item = table_->currentRow() >= 0 ? table_->item(table_->currentRow(), 0) : nullptr) {
    const QString path = item->data(PATH_ROLE).toString();
    if (!path.isEmpty() && item->data(ACCESSIBLE_ROLE).toBool() && is_path_inside_root(path, *root_)) {
      if (item->data(FOLDER_ROLE).toBool() && is_existing_folder(path))
        target = path;
      else if (!examine_node(path, true).error_type)
        target = parent_folder(QDir::cleanPath(path));
    }
  }
  // Reached with no usable row. browse_path_ can be unset, for instance when the filter hides all
  // clients.
  if (!target) target = browse_path_.value_or(*root_);
  if (!is_path_inside_root(*target, *root_)) {
    warn(ACCESS_REFUSED, TARGET_OUTSIDE);
    return;
  }
  const NodeStatus status = examine_node(*target, true);
  if (status.error_type) {
    inform(FOLDER_MISSING, FOLDER_MISSING_TEXT);
    return;
  }
  // cleanPath removes "." , ".." and doubled slashes first, because parent_folder merely drops the
  // last component.
  const QString folder = status.kind == NodeKind::folder ? *target : parent_folder(QDir::cleanPath(*target));
  if (!is_path_inside_root(folder, *root_)) return;
  call_opener(callbacks_.open_folder, folder, QStringLiteral("open_in_finder result=ok"),
              QStringLiteral("open_in_finder failed"),
              QStringLiteral("Le dossier n’a pas pu être ouvert dans le gestionnaire de fichiers."));
}

void ClientFoldersPage::open_settings_clicked() {
  trace(QStringLiteral("open_settings"));
  // A failing callback is traced without a message; the exception must not travel from this slot
  // into Qt's event loop.
  try {
    if (callbacks_.open_settings) callbacks_.open_settings();
  } catch (...) {
    trace(QStringLiteral("open_settings failed (%1)").arg(page_prompter::current_error_type()));
  }
}

// Opens the folder named by a path relative to the root, or the folder holding it if it names a
// file. Returns false if the path is empty, leaves the root, does not exist, or belongs to a
// client not listed under the current filter. Those refusals come before the selection is touched.
bool ClientFoldersPage::navigate_to_relative_path(const QString& relative_path) {
  // The reload queued by a show event may not have run yet, so the clients are loaded here
  // directly.
  if (!reloaded_) run_reload();
  if (!root_) return false;
  // Separators are unified and outer ones removed: "\Dupont\Contrats\" becomes "Dupont/Contrats",
  // whose first section is then the client.
  QString text = relative_path.trimmed();
  text.replace(QLatin1Char('\\'), QLatin1Char('/'));
  while (text.startsWith(QLatin1Char('/'))) text.remove(0, 1);
  while (text.endsWith(QLatin1Char('/'))) text.chop(1);
  if (text.isEmpty()) return false;
  const auto target = resolve_path(join_path(*root_, text));
  if (!target || !is_path_inside_root(*target, *root_)) return false;
  const NodeStatus status = examine_node(*target, true);
  if (status.error_type) return false;
  const QString client_name = text.section(QLatin1Char('/'), 0, 0);
  const QString folder = status.kind == NodeKind::folder ? *target : parent_folder(*target);
  // The folder must also lie inside the named client. "Dupont/../Martin" resolves within the root
  // but not within Dupont, so it is refused; a file directly under the root fails the same way.
  if (!is_path_inside_root(folder, *root_) || !is_path_inside_root(folder, join_path(*root_, client_name))) return false;
  const QString filter = unicode_case_folding::fold_case(filter_->text().trimmed());
  // The name must match exactly, case included. The filter is respected rather than cleared: a
  // client it hides cannot be navigated to.
  const bool listed = std::any_of(clients_.begin(), clients_.end(), [&](const ClientFolderEntry& client) {
    return client.name == client_name &&
           (filter.isEmpty() || unicode_case_folding::fold_case(client.name).contains(filter));
  });
  if (!listed) return false;
  rebuild_client_list();
  const int row = row_of_client(client_name);
  if (row < 0) return false;
  stack_->setCurrentWidget(content_);
  {
    // With the signal let through, on_current_client_changed would first list the client's top
    // folder. Blocking it means the selected name has to be set by hand below, and the table is
    // filled once.
    const QSignalBlocker blocker(client_list_);
    client_list_->setCurrentRow(row);
  }
  selected_client_name_ = client_name;
  browse_path_ = folder;
  show_entries();
  return true;
}

// Runs an opener so that a failure of any kind ends in a trace and a warning instead of an
// exception. The success trace is written after the opener returns.
void ClientFoldersPage::call_opener(const std::function<void(const QString&)>& opener, const QString& path,
                                    const QString& done_trace, const QString& failure_trace,
                                    const QString& failure_text) {
  try {
    // A missing opener is thrown as an error to share the failure path of one that throws.
    if (!opener) throw std::runtime_error("no opener");
    opener(path);
    trace(done_trace);
  } catch (...) {
    trace(QStringLiteral("%1 (%2)").arg(failure_trace, page_prompter::current_error_type()));
    warn(CANNOT_OPEN, failure_text);
  }
}

// Used for things that are missing; refusals and failures go through warn. Both show their message
// through the prompter given to the constructor.
void ClientFoldersPage::inform(const QString& title, const QString& text) {
  page_prompter::show_information(prompter_, this, title, text);
}

void ClientFoldersPage::warn(const QString& title, const QString& text) {
  page_prompter::show_warning(prompter_, this, title, text);
}

}  // namespace client_folders_page

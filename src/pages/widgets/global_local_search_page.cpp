// The local search page over the tracked pieces and the firm's folder names.

#include "pages/widgets/global_local_search_page.h"

#include "foundation/widgets/toolbox_ux_styles.h"
#include "pages/rules/client_folders_internal.h"
#include "pages/rules/client_folders_rules.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <chrono>
#include <exception>
#include <stdexcept>

namespace global_local_search_page {

namespace {

namespace task = zorva_qt_managed_task;
using client_folders_page::NodeKind;

constexpr int RECORD_ID_ROLE = Qt::UserRole;
constexpr char SCAN_TASK[] = "local_search_cabinet";

const QString HINT_TEXT = QStringLiteral("Saisissez un nom de fichier, un expéditeur, un client ou un dossier.");
const QString CANNOT_OPEN = QStringLiteral("Ouverture impossible");

bool is_cabinet_record(const SearchRecord& record) {
  return record.source_type == QLatin1String("cabinet_file") || record.source_type == QLatin1String("client_folder") ||
         record.source_type == QLatin1String("cabinet_subfolder");
}

bool is_folder_record(const SearchRecord& record) {
  return record.source_type == QLatin1String("client_folder") ||
         record.source_type == QLatin1String("cabinet_subfolder");
}

NodeKind kind_of(const QString& path) { return client_folders_page::examine_node(path, true).kind; }

QString parent_of(const QString& resolved) {
  const auto [prefix, parts] = client_folders_page::split_absolute(resolved);
  return parts.size() <= 1 ? prefix : prefix + parts.mid(0, parts.size() - 1).join(QLatin1Char('/'));
}

QString failure_message() {
  try {
    throw;
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  } catch (...) {
    return QStringLiteral("Erreur inconnue.");
  }
}

QString style_from(const std::function<QString()>& callable) {
  if (!callable) return {};
  try {
    return callable();
  } catch (...) {
    return {};
  }
}

template <typename Result>
Result guarded(const std::function<Result()>& call) {
  if (!call) return {};
  try {
    return call();
  } catch (...) {
    return {};
  }
}

}  // namespace

CabinetScanWorker::CabinetScanWorker(QString root_setting, int generation, std::shared_ptr<const std::atomic<bool>> stop)
    : root_setting_(std::move(root_setting)), generation_(generation), stop_(std::move(stop)) {}

void CabinetScanWorker::run() {
  CabinetScan scan;
  try {
    scan = scan_cabinet_names_readonly(root_setting_, MAX_SCAN_DEPTH, stop_.get());
  } catch (...) {
    scan = {.incomplete = true};  // memory exhausted: nothing usable, and said so
  }
  Q_EMIT finished(scan.records, scan.incomplete, generation_);
}

GlobalLocalSearchPage::GlobalLocalSearchPage(GlobalLocalSearchPageCallbacks callbacks, QWidget* parent,
                                             page_prompter::Prompter prompter)
    : QWidget(parent), callbacks_(std::move(callbacks)), prompter_(std::move(prompter)) {
  qRegisterMetaType<QList<SearchRecord>>();
  setObjectName(QStringLiteral("globalLocalSearchPage"));
  debounce_.setSingleShot(true);
  debounce_.setInterval(SEARCH_DEBOUNCE_MS);
  connect(&debounce_, &QTimer::timeout, this, [this] { run_search(); });
  build_widgets();
}

GlobalLocalSearchPage::~GlobalLocalSearchPage() {
  for (auto& [generation, walk] : walks_) {
    walk.stop->store(true);
    task::close_owner_task(this, *walk.slots, std::chrono::milliseconds(0));
  }
  walks_.clear();
}

QComboBox* GlobalLocalSearchPage::add_filter(const QString& label, const QList<QPair<QString, QVariant>>& items) {
  auto* combo = new QComboBox(this);
  for (const auto& [text, value] : items) combo->addItem(text, value);
  combo->setStyleSheet(toolbox_ux_styles::zorva_combo_qss());
  combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  combo->setAccessibleName(label);
  connect(combo, &QComboBox::currentIndexChanged, this, [this] { run_search(); });
  return combo;
}

void GlobalLocalSearchPage::build_widgets() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setSpacing(10);

  auto* title = new QLabel(QStringLiteral("Recherche"), this);
  title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 600;"));
  auto* subtitle = new QLabel(
      QStringLiteral("Retrouvez une pièce, un expéditeur, un client ou un dossier dans les données locales de Zorva."), this);
  subtitle->setWordWrap(true);
  subtitle->setStyleSheet(QStringLiteral("color: #666;"));
  layout->addWidget(title);
  layout->addWidget(subtitle);

  search_field_ = new QLineEdit(this);
  search_field_->setObjectName(QStringLiteral("localSearchField"));
  search_field_->setPlaceholderText(QStringLiteral("Rechercher un fichier, un expéditeur, un client ou un dossier…"));
  connect(search_field_, &QLineEdit::textChanged, this, [this] { debounce_.start(); });
  connect(search_field_, &QLineEdit::returnPressed, this, [this] {
    debounce_.stop();
    run_search();
  });
  layout->addWidget(search_field_);

  const QString all = QStringLiteral("all");
  status_combo_ = add_filter(QStringLiteral("Statut"), {{QStringLiteral("Tous"), all},
                                                        {QStringLiteral("À ranger"), QStringLiteral("pending")},
                                                        {QStringLiteral("Déjà rangé"), QStringLiteral("ranged")},
                                                        {QStringLiteral("Ignoré"), QStringLiteral("ignored")},
                                                        {QStringLiteral("Dossier client"), QStringLiteral("client_folder")},
                                                        {QStringLiteral("Fichier du cabinet"), QStringLiteral("cabinet_file")}});
  account_combo_ = add_filter(QStringLiteral("Compte"), {{QStringLiteral("Tous les comptes"), all}});
  period_combo_ = add_filter(QStringLiteral("Période"), {{QStringLiteral("Toutes les dates"), QVariant()},
                                                         {QStringLiteral("30 jours"), 30},
                                                         {QStringLiteral("90 jours"), 90},
                                                         {QStringLiteral("1 an"), 365}});
  type_combo_ = add_filter(QStringLiteral("Type"), {{QStringLiteral("Tous"), all},
                                                    {QStringLiteral("PDF"), QStringLiteral("pdf")},
                                                    {QStringLiteral("Documents"), QStringLiteral("documents")},
                                                    {QStringLiteral("Tableurs"), QStringLiteral("spreadsheets")},
                                                    {QStringLiteral("Images"), QStringLiteral("images")},
                                                    {QStringLiteral("Autres"), QStringLiteral("other")}});
  status_combo_->setObjectName(QStringLiteral("localSearchStatus"));
  account_combo_->setObjectName(QStringLiteral("localSearchAccount"));
  period_combo_->setObjectName(QStringLiteral("localSearchPeriod"));
  type_combo_->setObjectName(QStringLiteral("localSearchType"));
  auto* filters = new QHBoxLayout();
  for (const auto& [label, combo] : {std::pair(QStringLiteral("Statut"), status_combo_),
                                     std::pair(QStringLiteral("Compte"), account_combo_),
                                     std::pair(QStringLiteral("Période"), period_combo_),
                                     std::pair(QStringLiteral("Type"), type_combo_)}) {
    filters->addWidget(new QLabel(label, this));
    filters->addWidget(combo, 1);
  }
  layout->addLayout(filters);

  const QString primary = style_from(callbacks_.primary_btn_style);
  const QString secondary = style_from(callbacks_.secondary_btn_style);
  auto* actions = new QHBoxLayout();
  clear_button_ = new QPushButton(QStringLiteral("Effacer"), this);
  clear_button_->setObjectName(QStringLiteral("localSearchClear"));
  clear_button_->setStyleSheet(secondary);
  refresh_button_ = new QPushButton(QStringLiteral("Actualiser l'index local"), this);
  refresh_button_->setObjectName(QStringLiteral("localSearchRefresh"));
  refresh_button_->setStyleSheet(primary);
  results_label_ = new QLabel(this);
  results_label_->setObjectName(QStringLiteral("localSearchResults"));
  actions->addWidget(clear_button_);
  actions->addWidget(refresh_button_);
  actions->addStretch(1);
  actions->addWidget(results_label_);
  layout->addLayout(actions);
  connect(clear_button_, &QPushButton::clicked, this, [this] { clear_search(); });
  connect(refresh_button_, &QPushButton::clicked, this, [this] { refresh_index(); });

  index_label_ = new QLabel(this);
  index_label_->setObjectName(QStringLiteral("localSearchIndex"));
  index_label_->setStyleSheet(QStringLiteral("color: #888; font-size: 11px;"));
  layout->addWidget(index_label_);

  empty_label_ = new QLabel(HINT_TEXT, this);
  empty_label_->setObjectName(QStringLiteral("localSearchEmpty"));
  empty_label_->setWordWrap(true);
  empty_label_->setAlignment(Qt::AlignCenter);
  layout->addWidget(empty_label_);

  auto* buttons = new QHBoxLayout();
  open_button_ = new QPushButton(QStringLiteral("Ouvrir"), this);
  open_button_->setObjectName(QStringLiteral("localSearchOpen"));
  open_button_->setStyleSheet(primary);
  open_button_->setEnabled(false);
  open_folder_button_ = new QPushButton(QStringLiteral("Ouvrir le dossier"), this);
  open_folder_button_->setObjectName(QStringLiteral("localSearchOpenFolder"));
  open_folder_button_->setStyleSheet(secondary);
  open_folder_button_->setEnabled(false);
  buttons->addWidget(open_button_);
  buttons->addWidget(open_folder_button_);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  connect(open_button_, &QPushButton::clicked, this, [this] {
    if (const auto record = selected_record()) open_record(*record);
  });
  connect(open_folder_button_, &QPushButton::clicked, this, [this] {
    if (const auto record = selected_record()) open_record_folder(*record);
  });

  table_ = new QTableWidget(0, 6, this);
  table_->setObjectName(QStringLiteral("localSearchTable"));
  table_->setHorizontalHeaderLabels({QStringLiteral("Nom"), QStringLiteral("Statut"), QStringLiteral("Expéditeur ou client"),
                                     QStringLiteral("Date"), QStringLiteral("Compte"), QStringLiteral("Client / dossier")});
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table_->verticalHeader()->hide();
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->hide();
  layout->addWidget(table_, 1);
  // While the table is hidden the spare height gathers under the controls, not between them.
  layout->addStretch(0);
  connect(table_, &QTableWidget::itemSelectionChanged, this, [this] { update_buttons(); });
  connect(table_, &QTableWidget::currentCellChanged, this, [this] { update_buttons(); });
  connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
    table_->selectRow(row);
    if (const auto record = selected_record()) open_record(*record);
  });
}

QString GlobalLocalSearchPage::root_text() const { return guarded(callbacks_.get_cabinet_root).trimmed(); }

QList<QPair<QString, QString>> GlobalLocalSearchPage::reload_account_filter() {
  const QVariant chosen = account_combo_->currentData();
  const QSignalBlocker blocker(account_combo_);
  account_combo_->clear();
  account_combo_->addItem(QStringLiteral("Tous les comptes"), QStringLiteral("all"));
  const QList<QPair<QString, QString>> accounts = guarded(callbacks_.list_account_scopes);
  for (const auto& [scope, label] : accounts) account_combo_->addItem(label, scope);
  const int index = account_combo_->findData(chosen);
  account_combo_->setCurrentIndex(index >= 0 ? index : 0);
  return accounts;
}

void GlobalLocalSearchPage::on_page_shown() {
  const QList<QPair<QString, QString>> accounts = reload_account_filter();
  const QString root = root_text();
  if (!root.isEmpty() && root != indexed_root_) indexed_root_.clear();
  // The same documents, root and account labels give the same records: the state part stays.
  const std::optional<StateBasis> basis = current_state_basis(accounts);
  if (!basis || basis != state_basis_) rebuild_state_part();
  run_search();
  if (!root.isEmpty())
    start_walk(root);
  else
    index_label_->setText(
        QStringLiteral("Aucun dossier principal n'est configuré : les dossiers clients ne sont pas indexés."));
}

std::optional<GlobalLocalSearchPage::StateBasis> GlobalLocalSearchPage::current_state_basis(
    const QList<QPair<QString, QString>>& accounts) const {
  if (!callbacks_.state_change_counts) return std::nullopt;
  try {
    return StateBasis{callbacks_.state_change_counts(), root_text(), accounts};
  } catch (...) {
    return std::nullopt;
  }
}

QList<SearchRecord> GlobalLocalSearchPage::state_records() {
  const auto scopes = guarded(callbacks_.list_account_scopes);
  const std::optional<StateBasis> before = current_state_basis(scopes);
  QList<SearchRecord> records =
      build_zorva_metadata_catalog(guarded(callbacks_.load_pending_items), guarded(callbacks_.load_ranged_items),
                                   guarded(callbacks_.load_ignored_items), scopes, root_text());
  // The records answer to the counts only when nothing moved while the loaders ran (a first
  // load from disk moves them too: the next showing then builds again).
  const std::optional<StateBasis> after = current_state_basis(scopes);
  state_basis_ = before == after ? after : std::nullopt;
  return records;
}

void GlobalLocalSearchPage::rebuild_state_part() {
  const QList<SearchRecord> records = state_records();
  catalogue_ = cabinet_records_.isEmpty() ? records : deduplicate_search_results(records + cabinet_records_);
  catalogue_texts_ = SearchTextIndex(catalogue_);
  log_local_search(QStringLiteral("index_zorva_ready"), {{QStringLiteral("records"), records.size()}});
}

void GlobalLocalSearchPage::start_walk(const QString& root) {
  if (root == indexed_root_ && !walk_pending_) return;
  cancel_scan();
  const int generation = ++generation_;
  walk_pending_ = true;
  index_label_->setText(QStringLiteral("Indexation des dossiers clients…"));
  log_local_search(QStringLiteral("index_started"), {{QStringLiteral("generation"), generation}});

  HeldWalk& walk = walks_[generation];
  walk.slots = std::make_unique<task::ManagedTaskSlots>();
  walk.stop = std::make_shared<std::atomic<bool>>(false);
  QThread* thread = task::make_managed_qthread(this);
  auto* worker = new CabinetScanWorker(root, generation, walk.stop);
  worker->moveToThread(thread);
  task::ManagedQtTaskCleanup* cleanup = task::attach_managed_thread_cleanup(
      QString::fromLatin1(SCAN_TASK), this, *walk.slots, thread, worker,
      {.extra_clear = [this, generation] { walks_.erase(generation); }});
  connect(thread, &QThread::started, worker, &CabinetScanWorker::run);
  connect(worker, &CabinetScanWorker::finished, this, &GlobalLocalSearchPage::on_walk_finished, Qt::QueuedConnection);
  connect(worker, &CabinetScanWorker::finished, cleanup, &task::ManagedQtTaskCleanup::worker_done);
  task::log_qt_task(QString::fromLatin1(SCAN_TASK), QStringLiteral("started"));
  thread->start();
}

void GlobalLocalSearchPage::on_walk_finished(const QList<SearchRecord>& records, bool incomplete, int generation) {
  if (generation != generation_) {
    log_local_search(QStringLiteral("index_cancelled"), {{QStringLiteral("generation"), generation}});
    return;
  }
  walk_pending_ = false;
  cabinet_records_ = records;
  const QList<SearchRecord> state = state_records();
  catalogue_ = deduplicate_search_results(state + cabinet_records_);
  catalogue_texts_ = SearchTextIndex(catalogue_);
  indexed_root_ = root_text();
  incomplete_ = incomplete;
  log_local_search(QStringLiteral("index_finished"), {{QStringLiteral("records"), catalogue_.size()}});
  index_label_->setText(incomplete ? QStringLiteral("Index local incomplet : certains dossiers sont inaccessibles.")
                                   : QStringLiteral("Index local prêt."));
  run_search();
}

void GlobalLocalSearchPage::cancel_scan() {
  ++generation_;
  for (const auto& [generation, walk] : walks_) task::safe_request_thread_quit(walk.slots->thread);
}

void GlobalLocalSearchPage::on_cabinet_root_changed() {
  indexed_root_.clear();
  cancel_scan();
}

void GlobalLocalSearchPage::refresh_index() {
  indexed_root_.clear();
  cancel_scan();
  rebuild_state_part();
  const QString root = root_text();
  if (!root.isEmpty()) start_walk(root);
  run_search();
}

void GlobalLocalSearchPage::clear_search() {
  debounce_.stop();
  {
    const QSignalBlocker field(search_field_);
    search_field_->clear();
  }
  for (QComboBox* combo : {status_combo_, account_combo_, period_combo_, type_combo_}) {
    const QSignalBlocker blocker(combo);
    combo->setCurrentIndex(0);
  }
  run_search();
}

void GlobalLocalSearchPage::run_search() {
  SearchQuery query{.text = search_field_->text(),
                    .filters = {.status = status_combo_->currentData().toString(),
                                .account = account_combo_->currentData().toString(),
                                .file_type = type_combo_->currentData().toString()}};
  if (const QVariant days = period_combo_->currentData(); days.isValid()) query.filters.period_days = days.toInt();
  if (query.filters.account.isEmpty()) query.filters.account = QStringLiteral("all");
  const SearchResult result = search_catalog(catalogue_, catalogue_texts_, query);
  log_local_search(QStringLiteral("results"), {{QStringLiteral("count"), result.total}});
  const bool blank = query.text.trimmed().isEmpty() && query.filters.status == QLatin1String("all") &&
                     query.filters.account == QLatin1String("all");
  if (blank || result.total == 0) {
    empty_label_->setText(blank ? HINT_TEXT : QStringLiteral("Aucun résultat local ne correspond à votre recherche."));
    empty_label_->show();
    table_->hide();
    table_->setRowCount(0);
    displayed_.clear();
    results_label_->setText(blank ? QStringLiteral("%1 élément(s) indexé(s)").arg(catalogue_.size())
                                  : QStringLiteral("0 résultat"));
  } else {
    show_results(result);
  }
  update_buttons();
}

void GlobalLocalSearchPage::show_results(const SearchResult& result) {
  empty_label_->hide();
  displayed_ = result.records;
  const QSignalBlocker blocker(table_);
  table_->setRowCount(0);
  table_->setRowCount(static_cast<int>(displayed_.size()));
  for (int row = 0; row < displayed_.size(); ++row) {
    const SearchRecord& record = displayed_[row];
    const auto date = parse_record_datetime(record.date_iso);
    const QString place = !record.client.isEmpty()      ? record.client
                          : !record.subfolder.isEmpty() ? record.subfolder
                                                        : QStringLiteral("—");
    const QStringList cells = {record.name,
                               record.status_label,
                               record.sender_or_client.isEmpty() ? QStringLiteral("—") : record.sender_or_client,
                               date ? date->toString(QStringLiteral("dd/MM/yyyy")) : QStringLiteral("—"),
                               record.account_label,
                               place};
    for (int column = 0; column < cells.size(); ++column) table_->setItem(row, column, new QTableWidgetItem(cells[column]));
    table_->item(row, 0)->setData(RECORD_ID_ROLE, record.record_id);
  }
  table_->show();
  results_label_->setText(result.truncated ? QStringLiteral("Plus de %1 résultats correspondent. Affinez votre recherche.")
                                                 .arg(MAX_DISPLAY_RESULTS)
                                           : QStringLiteral("%1 résultat(s)").arg(result.total));
}

std::optional<SearchRecord> GlobalLocalSearchPage::selected_record() const {
  const int row = table_->currentRow();
  if (row < 0 || table_->isHidden()) return std::nullopt;
  if (row < displayed_.size()) return displayed_[row];
  const QTableWidgetItem* item = table_->item(row, 0);
  if (item == nullptr) return std::nullopt;
  const QString id = item->data(RECORD_ID_ROLE).toString();
  for (const SearchRecord& record : catalogue_)
    if (record.record_id == id) return record;
  return std::nullopt;
}

void GlobalLocalSearchPage::update_buttons() {
  const auto record = selected_record();
  open_button_->setEnabled(record && can_open(*record));
  open_folder_button_->setEnabled(record && record_folder(*record).has_value());
}

bool GlobalLocalSearchPage::can_open(const SearchRecord& record) const {
  if (is_folder_record(record))
    return (callbacks_.on_show_client_folders && !record.relative_path.isEmpty()) ||
           (record.can_open_folder && !record.local_path.isEmpty());
  if (record.source_type == QLatin1String("pending")) {
    if (callbacks_.open_pending_result)
      return record.record_id.startsWith(QLatin1String("pending:")) && !record.match_key.isEmpty();
    return !record.local_path.isEmpty() && record.can_open_file;
  }
  return record.can_open_file && !record.local_path.isEmpty() && kind_of(record.local_path) == NodeKind::file;
}

std::optional<QString> GlobalLocalSearchPage::record_folder(const SearchRecord& record) const {
  const auto folder_of = [](const QString& path) -> std::optional<QString> {
    const NodeKind kind = kind_of(path);
    if (kind != NodeKind::file && kind != NodeKind::folder) return std::nullopt;
    const auto resolved = client_folders_page::resolve_path(path);
    if (!resolved) return std::nullopt;
    return kind == NodeKind::file ? parent_of(*resolved) : *resolved;
  };
  if (!record.local_path.isEmpty())
    if (auto folder = folder_of(record.local_path)) return folder;
  const auto root = client_folders_page::resolve_cabinet_root(root_text());
  if (root && !record.relative_path.isEmpty())
    if (auto folder = folder_of(client_folders_page::join_path(*root, record.relative_path))) return folder;
  if (root && !record.client.isEmpty()) {
    const QString client = client_folders_page::join_path(*root, record.client);
    if (kind_of(client) == NodeKind::folder) return client;
  }
  return std::nullopt;
}

bool GlobalLocalSearchPage::is_allowed(const QString& resolved_path, const SearchRecord& record) const {
  const auto root = client_folders_page::resolve_cabinet_root(root_text());
  if (!root) return true;
  const bool contained = is_cabinet_record(record) ||
                         (record.source_type == QLatin1String("ranged") && !record.relative_path.isEmpty());
  return !contained || client_folders_page::is_path_inside_root(resolved_path, *root);
}

void GlobalLocalSearchPage::open_record(const SearchRecord& record) {
  if (is_folder_record(record)) {
    if (callbacks_.on_show_client_folders && !record.relative_path.isEmpty()) {
      run_opener([&] { callbacks_.on_show_client_folders(record.relative_path); });
    } else if (record.can_open_folder && kind_of(record.local_path) == NodeKind::folder) {
      open_folder_path(record.local_path, record);
    } else {
      inform(CANNOT_OPEN, MSG_NO_OPENABLE_PATH);
    }
    return;
  }
  if (record.source_type == QLatin1String("pending") && callbacks_.open_pending_result) {
    run_opener([&] { callbacks_.open_pending_result(record); });
    return;
  }
  const bool opened_by_file = record.source_type == QLatin1String("cabinet_file") ||
                              record.source_type == QLatin1String("ranged") || can_open(record);
  if (opened_by_file)
    open_record_file(record);
  else
    inform(CANNOT_OPEN, MSG_NO_OPENABLE_PATH);
}

void GlobalLocalSearchPage::open_record_file(const SearchRecord& record) {
  if (record.local_path.isEmpty() || kind_of(record.local_path) != NodeKind::file) {
    warn(QStringLiteral("Fichier introuvable"), MSG_FILE_NOT_FOUND);
    return;
  }
  const auto resolved = client_folders_page::resolve_path(record.local_path);
  if (!resolved || !is_allowed(*resolved, record)) {
    warn(QStringLiteral("Accès refusé"), MSG_OUTSIDE_ROOT);
    return;
  }
  // The record's name and, for a link, the name of the file it leads to; a danger test that is
  // missing or fails refuses the opening like a dangerous type.
  bool dangerous = true;
  try {
    dangerous = !callbacks_.is_dangerous ||
                (callbacks_.is_dangerous(record.name) || callbacks_.is_dangerous(QFileInfo(*resolved).fileName()));
  } catch (...) {
  }
  if (dangerous) {
    warn(QStringLiteral("Ouverture refusée"), MSG_DANGEROUS_FILE);
    return;
  }
  run_opener([&] {
    if (!callbacks_.open_file) throw std::runtime_error("Aucune application d’ouverture n’est disponible.");
    callbacks_.open_file(*resolved);
  });
}

void GlobalLocalSearchPage::open_record_folder(const SearchRecord& record) {
  const auto folder = record_folder(record);
  if (!folder || kind_of(*folder) != NodeKind::folder) {
    warn(QStringLiteral("Dossier introuvable"), MSG_FOLDER_NOT_FOUND);
    return;
  }
  open_folder_path(*folder, record);
}

void GlobalLocalSearchPage::open_folder_path(const QString& folder, const SearchRecord& record) {
  const auto resolved = client_folders_page::resolve_path(folder);
  if (!resolved || kind_of(*resolved) != NodeKind::folder) {
    warn(QStringLiteral("Dossier introuvable"), MSG_FOLDER_NOT_FOUND);
    return;
  }
  if (!is_allowed(*resolved, record)) {
    warn(QStringLiteral("Accès refusé"), MSG_OUTSIDE_ROOT);
    return;
  }
  run_opener([&] {
    if (!callbacks_.open_folder) throw std::runtime_error("Aucun gestionnaire de fichiers n’est disponible.");
    callbacks_.open_folder(*resolved);
  });
}

void GlobalLocalSearchPage::run_opener(const std::function<void()>& call) {
  try {
    call();
  } catch (...) {
    warn(CANNOT_OPEN, failure_message());
  }
}

void GlobalLocalSearchPage::inform(const QString& title, const QString& text) {
  page_prompter::show_information(prompter_, this, title, text);
}

void GlobalLocalSearchPage::warn(const QString& title, const QString& text) {
  page_prompter::show_warning(prompter_, this, title, text);
}

}  // namespace global_local_search_page

// The "Compiler PDF" window and its merge worker.
#include "toolbox/widgets/toolbox_pdf_merge_dialog.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace toolbox_pdf_merge_dialog {

namespace kit = toolbox_tool_window_kit;
namespace tdb = toolbox_dialog_base;
using State = toolbox_dialog_base::ToolJobState;
namespace merge = toolbox_pdf_merge_service;

namespace {

const QString TITLE = QStringLiteral("Compiler PDF");
const QString EXISTS = QStringLiteral("Un fichier portant ce nom existe déjà dans ce dossier.");
// The path lives in the item's data, apart from the numbered display text, so renumber can rewrite
// the text freely and listed_paths still reads back the real file.
constexpr int PATH_ROLE = Qt::UserRole;

// Builds the visible text of one row. A refused PDF shows its error in place of the page count and
// size: a valid three-page a.pdf in second place gives "2. a.pdf — 3 page(s) — " and its size.
QString entry_text(int order, const merge::PdfSourceInfo& info) {
  const QString name = QFileInfo(info.path).fileName();
  if (!info.valid) return QStringLiteral("%1. %2 — %3").arg(order).arg(name, info.error_message);
  return QStringLiteral("%1. %2 — %3 page(s) — %4")
      .arg(order)
      .arg(name)
      .arg(info.page_count)
      .arg(merge::format_size_bytes(info.size_bytes));
}

}  // namespace

// --- worker

PdfMergeWorker::PdfMergeWorker(PdfMergeService service, QStringList input_paths, QString output_path,
                               std::shared_ptr<CancelToken> cancel_token)
    : service_(std::move(service)),
      input_paths_(std::move(input_paths)),
      output_path_(std::move(output_path)),
      cancel_token_(std::move(cancel_token)) {
  // Needed for succeeded to carry the result by queued connection from the job thread to the
  // window.
  qRegisterMetaType<PdfMergeResult>();
}

// The signal order is a contract with the window: started first, then the outcome from inside the
// guarded block, and finished last. on_finished relies on this to find the final state already
// set.
void PdfMergeWorker::run() {
  Q_EMIT started();
  kit::run_reporting_exceptions(this, [this] {
    // The service gets a bare pointer to the token; the worker's shared_ptr keeps it alive during
    // the call, even if the window replaces its own. The callbacks touch no widget, they just emit
    // signals that Qt delivers on the window's thread.
    const PdfMergeResult result = service_.merge({
        .input_paths = input_paths_,
        .output_path = output_path_,
        .cancel_token = cancel_token_.get(),
        .status_callback = [this](const QString& text) { Q_EMIT status_changed(text); },
        .progress_callback = [this](int current, int total) { Q_EMIT progress(current, total); },
    });
    kit::emit_outcome(this, result, QStringLiteral("Échec de la compilation."));
  });
  Q_EMIT finished();
}

// --- window

PdfMergeDialog::PdfMergeDialog(const kit::ToolWindowArgs& args, MergeServiceFactory service_factory)
    : ToolDialogBase({.title = TITLE,
                      .description = QStringLiteral("Fusionnez plusieurs PDF dans l'ordre souhaité."),
                      .parent = args.parent,
                      .settings_key = QStringLiteral("compile_pdf"),
                      .primary_btn_style = args.primary_btn_style,
                      .secondary_btn_style = args.secondary_btn_style,
                      .show_technical_details = false}),
      args_(args),
      service_factory_(std::move(service_factory)),
      job_(this, QStringLiteral("pdf_merge")) {
  setWindowModality(Qt::WindowModal);
  // Progress text goes to the runtime status of the outcome panels instead of the base window's
  // label.
  status_label()->hide();
  // evaluate_form has to come last: it reads the list, the name field and the destination widgets,
  // which are null until build_content has run.
  build_content();
  build_actions();
  evaluate_form();
}

void PdfMergeDialog::build_content() {
  QVBoxLayout* layout = tool_content_layout();
  layout->addWidget(tdb::make_body_label(kit::LOCAL_NOTICE, false, true));

  drop_zone_ = new kit::PdfDropZone(QStringLiteral("Glissez-déposez des PDF ici"),
                                    QStringLiteral("Plusieurs fichiers PDF acceptés."),
                                    kit::PdfDropZone::Accepts::SeveralPdfs);
  connect(drop_zone_, &kit::PdfDropZone::files_dropped, this, &PdfMergeDialog::add_paths);
  connect(drop_zone_, &kit::PdfDropZone::invalid_drop, this, &PdfMergeDialog::on_invalid_drop);
  layout->addWidget(drop_zone_);

  auto* choice_row = new QHBoxLayout;
  add_button_ = kit::toolbox_secondary_button(QStringLiteral("Ajouter des PDF"));
  clear_button_ = kit::toolbox_secondary_button(QStringLiteral("Tout vider"));
  choice_row->addWidget(add_button_);
  choice_row->addWidget(clear_button_);
  choice_row->addStretch(1);
  layout->addLayout(choice_row);
  connect(add_button_, &QPushButton::clicked, this, &PdfMergeDialog::choose_pdfs);
  connect(clear_button_, &QPushButton::clicked, this, &PdfMergeDialog::clear_all);

  list_ = new QListWidget;
  list_->setObjectName(QStringLiteral("pdfMergeList"));
  list_->setMinimumHeight(160);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setAlternatingRowColors(true);
  list_->setDragDropMode(QAbstractItemView::InternalMove);
  list_->setDefaultDropAction(Qt::MoveAction);
  layout->addWidget(list_);
  // Selecting another row changes which moves are possible, since the first row cannot go up nor
  // the last one down.
  connect(list_, &QListWidget::itemSelectionChanged, this, &PdfMergeDialog::update_move_buttons);
  // Covers reordering by drag and drop. The buttons do not pass here: move_selected takes the item
  // out and inserts it again, which the model reports as a removal and an insertion, so it calls
  // after_list_change itself.
  connect(list_->model(), &QAbstractItemModel::rowsMoved, this, [this] {
    renumber();
    evaluate_form();
  });

  auto* move_row = new QHBoxLayout;
  up_button_ = kit::toolbox_secondary_button(QStringLiteral("Monter"));
  down_button_ = kit::toolbox_secondary_button(QStringLiteral("Descendre"));
  remove_button_ = kit::toolbox_secondary_button(QStringLiteral("Retirer"));
  for (QPushButton* button : {up_button_, down_button_, remove_button_}) move_row->addWidget(button);
  move_row->addStretch(1);
  layout->addLayout(move_row);
  connect(up_button_, &QPushButton::clicked, this, [this] { move_selected(-1); });
  connect(down_button_, &QPushButton::clicked, this, [this] { move_selected(1); });
  connect(remove_button_, &QPushButton::clicked, this, &PdfMergeDialog::remove_selected);

  summary_label_ = tdb::make_body_label(QStringLiteral("0 PDF — 0 page — 0 o"), false, true);
  layout->addWidget(summary_label_);

  name_ = kit::add_output_name_section(
      layout, QStringLiteral("Nom du PDF final"),
      QStringLiteral(
          "Vous pouvez modifier ce nom avant de lancer la compilation. L'extension .pdf sera ajoutée automatiquement."));
  name_.field->setText(merge::DEFAULT_OUTPUT_BASENAME);
  name_.field->setToolTip(QStringLiteral(
      "Cliquez ici pour modifier le nom du PDF final. L'extension .pdf sera ajoutée automatiquement."));
  name_.field->setPlaceholderText(QStringLiteral("Ex. Dossier Martin"));
  // textEdited fires for typing but not for setText, so update_destination can put a free name in
  // the field without marking it as the user's. Connecting textChanged instead would end the
  // automatic naming at its first adjustment.
  connect(name_.field, &QLineEdit::textEdited, this, [this] {
    if (form_editable()) name_customised_ = true;
    evaluate_form();
  });

  destination_ = kit::add_destination_section(layout, QStringLiteral("Dossier de destination"),
                                              QStringLiteral("Choisir le dossier"), kit::NO_FOLDER_PROPOSED);
  connect(destination_.button, &QPushButton::clicked, this, &PdfMergeDialog::choose_folder);

  outcome_ = kit::ToolOutcomePanels::add_to(layout, {.success_title = QStringLiteral("✓ Compilation terminée"), .success_warning = true});
}

void PdfMergeDialog::build_actions() {
  actions_ = kit::add_tool_actions(
      *this, {.primary = QStringLiteral("Compiler les PDF"), .another = QStringLiteral("Créer une autre compilation")}, 3);
  actions_.style(*this);
  connect(actions_.primary, &QPushButton::clicked, this, &PdfMergeDialog::start_merge);
  connect(actions_.cancel, &QPushButton::clicked, this, &PdfMergeDialog::cancel_merge);
  connect(actions_.open_pdf, &QPushButton::clicked, this, &PdfMergeDialog::open_result_file);
  connect(actions_.open_folder, &QPushButton::clicked, this, &PdfMergeDialog::open_result_folder);
  connect(actions_.compress, &QPushButton::clicked, this, &PdfMergeDialog::compress_result);
  connect(actions_.another, &QPushButton::clicked, this, &PdfMergeDialog::start_another);
}

// Row order is merge order: this list goes unchanged to the worker.
QStringList PdfMergeDialog::listed_paths() const {
  QStringList paths;
  for (int row = 0; row < list_->count(); ++row) paths << list_->item(row)->data(PATH_ROLE).toString();
  return paths;
}

// --- list

void PdfMergeDialog::add_paths(const QStringList& paths) {
  if (!form_editable()) return;
  outcome_.hide();
  for (const QString& path : paths) {
    // Read again on each pass so that a file given twice in one drop is caught: with a.pdf, a.pdf
    // the first is added and the second then finds it in the list.
    const QStringList listed = listed_paths();
    const bool duplicate =
        std::any_of(listed.begin(), listed.end(), [&](const QString& other) { return merge::same_file(path, other); });
    if (duplicate) {
      args_.collaborators.information(this, TITLE, QStringLiteral("Ce PDF est déjà présent dans la compilation."));
      continue;
    }
    // A PDF that fails inspection is still listed, so the user sees which file is refused and why;
    // renumber shows its error in red.
    const merge::PdfSourceInfo info = merge::inspect_pdf_source(path);
    auto* item = new QListWidgetItem;
    item->setData(PATH_ROLE, info.path);
    list_->addItem(item);
  }
  // The new items have no text until this call: renumber writes it, then the form is evaluated
  // once for the whole batch.
  after_list_change();
}

void PdfMergeDialog::choose_pdfs() {
  if (!form_editable()) return;
  // The dialog starts from the home folder as long as no destination path has been worked out.
  const QString start = output_path_.isEmpty() ? QDir::homePath() : output_path_;
  const QStringList chosen = args_.collaborators.choose_files(this, QStringLiteral("Ajouter des PDF"), start,
                                                              QStringLiteral("Documents PDF (*.pdf)"));
  if (chosen.isEmpty()) {
    kit::bring_back_to_front_later(this);
    return;
  }
  add_paths(chosen);
}

void PdfMergeDialog::on_invalid_drop(const QString& text) { args_.collaborators.warning(this, TITLE, text); }

// Moves the current row by one place, refusing to leave the list.
void PdfMergeDialog::move_selected(int offset) {
  const int row = list_->currentRow();
  const int target = row + offset;
  if (!form_editable() || row < 0 || target < 0 || target >= list_->count()) return;
  // takeItem hands the item over and insertItem gives it back to the list. The target index needs
  // no correction after the removal: in a, b, c, moving row 0 down leaves b, c, and inserting at 1
  // gives b, a, c.
  QListWidgetItem* item = list_->takeItem(row);
  list_->insertItem(target, item);
  // Keeps the moved PDF selected, so repeated clicks carry the same one further.
  list_->setCurrentRow(target);
  after_list_change();
}

void PdfMergeDialog::remove_selected() {
  const int row = list_->currentRow();
  if (!form_editable() || row < 0) return;
  // takeItem gives up the list's ownership, so without the delete the item would leak.
  delete list_->takeItem(row);
  after_list_change();
}

// Empties the list and forgets the folder, but keeps the typed name and its customised flag;
// start_another is the one that resets those.
void PdfMergeDialog::clear_all() {
  if (!form_editable()) return;
  list_->clear();
  output_folder_.clear();
  output_path_.clear();
  outcome_.hide();
  evaluate_form();
}

void PdfMergeDialog::after_list_change() {
  // With no PDF left, the folder is forgotten so that the next first PDF proposes its own. While
  // some remain, the folder stays as it is, even when the first PDF is removed or moved.
  if (list_->count() == 0) {
    output_folder_.clear();
    output_path_.clear();
  }
  renumber();
  evaluate_form();
}

void PdfMergeDialog::renumber() {
  for (int row = 0; row < list_->count(); ++row) {
    QListWidgetItem* item = list_->item(row);
    // The file is inspected again on each renumbering, so a row shows the file's present condition
    // and not the one it had when added.
    const merge::PdfSourceInfo info = merge::inspect_pdf_source(item->data(PATH_ROLE).toString());
    item->setText(entry_text(row + 1, info));
    item->setToolTip(info.path);
    // An empty brush restores the default colour on a row that was red and has become valid.
    item->setForeground(info.valid ? QBrush() : QBrush(QColor(QStringLiteral("#B3261E"))));
  }
}

void PdfMergeDialog::ensure_default_folder() {
  // Acts on an empty folder alone, so a folder picked by the user survives later evaluations. The
  // proposal comes from the first row.
  if (output_folder_.isEmpty() && list_->count() > 0)
    output_folder_ = merge::propose_output_directory(list_->item(0)->data(PATH_ROLE).toString());
}

void PdfMergeDialog::choose_folder() {
  if (!form_editable()) return;
  QString start = output_folder_;
  if (start.isEmpty() && list_->count() > 0)
    start = merge::propose_output_directory(list_->item(0)->data(PATH_ROLE).toString());
  const auto chosen = kit::choose_destination_folder(this, start, args_.collaborators);
  // No folder chosen leaves the previous destination in place.
  if (!chosen) return;
  output_folder_ = *chosen;
  evaluate_form();
}

// --- form

void PdfMergeDialog::update_summary() {
  // Refused PDFs count in the number of files but add no pages or bytes: files of 3 and 5 pages
  // plus one refused give "3 PDF — 8 page(s)".
  int pages = 0;
  qint64 bytes = 0;
  for (const QString& path : listed_paths()) {
    const merge::PdfSourceInfo info = merge::inspect_pdf_source(path);
    if (!info.valid) continue;
    pages += info.page_count;
    bytes += info.size_bytes;
  }
  summary_label_->setText(QStringLiteral("%1 PDF — %2 %3 — %4")
                              .arg(list_->count())
                              .arg(pages)
                              .arg(pages == 0 ? QStringLiteral("page") : QStringLiteral("page(s)"))
                              .arg(merge::format_size_bytes(bytes)));
}

void PdfMergeDialog::update_move_buttons() {
  // currentRow is -1 without a current item, which disables the three buttons. These bounds match
  // the checks in move_selected; with a single row, just the removal stays possible.
  const int row = list_->currentRow();
  const bool can_edit = form_editable();
  up_button_->setEnabled(can_edit && row > 0);
  down_button_->setEnabled(can_edit && row >= 0 && row < list_->count() - 1);
  remove_button_->setEnabled(can_edit && row >= 0);
}

void PdfMergeDialog::update_conflict_line() {
  const bool taken = !output_path_.isEmpty() && QFileInfo::exists(output_path_);
  destination_.conflict->setText(taken ? EXISTS : QString());
}

// Derives output_path_ from the name and the folder. An empty output_path_ means there is no
// usable destination, and form_valid depends on that.
void PdfMergeDialog::update_destination() {
  const QString name = name_.field->text();
  const auto error = merge::validate_output_basename(name);
  name_.show_error(error);
  if (error) {
    // Dropping the path keeps a merge from starting towards the destination of the previous, valid
    // name. The conflict line is then refreshed, which clears it.
    output_path_.clear();
    update_conflict_line();
    return;
  }
  if (output_folder_.isEmpty()) {
    output_path_.clear();
    destination_.line->setText(kit::NO_FOLDER_PROPOSED);
    update_conflict_line();
    return;
  }
  QString candidate = merge::build_output_path(output_folder_, name);
  // A name the user has not touched is changed to a free one, and the field follows. A typed name
  // is never altered here: if it is taken, the conflict line says so and form_valid refuses it.
  if (!name_customised_) {
    const QString unique = merge::ensure_unique_output_path(candidate);
    // The field is rewritten only when the name really changed, so the default name is not
    // replaced by the same one with its extension.
    if (QFileInfo(unique).fileName() != QFileInfo(candidate).fileName())
      name_.field->setText(QFileInfo(unique).fileName());
    candidate = unique;
  }
  output_path_ = candidate;
  destination_.line->setText(output_folder_);
  update_conflict_line();
}

bool PdfMergeDialog::form_valid() const {
  const QStringList paths = listed_paths();
  // The validate functions return an error or nothing, hence the negations. The disk is consulted
  // again on each call, so a file that has appeared at the destination since the last evaluation
  // is noticed.
  return !merge::validate_merge_inputs(paths) && !merge::validate_output_basename(name_.field->text()) &&
         !output_folder_.isEmpty() && !output_path_.isEmpty() &&
         !merge::validate_output_destination(paths, output_path_) && !QFileInfo::exists(output_path_);
}

// Recomputes the form after a change and sets the state to ready or initial, which also leaves an
// earlier error state behind.
void PdfMergeDialog::evaluate_form() {
  if (job_running()) return;
  // A finished merge keeps its result on screen: the state stays at success until start_another
  // resets it.
  if (in_state(State::success)) {
    apply_controls();
    return;
  }
  update_summary();
  const bool has_entries = list_->count() > 0;
  clear_button_->setEnabled(has_entries);
  destination_.button->setEnabled(has_entries);
  // The order matters: the folder feeds update_destination, which sets the output_path_ that
  // form_valid then checks.
  ensure_default_folder();
  update_move_buttons();
  update_destination();
  form_valid_ = form_valid();
  set_state(form_valid_ ? State::ready : State::initial);
}

// Gives the first reason not to start, or nothing when the merge may go ahead. It calls form_valid
// afresh instead of trusting the stored form_valid_, as the files may have changed since.
std::optional<QString> PdfMergeDialog::start_refusal() const {
  if (form_valid()) return std::nullopt;
  if (list_->count() < 2) return QStringLiteral("Ajoutez au moins deux PDF valides.");
  if (const auto error = merge::validate_output_basename(name_.field->text())) return error;
  if (output_folder_.isEmpty()) return QStringLiteral("Choisissez un dossier de destination.");
  if (!output_path_.isEmpty() && QFileInfo::exists(output_path_)) return EXISTS;
  if (const auto error = merge::validate_output_destination(listed_paths(), output_path_)) return error;
  // Reached when no check above explains the refusal, for example when validate_merge_inputs
  // rejects a list of two or more entries.
  return QStringLiteral("Veuillez compléter la liste et la destination.");
}

// --- job

void PdfMergeDialog::start_merge() {
  if (!form_editable() || job_.running()) return;
  if (const auto refusal = start_refusal()) {
    args_.collaborators.warning(this, TITLE, *refusal);
    return;
  }
  // Forgets the previous result, so the result actions cannot act on an older file if this run
  // fails.
  last_result_.reset();
  const QStringList paths = listed_paths();
  set_state(State::running);
  outcome_.show_busy(QStringLiteral("Compilation en cours…"), std::max<int>(1, static_cast<int>(paths.size())));

  // A new token for each run, so a past cancellation cannot stop this one. It is shared with the
  // worker.
  cancel_token_ = std::make_shared<CancelToken>();
  auto* worker = new PdfMergeWorker(service_factory_(), paths, output_path_, cancel_token_);
  // The connections are made before the job starts so that no early signal is lost. Passing the
  // window as context makes the lambda run on its thread, where touching the label is allowed.
  connect(worker, &PdfMergeWorker::started, this, &PdfMergeDialog::on_started);
  connect(worker, &PdfMergeWorker::status_changed, this, [this](const QString& text) { outcome_.runtime_status->setText(text); });
  connect(worker, &PdfMergeWorker::progress, this, &PdfMergeDialog::on_progress);
  connect(worker, &PdfMergeWorker::succeeded, this, &PdfMergeDialog::on_succeeded);
  connect(worker, &PdfMergeWorker::failed, this, &PdfMergeDialog::on_failed);
  connect(worker, &PdfMergeWorker::cancelled, this, &PdfMergeDialog::on_cancelled);
  connect(worker, &PdfMergeWorker::finished, this, &PdfMergeDialog::on_finished);
  job_.start(worker);
}

// Asks for the stop and changes nothing on screen; the window moves on when the worker reports its
// outcome.
void PdfMergeDialog::cancel_merge() { kit::request_cancel(cancel_token_); }

void PdfMergeDialog::on_started() { outcome_.runtime_status->setText(QStringLiteral("Compilation…")); }

void PdfMergeDialog::on_progress(int current, int total) {
  if (total <= 0) return;
  outcome_.progress->setMaximum(total);
  // current counts from 0, so one is added, and the total caps it: with a total of 3, current 0
  // shows 1, 2 shows 3, and 3 still shows 3.
  outcome_.progress->setValue(std::min(current + 1, total));
}

void PdfMergeDialog::on_succeeded(const PdfMergeResult& result) {
  // Stored before the state changes, because apply_controls reads it to decide on the compression
  // button.
  last_result_ = result;
  outcome_.show_success(
      QStringLiteral("✓ Compilation terminée"),
      {QStringLiteral("PDF fusionnés : %1").arg(result.input_count),
       QStringLiteral("Pages totales : %1").arg(result.total_pages),
       QStringLiteral("Taille du PDF : %1").arg(merge::format_size_bytes(result.output_size)),
       QStringLiteral("Durée : %1 s").arg(result.duration_seconds, 0, 'f', 1),
       QStringLiteral("Fichier créé : %1").arg(QFileInfo(result.output_path).fileName())});
  technical_details_ = result.technical_details;
  outcome_.show_success_warning(result.warning);
  set_state(State::success);
  actions_.another->setFocus();
  scroll_to_result(outcome_.success.frame);
}

void PdfMergeDialog::on_failed(const QString& message) {
  outcome_.show_error(QStringLiteral("Compilation impossible"), message);
  set_state(State::error);
}

// Cancellation shares the error state, so the merge can be launched again without editing a form
// that is still valid. closeEvent calls this too.
void PdfMergeDialog::on_cancelled() {
  outcome_.show_error(QStringLiteral("Compilation annulée"),
                      QStringLiteral("Aucun fichier final n'a été créé. Les PDF sources sont intacts."));
  set_state(State::error);
}

void PdfMergeDialog::on_finished() {
  actions_.cancel->hide();
  outcome_.hide_progress();
  apply_controls();
}

// --- states

void PdfMergeDialog::apply_controls() {
  const bool running = job_running();
  const bool success = in_state(State::success);
  const bool ready = in_state(State::ready);
  const bool error = in_state(State::error);
  // After a failure, the button depends on the validity stored by the last evaluate_form;
  // start_refusal checks the real situation on the click.
  const bool merge_enabled = ready || (error && form_valid_);

  actions_.apply(*this, {.running = running,
                         .success = success,
                         .primary_enabled = merge_enabled,
                         .compress = last_result_ && !last_result_->output_path.isEmpty()});
  // One button at a time answers Enter: the merge when it can start, the new compilation after a
  // success, and closing otherwise.
  actions_.primary->setDefault(merge_enabled);
  kit::style_button(actions_.another, success, primary_btn_style(), secondary_btn_style());
  actions_.another->setDefault(success);
  close_button()->setDefault(!merge_enabled && !success);

  // The inputs are locked during the job and also after a success, so the form keeps matching the
  // result shown.
  const bool inputs = !running && !success;
  for (QWidget* widget : std::initializer_list<QWidget*>{list_, drop_zone_, add_button_, name_.field})
    widget->setEnabled(inputs);
  clear_button_->setEnabled(inputs && list_->count() > 0);
  destination_.button->setEnabled(inputs && list_->count() > 0);
  update_move_buttons();
  action_bar()->schedule_relayout();
}

// --- result actions

void PdfMergeDialog::open_result_file() {
  kit::open_result_file(this, TITLE, last_result_ ? last_result_->output_path : QString(), args_.collaborators);
}

void PdfMergeDialog::open_result_folder() {
  kit::open_result_folder(this, TITLE, last_result_ ? last_result_->output_path : QString(), args_.collaborators);
}

void PdfMergeDialog::compress_result() {
  if (!last_result_) return;
  // The window does not compress anything itself: it emits request_compress_pdf with the merged
  // file. The last callback tells the helper whether the window still shows a success.
  kit::hand_over_to_compression(
      this, actions_.compress, last_result_->output_path, args_.collaborators.warning,
      [this](const QString& path) { Q_EMIT request_compress_pdf(path); },
      [this] { return in_state(State::success); });
}

void PdfMergeDialog::start_another() {
  last_result_.reset();
  outcome_.hide();
  technical_details_.clear();
  // Must precede evaluate_form, which returns early in the success state and would leave the form
  // locked.
  reset_state(State::initial);
  list_->clear();
  output_folder_.clear();
  output_path_.clear();
  name_.field->setText(merge::DEFAULT_OUTPUT_BASENAME);
  // With the default name back and the flag lowered, automatic free naming applies again.
  name_customised_ = false;
  name_.field->rearm_selection();
  destination_.line->setText(kit::NO_FOLDER_PROPOSED);
  destination_.conflict->clear();
  name_.error->hide();
  outcome_.runtime_status->clear();
  evaluate_form();
  add_button_->setFocus();
  scroll_to_top();
}

// --- closing

void PdfMergeDialog::closeEvent(QCloseEvent* event) {
  const kit::JobClose close{.title = TITLE,
                            .question = QStringLiteral("Une compilation est en cours. Voulez-vous annuler ?"),
                            .cancel = [this] { cancel_merge(); },
                            .on_released = [this] {
                              // Replays the two handlers in the order the worker's signals would
                              // call them: first the cancelled outcome, then the end of the
                              // progress display.
                              on_cancelled();
                              on_finished();
                            }};
  // The event reaches the base window only if the helper agrees to the closing.
  if (kit::confirm_close_during_job(event, job_running(), this, close, args_.collaborators, job_))
    ToolDialogBase::closeEvent(event);
}

}  // namespace toolbox_pdf_merge_dialog

// The "Décompiler un PDF" window and its split worker.
#include "toolbox/widgets/toolbox_pdf_split_dialog.h"

#include <QButtonGroup>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

namespace toolbox_pdf_split_dialog {

namespace kit = toolbox_tool_window_kit;
namespace tdb = toolbox_dialog_base;
using State = toolbox_dialog_base::ToolJobState;
namespace merge = toolbox_pdf_merge_service;
namespace split = toolbox_pdf_split_service;

namespace {

const QString TITLE = QStringLiteral("Décompiler un PDF");
// An absent error both empties and hides the label. The hidden flag matters beyond looks:
// form_valid reads it on the page error label to decide whether the form may start.
void show_error(QLabel* label, const std::optional<QString>& error) {
  label->setText(error.value_or(QString()));
  label->setVisible(error.has_value());
}

}  // namespace

// --- worker

PdfSplitWorker::PdfSplitWorker(PdfSplitService service, SplitRequest request, std::shared_ptr<CancelToken> cancel_token)
    : service_(std::move(service)), request_(std::move(request)), cancel_token_(std::move(cancel_token)) {
  // Lets the result be copied into a queued event, which is how succeeded reaches the window when
  // the worker emits it from another thread.
  qRegisterMetaType<PdfSplitResult>();
}

// Emits started first and finished last. The work sits inside run_reporting_exceptions, so
// finished comes after whatever outcome was reported there.
void PdfSplitWorker::run() {
  Q_EMIT started();
  kit::run_reporting_exceptions(this, [this] {
    // Works on a local copy, so the callbacks and the raw token pointer are not left behind in
    // request_ after the run.
    SplitRequest request = request_;
    // The request takes a bare pointer. It stays valid through the call because the worker holds
    // its own share of the token, even if the window replaces its copy.
    request.cancel_token = cancel_token_.get();
    // Both callbacks turn a direct call from the service into a signal, so the service needs to
    // know nothing of the window or its thread.
    request.status_callback = [this](const QString& text) { Q_EMIT status_changed(text); };
    request.progress_callback = [this](int current, int total) { Q_EMIT progress(current, total); };
    kit::emit_outcome(this, service_.split(request), QStringLiteral("Échec de l'extraction."));
  });
  Q_EMIT finished();
}

// --- window

PdfSplitDialog::PdfSplitDialog(const kit::ToolWindowArgs& args, SplitServiceFactory service_factory)
    : ToolDialogBase({.title = TITLE,
                      .description =
                          QStringLiteral("Séparez les pages d'un PDF ou extrayez uniquement les pages souhaitées."),
                      .parent = args.parent,
                      .settings_key = QStringLiteral("decompile_pdf"),
                      .primary_btn_style = args.primary_btn_style,
                      .secondary_btn_style = args.secondary_btn_style,
                      .show_technical_details = false}),
      args_(args),
      service_factory_(std::move(service_factory)),
      job_(this, QStringLiteral("pdf_split")) {
  // Blocks the parent window while this one is open, not every window of the application.
  setWindowModality(Qt::WindowModal);
  status_label()->hide();
  // The order matters: apply_mode_texts writes to widgets made by both build calls, the main
  // button included, and evaluate_form reads the fields and labels to settle the first state.
  build_content();
  build_actions();
  apply_mode_texts();
  evaluate_form();
}

// The one test of the mode used across the window. Anything other than the extraction mode counts
// as splitting all pages, which is why set_mode turns unknown values away.
bool PdfSplitDialog::extraction() const { return mode_ == split::MODE_EXTRACT_SELECTION; }

void PdfSplitDialog::build_content() {
  QVBoxLayout* layout = tool_content_layout();
  layout->addWidget(tdb::make_body_label(kit::LOCAL_NOTICE, false, true));

  drop_zone_ = new kit::PdfDropZone(QStringLiteral("Glissez-déposez un PDF ici"),
                                    QStringLiteral("Un seul fichier PDF à la fois."), kit::PdfDropZone::Accepts::OnePdf);
  // value(0) gives an empty string for an empty list instead of reading out of range;
  // choose_source then puts it through the same inspection as any path.
  connect(drop_zone_, &kit::PdfDropZone::files_dropped, this,
          [this](const QStringList& paths) { choose_source(paths.value(0)); });
  connect(drop_zone_, &kit::PdfDropZone::invalid_drop, this, &PdfSplitDialog::on_invalid_drop);
  layout->addWidget(drop_zone_);

  auto* choice_row = new QHBoxLayout;
  choose_button_ = kit::toolbox_secondary_button(QStringLiteral("Choisir un PDF"));
  replace_button_ = kit::toolbox_secondary_button(QStringLiteral("Remplacer"));
  remove_button_ = kit::toolbox_secondary_button(QStringLiteral("Retirer"));
  for (QPushButton* button : {choose_button_, replace_button_, remove_button_}) choice_row->addWidget(button);
  choice_row->addStretch(1);
  layout->addLayout(choice_row);
  connect(choose_button_, &QPushButton::clicked, this, &PdfSplitDialog::pick_source);
  // Replacing shares the handler with choosing: the present source is not removed first, so
  // cancelling the chooser or picking an unusable file leaves it in place.
  connect(replace_button_, &QPushButton::clicked, this, &PdfSplitDialog::pick_source);
  connect(remove_button_, &QPushButton::clicked, this, [this] { remove_source(); });

  source_name_label_ = tdb::make_body_label(QStringLiteral("Aucun PDF sélectionné."), true);
  source_path_label_ = tdb::make_body_label(QString(), false, true);
  source_size_label_ = tdb::make_body_label(QString(), false, true);
  source_pages_label_ = tdb::make_body_label(QString(), false, true);
  for (QLabel* label : {source_name_label_, source_path_label_, source_size_label_, source_pages_label_})
    layout->addWidget(label);

  layout->addWidget(tdb::make_body_label(QStringLiteral("Mode d'extraction"), true));
  split_choice_ = new QRadioButton(QStringLiteral("Séparer toutes les pages"));
  extract_choice_ = new QRadioButton(QStringLiteral("Extraire une sélection dans un seul PDF"));
  // The group makes the two buttons exclusive, so listening to split_choice_ alone is enough: it
  // toggles on every switch, in either direction.
  auto* group = new QButtonGroup(this);
  group->addButton(split_choice_);
  group->addButton(extract_choice_);
  // Checked before the connection below is made. Otherwise set_mode would run at once and reach
  // the name section and the action buttons, which do not exist yet.
  split_choice_->setChecked(true);
  layout->addWidget(split_choice_);
  layout->addWidget(extract_choice_);
  connect(split_choice_, &QRadioButton::toggled, this,
          [this](bool checked) { set_mode(checked ? split::MODE_SPLIT_ALL : split::MODE_EXTRACT_SELECTION); });
  summary_label_ = tdb::make_body_label(QString(), false, true);
  layout->addWidget(summary_label_);

  // One container for the heading, field, example and messages, so apply_mode_texts can show or
  // hide them together. Hiding it does not set the hidden flag of the labels inside.
  pages_section_ = new QWidget;
  auto* pages_layout = new QVBoxLayout(pages_section_);
  pages_layout->setContentsMargins(0, 0, 0, 0);
  pages_layout->addWidget(tdb::make_body_label(QStringLiteral("Pages à extraire"), true));
  pages_field_ = new QLineEdit;
  pages_field_->setObjectName(QStringLiteral("pdfSplitPagesField"));
  pages_field_->setMinimumHeight(36);
  pages_field_->setPlaceholderText(QStringLiteral("Ex. 1-3, 5, 8-10"));
  pages_layout->addWidget(pages_field_);
  pages_layout->addWidget(kit::styled_label(QStringLiteral("Exemple : 1-3, 5, 8-10"), kit::HELP_LINE_QSS));
  pages_count_label_ = tdb::make_body_label(QString(), false, true);
  pages_error_label_ = kit::styled_label(QString(), kit::ERROR_LINE_QSS);
  pages_error_label_->hide();
  pages_layout->addWidget(pages_count_label_);
  pages_layout->addWidget(pages_error_label_);
  pages_section_->hide();
  layout->addWidget(pages_section_);
  connect(pages_field_, &QLineEdit::textChanged, this, &PdfSplitDialog::on_selection_edited);

  name_ = kit::add_output_name_section(layout, QString(), QString());
  // textEdited fires for the user's typing but not for setText, so names proposed through
  // set_name_text do not mark the name as customised. With textChanged, the first proposal would
  // already switch off automatic naming.
  connect(name_.field, &QLineEdit::textEdited, this, [this] {
    if (form_editable()) name_customised_ = true;
    evaluate_form();
  });

  destination_ = kit::add_destination_section(layout, QStringLiteral("Dossier de destination"),
                                              QStringLiteral("Choisir le dossier"), kit::NO_FOLDER_PROPOSED);
  connect(destination_.button, &QPushButton::clicked, this, &PdfSplitDialog::pick_folder);

  outcome_ = kit::ToolOutcomePanels::add_to(layout, {.success_title = QStringLiteral("✓ Extraction terminée"), .success_warning = true});
}

void PdfSplitDialog::build_actions() {
  // The main button starts without text because its wording depends on the mode; apply_mode_texts
  // fills it in.
  actions_ = kit::add_tool_actions(*this, {.primary = QString(), .another = QStringLiteral("Décompiler un autre PDF")}, 3);
  actions_.style(*this);
  connect(actions_.primary, &QPushButton::clicked, this, &PdfSplitDialog::start_job);
  connect(actions_.cancel, &QPushButton::clicked, this, &PdfSplitDialog::cancel_job);
  connect(actions_.open_pdf, &QPushButton::clicked, this, &PdfSplitDialog::open_result_file);
  connect(actions_.open_folder, &QPushButton::clicked, this, &PdfSplitDialog::open_result_folder);
  connect(actions_.compress, &QPushButton::clicked, this, &PdfSplitDialog::compress_result);
  connect(actions_.another, &QPushButton::clicked, this, &PdfSplitDialog::start_another);
}

// --- source

void PdfSplitDialog::pick_source() {
  if (!form_editable()) return;
  if (const auto chosen = kit::choose_one_file(this, QStringLiteral("Choisir un PDF"), source_ ? source_->path : QString(),
                                               QStringLiteral("Fichiers PDF (*.pdf)"), args_.collaborators))
    choose_source(*chosen);
}

void PdfSplitDialog::on_invalid_drop(const QString& text) { args_.collaborators.warning(this, TITLE, text); }

// Takes a source from the chooser or a drop. The file is inspected before anything changes, so a
// refused one gives a warning and leaves the earlier source, name and folder as they were. An
// accepted one starts afresh: its own folder becomes the destination parent, replacing any folder
// picked before, and the previous result and page selection are dropped.
void PdfSplitDialog::choose_source(const QString& path) {
  if (!form_editable()) return;
  const merge::PdfSourceInfo info = merge::inspect_pdf_source(path);
  if (!info.valid) {
    args_.collaborators.warning(this, TITLE, info.error_message);
    return;
  }
  source_ = info;
  parent_folder_ = QFileInfo(info.path).absolutePath();
  // Gives naming back to the window: the split folder is proposed again, and an extraction name
  // already taken may be changed automatically.
  name_customised_ = false;
  outcome_.hide();
  last_result_.reset();
  source_name_label_->setText(QFileInfo(info.path).fileName());
  source_path_label_->setText(info.path);
  source_size_label_->setText(QStringLiteral("Taille : %1").arg(merge::format_size_bytes(info.size_bytes)));
  source_pages_label_->setText(QStringLiteral("Nombre de pages : %1 %2")
                                   .arg(info.page_count)
                                   .arg(info.page_count == 1 ? QStringLiteral("page") : QStringLiteral("pages")));
  // The proposal follows the current mode, since the same field holds a whole file name for
  // extraction and a prefix for splitting.
  set_name_text(extraction() ? split::propose_extract_basename(info.path) : split::propose_output_prefix(info.path));
  {
    // Without the blocker, clearing would call on_selection_edited, and so evaluate the form
    // halfway through the change. The count and error labels are therefore reset by hand below,
    // and the form is evaluated once at the end.
    const QSignalBlocker quiet(pages_field_);
    pages_field_->clear();
  }
  pages_count_label_->clear();
  pages_error_label_->hide();
  outcome_.runtime_status->clear();
  technical_details_ = QStringLiteral("source=%1\npages=%2").arg(info.path).arg(info.page_count);
  update_summary();
  evaluate_form();
}

// Also serves start_another, so it has to work from a finished result as well as from a form being
// edited. Fields are emptied first, then the state is reset, then the form is evaluated.
void PdfSplitDialog::remove_source() {
  source_.reset();
  parent_folder_.clear();
  split_folder_.clear();
  output_file_.clear();
  for (QLabel* label : {source_path_label_, source_size_label_, source_pages_label_}) label->clear();
  source_name_label_->setText(QStringLiteral("Aucun PDF sélectionné."));
  // Emptying the name is an edit: outside a job or a result it counts as the user's.
  name_customised_ = form_editable();
  set_name_text(QString());
  {
    const QSignalBlocker quiet(pages_field_);
    pages_field_->clear();
  }
  pages_count_label_->clear();
  pages_error_label_->hide();
  destination_.line->setText(kit::NO_FOLDER_PROPOSED);
  destination_.conflict->clear();
  summary_label_->clear();
  outcome_.hide();
  last_result_.reset();
  // Must come before evaluate_form, which in the success state only refreshes the controls and
  // would leave the window showing a finished job.
  reset_state(State::initial);
  evaluate_form();
}

void PdfSplitDialog::pick_folder() {
  // A source is needed first because choosing one sets parent_folder_ and would overwrite a folder
  // picked earlier.
  if (!form_editable() || !source_) return;
  const auto chosen = kit::choose_destination_folder(this, parent_folder_, args_.collaborators);
  if (!chosen) return;
  // Only the parent changes here. The split folder or output file below it is worked out again by
  // update_destination, through evaluate_form.
  parent_folder_ = *chosen;
  evaluate_form();
}

// --- mode, summary, selection

void PdfSplitDialog::set_mode(const QString& mode) {
  if (mode != split::MODE_SPLIT_ALL && mode != split::MODE_EXTRACT_SELECTION) return;
  mode_ = mode;
  {
    // Covers both calls, because checking one button unchecks the other through the group. Without
    // it, the toggled signal of split_choice_ would call set_mode again from inside itself.
    const QSignalBlocker quiet(split_choice_);
    split_choice_->setChecked(!extraction());
    extract_choice_->setChecked(extraction());
  }
  apply_mode_texts();
  on_selection_edited();
}

void PdfSplitDialog::apply_mode_texts() {
  const bool extract = extraction();
  pages_section_->setVisible(extract);
  name_.heading->setText(extract ? QStringLiteral("Nom du PDF extrait") : QStringLiteral("Préfixe des fichiers"));
  name_.field->setToolTip(
      extract ? QStringLiteral(
                    "Cliquez ici pour modifier le nom du PDF extrait. L'extension .pdf sera ajoutée automatiquement.")
              : QStringLiteral("Cliquez ici pour modifier le préfixe des fichiers. Les numéros de page seront "
                               "ajoutés automatiquement."));
  name_.field->set_strip_pdf(extract);
  name_.help->setText(extract ? QStringLiteral("Vous pouvez modifier ce nom avant de lancer l'extraction. "
                                               "L'extension .pdf sera ajoutée automatiquement.")
                              : QStringLiteral("Les numéros de page seront ajoutés automatiquement."));
  actions_.primary->setText(extract ? QStringLiteral("Extraire les pages") : QStringLiteral("Décompiler le PDF"));
}

// When splitting, each page counts as one file, so a 12-page source announces 12. When extracting,
// the parsed selection gives the count, and a selection that yields no pages falls back to the
// length of the document.
void PdfSplitDialog::update_summary() {
  if (!source_) {
    summary_label_->clear();
    return;
  }
  const int pages = source_->page_count;
  if (!extraction()) {
    summary_label_->setText(QStringLiteral("%1 %2 PDF seront créés.")
                                .arg(pages)
                                .arg(pages == 1 ? QStringLiteral("fichier") : QStringLiteral("fichiers")));
    return;
  }
  const split::PageSelection selection = split::parse_page_selection(pages_field_->text(), pages);
  summary_label_->setText(selection.pages.isEmpty()
                              ? QStringLiteral("Ce document contient %1 page(s).").arg(pages)
                              : QStringLiteral("%1 page(s) sélectionnée(s).").arg(selection.pages.size()));
}

// Sets the page messages before evaluating the form, because form_valid refuses to start while the
// page error is not hidden. Leaving extraction must therefore hide that error, or a bad selection
// typed earlier would block a split that does not use it.
void PdfSplitDialog::on_selection_edited() {
  const QString text = pages_field_->text();
  if (!extraction() || !source_) {
    pages_error_label_->hide();
    if (!extraction()) pages_count_label_->clear();
  } else if (text.trimmed().isEmpty()) {
    pages_error_label_->hide();
    pages_count_label_->clear();
  } else {
    // Pages are checked against the page count of the current source, so the same text can be
    // right for one PDF and wrong for another.
    const split::PageSelection selection = split::parse_page_selection(text, source_->page_count);
    if (!selection.error.isEmpty()) {
      show_error(pages_error_label_, selection.error);
      pages_count_label_->clear();
    } else {
      pages_error_label_->hide();
      pages_count_label_->setText(QStringLiteral("%1 page(s) sélectionnée(s).").arg(selection.pages.size()));
    }
  }
  update_summary();
  evaluate_form();
}

// --- destination and form

void PdfSplitDialog::set_name_text(const QString& text) {
  name_.field->setText(text);
  name_.field->rearm_selection();
}

// Works out where the output goes from the name, parent folder and mode. At most one of
// split_folder_ and output_file_ is filled; the other is cleared so that a path from the previous
// mode cannot reach validation or the job.
void PdfSplitDialog::update_destination() {
  const QString name = name_.field->text();
  const std::optional<QString> name_error =
      extraction() ? merge::validate_output_basename(name) : split::validate_output_prefix(name);
  name_.show_error(name_error);
  if (!source_ || parent_folder_.isEmpty()) {
    destination_.line->setText(kit::NO_FOLDER_PROPOSED);
    split_folder_.clear();
    output_file_.clear();
    // With both paths now empty, this call clears any conflict message left from an earlier
    // destination.
    update_conflict_line();
    return;
  }
  if (!extraction()) {
    // A name typed by the user decides the folder: parent /docs and name " rapport " give
    // /docs/rapport_pages, the spaces being trimmed. Otherwise the folder is proposed from the
    // source path, and the prefix in the field has no part in it.
    split_folder_ = name_customised_
                        ? QDir(parent_folder_).filePath(name.trimmed() + QStringLiteral("_pages"))
                        : split::propose_split_subdirectory(source_->path, parent_folder_);
    output_file_.clear();
    destination_.line->setText(split_folder_);
  } else {
    QString candidate = merge::build_output_path(parent_folder_, name);
    // Only a valid name that the user has not edited may be changed to avoid an existing file. A
    // typed name is kept as it is, and a clash is reported by update_conflict_line instead.
    if (!name_customised_ && !name_error) {
      const QString unique = merge::ensure_unique_output_path(candidate);
      if (QFileInfo(unique).fileName() != QFileInfo(candidate).fileName()) {
        set_name_text(QFileInfo(unique).fileName());
        // Starts over so that validation and the path both use the new name. The recursion ends
        // once the unique path has the same file name as the candidate, and the return keeps this
        // outer pass from storing the outdated one.
        update_destination();
        return;
      }
    }
    output_file_ = candidate;
    split_folder_.clear();
    destination_.line->setText(output_file_);
  }
  update_conflict_line();
}

// Fills the conflict line, whose text form_valid treats as a veto. When splitting, only a folder
// named by the user is looked at: one that exists but is empty is accepted, while a single entry,
// even hidden, is a conflict.
void PdfSplitDialog::update_conflict_line() {
  QString conflict;
  if (!extraction() && name_customised_ && !split_folder_.isEmpty() && QFileInfo(split_folder_).isDir()) {
    const QDir folder(split_folder_);
    if (!folder.isReadable())
      conflict = QStringLiteral("Le dossier de destination n'est pas accessible.");
    else if (!folder.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
      conflict = QStringLiteral("Ce dossier existe déjà. Choisissez un autre nom.");
  } else if (extraction() && source_ && !output_file_.isEmpty()) {
    const auto error = split::validate_extract_destination(source_->path, output_file_);
    // Other errors from this check are not shown as a conflict. The match depends on the French
    // wording of the message, so changing that text in the split service would silence this line.
    if (error && error->contains(QStringLiteral("existe déjà")))
      conflict = QStringLiteral("Ce fichier existe déjà. Choisissez un autre nom.");
  }
  destination_.conflict->setText(conflict);
}

// Reads the labels as well as the data, so update_destination has to run first, as evaluate_form
// does, for the name error and conflict to be current.
bool PdfSplitDialog::form_valid() const {
  if (!source_ || parent_folder_.isEmpty()) return false;
  const QString name = name_.field->text();
  const auto name_error = extraction() ? merge::validate_output_basename(name) : split::validate_output_prefix(name);
  // isHidden tells whether the label itself was hidden. isVisible would also be false whenever the
  // window or a parent is not on screen, and errors would then go unnoticed.
  if (name_error || !name_.error->isHidden() || !pages_error_label_->isHidden()) return false;
  if (!destination_.conflict->text().isEmpty()) return false;
  // Last, the full set of inputs goes through the service's own validation. The one name is passed
  // as both prefix and base name, with the mode alongside; an error returned here makes the form
  // invalid without a message of its own.
  return !split::validate_split_inputs({.source_path = source_->path,
                                        .mode = mode_,
                                        .page_selection = pages_field_->text(),
                                        .output_prefix = name,
                                        .extract_basename = name,
                                        .output_directory = split_folder_,
                                        .output_file_path = output_file_,
                                        .auto_subdirectory = !name_customised_});
}

// The common end of every edit. It does nothing during a job, and after a success it only
// refreshes the controls, so the shown result is not replaced by a form state. In other states it
// recomputes the destination, then validity, then the state, in that order because each step reads
// the one before.
void PdfSplitDialog::evaluate_form() {
  if (job_running()) return;
  if (in_state(State::success)) {
    apply_controls();
    return;
  }
  // Inspects the file again each time, since it may have been changed, moved or deleted after it
  // was chosen.
  if (source_) source_ = merge::inspect_pdf_source(source_->path);
  update_destination();
  form_valid_ = form_valid();
  // Ready and initial are the only outcomes, so an edit made after a failure also takes the window
  // out of the error state.
  set_state(form_valid_ ? State::ready : State::initial);
}

// --- job

void PdfSplitDialog::start_job() {
  if (!form_editable() || job_.running()) return;
  // Checks once more at the moment of the click: the source or the destination may have changed on
  // disk since the last edit.
  evaluate_form();
  if (!form_valid_) return;
  set_state(State::running);
  outcome_.show_busy(QStringLiteral("Décompilation en cours…"), extraction() ? 4 : std::max(1, source_->page_count));

  // A new token for each job; reusing the last one would carry an earlier cancel request into this
  // run.
  cancel_token_ = std::make_shared<CancelToken>();
  const QString name = name_.field->text();
  // Everything the job needs is copied into the request here, so the worker never reads the
  // widgets. The fields are written in the order the struct declares them, as C++ requires of
  // designated initialisers.
  auto* worker = new PdfSplitWorker(service_factory_(),
                                    {.source_path = source_->path,
                                     .mode = mode_,
                                     .output_directory = split_folder_,
                                     .output_file_path = output_file_,
                                     .output_prefix = name,
                                     .extract_basename = name,
                                     .page_selection = pages_field_->text(),
                                     .auto_subdirectory = !name_customised_},
                                    cancel_token_);
  connect(worker, &PdfSplitWorker::started, this, &PdfSplitDialog::on_started);
  // Passing the window as context makes the lambda run in the window's thread, where touching a
  // label is allowed, and drops the connection if the window is destroyed.
  connect(worker, &PdfSplitWorker::status_changed, this, [this](const QString& text) { outcome_.runtime_status->setText(text); });
  connect(worker, &PdfSplitWorker::progress, this, &PdfSplitDialog::on_progress);
  connect(worker, &PdfSplitWorker::succeeded, this, &PdfSplitDialog::on_succeeded);
  connect(worker, &PdfSplitWorker::failed, this, &PdfSplitDialog::on_failed);
  connect(worker, &PdfSplitWorker::cancelled, this, &PdfSplitDialog::on_cancelled);
  job_.start(worker);
}

// Asks for a stop without changing the state: the window returns to the form only when the worker
// reports back, through on_cancelled if the request was honoured.
void PdfSplitDialog::cancel_job() { kit::request_cancel(cancel_token_); }

void PdfSplitDialog::on_started() { outcome_.runtime_status->setText(QStringLiteral("Traitement en cours…")); }

void PdfSplitDialog::on_progress(int current, int total) {
  // A maximum of 0 would turn a Qt bar into an endless busy indicator, so it is kept at 1 or more.
  // The value is held to the total because Qt ignores one above the maximum: 7 of 5 shows as 5.
  outcome_.progress->setMaximum(std::max(total, 1));
  outcome_.progress->setValue(std::min(current, total));
}

void PdfSplitDialog::on_succeeded(const PdfSplitResult& result) {
  // Stored before the state changes, because apply_controls reads it to decide whether compression
  // can be offered.
  last_result_ = result;
  technical_details_ = result.technical_details;
  outcome_.show_success(
      QStringLiteral("✓ Extraction terminée"),
      QStringList{QStringLiteral("Pages extraites : %1").arg(result.output_total_pages),
                  QStringLiteral("PDF créés : %1").arg(result.output_file_count),
                  QStringLiteral("Taille totale : %1").arg(merge::format_size_bytes(result.output_total_size)),
                  QStringLiteral("Durée : %1 s").arg(result.duration_seconds, 0, 'f', 1),
                  QStringLiteral("Destination : %1").arg(result.output_directory)});
  outcome_.show_success_warning(result.warning);
  set_state(State::success);
  actions_.another->setFocus();
  scroll_to_result(outcome_.success.frame);
}

void PdfSplitDialog::on_failed(const QString& message) {
  outcome_.show_error(QStringLiteral("Extraction impossible"), message);
  // The form is not evaluated here, which would replace the error state at once. form_valid_ is
  // still true from the start of the job, so apply_controls leaves the main button enabled for
  // another try.
  set_state(State::error);
}

void PdfSplitDialog::on_cancelled() {
  tdb::stop_toolbox_busy_visuals(outcome_.progress, outcome_.runtime_status);
  outcome_.runtime_status->setText(QStringLiteral("Extraction annulée."));
  // Sets the state before evaluating, since evaluate_form returns immediately while a job counts
  // as running.
  reset_state(State::initial);
  evaluate_form();
}

// --- states

void PdfSplitDialog::apply_controls() {
  const bool running = job_running();
  const bool success = in_state(State::success);
  const bool ready = in_state(State::ready);
  const bool error = in_state(State::error);
  // After a failure the job may be retried with the same inputs, as long as they were valid when
  // last evaluated.
  const bool main_enabled = ready || (error && form_valid_);
  // Compression takes a single file, so it is offered only when the result has exactly one path
  // and that path is not blank.
  const bool one_output = last_result_ && last_result_->output_paths.size() == 1 &&
                          !last_result_->output_paths.first().trimmed().isEmpty();

  actions_.apply(*this, {.running = running,
                         .success = success,
                         .primary_enabled = main_enabled,
                         .open_pdf = extraction(),
                         .compress = extraction() && one_output});
  // The default button, the one Enter presses, moves with the state: the main action when it can
  // run, the restart button after a success, and the close button otherwise, including during a
  // job.
  actions_.primary->setDefault(main_enabled);
  kit::style_button(actions_.another, success, primary_btn_style(), secondary_btn_style());
  actions_.another->setDefault(success);
  kit::style_button(close_button(), false, primary_btn_style(), secondary_btn_style());
  close_button()->setDefault(!main_enabled && !success);

  // Inputs are locked during a job and also after a success, so the form still matches the result
  // on screen until the user starts another.
  const bool inputs = !running && !success;
  for (QWidget* widget : std::initializer_list<QWidget*>{choose_button_, drop_zone_, split_choice_, extract_choice_,
                                                         name_.field})
    widget->setEnabled(inputs);
  // These act on a source already chosen, so they stay disabled until there is one.
  for (QWidget* widget : std::initializer_list<QWidget*>{replace_button_, remove_button_, destination_.button})
    widget->setEnabled(inputs && source_.has_value());
  pages_field_->setEnabled(inputs && extraction());
  action_bar()->schedule_relayout();
}

// --- result actions

void PdfSplitDialog::open_result_file() {
  if (!last_result_ || last_result_->output_paths.isEmpty()) return;
  const QFileInfo file(last_result_->output_paths.first());
  if (file.isFile()) args_.collaborators.opener(file.absoluteFilePath());
}

void PdfSplitDialog::open_result_folder() {
  if (!last_result_) return;
  const QFileInfo folder(last_result_->output_directory);
  if (!last_result_->output_directory.isEmpty() && folder.isDir()) args_.collaborators.opener(folder.absoluteFilePath());
}

void PdfSplitDialog::compress_result() {
  // Repeats the conditions behind the button, so a call from elsewhere cannot hand over a split
  // into many files.
  if (!last_result_ || !extraction() || last_result_->output_paths.size() != 1) return;
  // The state is passed as a function, not a value, so that it can be asked again later, when the
  // window may have moved on from the result.
  kit::hand_over_to_compression(
      this, actions_.compress, last_result_->output_paths.first(), args_.collaborators.warning,
      [this](const QString& path) { Q_EMIT request_compress_pdf(path); },
      [this] { return in_state(State::success); });
}

// remove_source goes first, while the window is still in the success state: emptying the name then
// does not count as the user's edit, and naming starts out automatic. Switching the mode
// afterwards evaluates the form again with no source.
void PdfSplitDialog::start_another() {
  remove_source();
  set_mode(split::MODE_SPLIT_ALL);
  outcome_.progress->hide();
  outcome_.runtime_status->clear();
  technical_details_.clear();
  scroll_to_top();
}

}  // namespace toolbox_pdf_split_dialog

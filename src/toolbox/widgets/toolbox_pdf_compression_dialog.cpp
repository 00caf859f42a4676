// The "Compresser PDF" window and its compression worker.
#include "toolbox/widgets/toolbox_pdf_compression_dialog.h"

#include "foundation/widgets/eliding_radio_button.h"
#include "toolbox/detection/toolbox_dependency_manager_worker.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace toolbox_pdf_compression_dialog {

namespace kit = toolbox_tool_window_kit;
namespace tdb = toolbox_dialog_base;
using State = toolbox_dialog_base::ToolJobState;
namespace service = toolbox_pdf_compression_service;

namespace {

// The saved summary marks a reduction with a leading minus sign ("-7.39 Mo (62.0 %)"); after
// "Gain : " that sign reads as a loss, so the gain shows the saved amount without it.
QString gain_text(const PdfCompressionResult& result) {
  // Only a positive saving loses its sign: "-7.39 Mo (62.0 %)" becomes "7.39 Mo (62.0 %)". When
  // nothing was saved or the file grew, the summary is shown exactly as the service formatted it.
  const QString summary = service::format_saved_summary(result.saved_bytes, result.saved_percent);
  return result.saved_bytes > 0 && summary.startsWith(QLatin1Char('-')) ? summary.mid(1) : summary;
}

const QString TITLE = kit::COMPRESS_TITLE;
const QString GHOSTSCRIPT_ID = QStringLiteral("ghostscript");

// Copies the record out of the map, or gives nullopt when there is no entry; ghostscript_usable()
// treats both a missing record and an incomplete one as "not usable".
std::optional<DependencyInfo> ghostscript_of(const kit::DependencyMap& dependencies) {
  const auto found = dependencies.constFind(GHOSTSCRIPT_ID);
  if (found == dependencies.constEnd()) return std::nullopt;
  return *found;
}

}  // namespace

// --- worker

PdfCompressionWorker::PdfCompressionWorker(std::optional<DependencyInfo> ghostscript, service::CompressRequest request,
                                           std::shared_ptr<CancelToken> cancel_token)
    : ghostscript_(std::move(ghostscript)), request_(std::move(request)), cancel_token_(std::move(cancel_token)) {
  // A queued connection can carry the result between threads only if its type is known to Qt's
  // meta-type system.
  qRegisterMetaType<PdfCompressionResult>();
}

// Builds the service and compresses inside the kit's exception wrapper, then ends with an outcome
// signal. The callbacks only emit signals; the window's slots do the widget work, because widgets
// may be touched only from the GUI thread.
void PdfCompressionWorker::run() {
  kit::run_reporting_exceptions(this, [this] {
    service::PdfCompressionService compression(ghostscript_);
    // The callbacks and the token pointer go into a local copy, so request_ stays as the window
    // supplied it.
    service::CompressRequest request = request_;
    // The request holds a bare pointer; the worker's own shared_ptr keeps the token alive even if
    // the window replaces its reference meanwhile.
    request.cancel_token = cancel_token_.get();
    request.progress_callback = [this](int done, int total) { Q_EMIT progress(done, total); };
    request.status_callback = [this](const QString& text) { Q_EMIT status_changed(text); };
    const PdfCompressionResult result = compression.compress(request);
    // A result without useful gain travels through failed, and on_failed recognises it by
    // comparing the text with NO_GAIN_MESSAGE, so that wording is part of the contract between
    // worker and window. A cancelled result is excluded here and goes to emit_outcome, even if it
    // is also marked as having no gain.
    if (result.no_useful_gain && !result.cancelled)
      Q_EMIT failed(result.user_message.isEmpty() ? service::NO_GAIN_MESSAGE : result.user_message);
    else
      kit::emit_outcome(this, result, QStringLiteral("Échec de la compression."));
  });
}

// --- window

PdfCompressionDialog::PdfCompressionDialog(const kit::ToolWindowArgs& args, const QString& initial_pdf_path,
                                           CompressionWindowServices services)
    : ToolDialogBase({.title = TITLE,
                      .description = QStringLiteral("Réduit la taille d'un document PDF. L'original n'est jamais modifié."),
                      .parent = args.parent,
                      .settings_key = QStringLiteral("compress_pdf"),
                      .primary_btn_style = args.primary_btn_style,
                      .secondary_btn_style = args.secondary_btn_style,
                      .show_technical_details = false}),
      args_(args),
      services_(std::move(services)),
      ghostscript_(ghostscript_of(args.dependencies)),
      job_(this, QStringLiteral("pdf_compression")) {
  setWindowModality(Qt::WindowModal);
  status_label()->hide();
  build_ghostscript_panel();
  build_form();
  build_actions();
  // Has to follow the three builders: it dereferences the panel and the form, and the refresh it
  // triggers works on the controls they create.
  apply_ghostscript_state();
  if (!initial_pdf_path.isEmpty()) {
    // Deferred to the next turn of the event loop because loading may open a warning box, which
    // should not happen inside the constructor. With the dialog as context, the call is dropped if
    // the window is destroyed first.
    QTimer::singleShot(0, this, [this, initial_pdf_path] { set_initial_pdf(initial_pdf_path); });
  }
}

// The panel is created once and stays in the layout; apply_ghostscript_state() alone decides
// whether it and its install button are visible.
void PdfCompressionDialog::build_ghostscript_panel() {
  ghostscript_panel_ = kit::make_component_panel(
      {.kind = kit::PanelKind::Error,
       .title = QStringLiteral("Composant nécessaire"),
       .title_object_name = QStringLiteral("gsMissingAlertTitle"),
       .body = QStringLiteral("Ghostscript doit être installé pour utiliser la compression PDF. L'installation est "
                              "gratuite. Les autres fonctions de Zorva restent disponibles."),
       .body_object_name = QStringLiteral("gsMissingAlertBody"),
       .install_text = QStringLiteral("Installer Ghostscript"),
       .styled_body = false,
       .spacing = 8},
      primary_btn_style(), secondary_btn_style());
  tool_content_layout()->addWidget(ghostscript_panel_.frame);
  connect(ghostscript_panel_.install, &QPushButton::clicked, this, &PdfCompressionDialog::install_ghostscript);
  connect(ghostscript_panel_.recheck, &QPushButton::clicked, this, &PdfCompressionDialog::recheck_ghostscript);
}

void PdfCompressionDialog::build_form() {
  // One container for all the inputs, so that apply_ghostscript_state() can disable them together.
  // It has no parent until it is added to the content layout at the end of this method.
  form_ = new QWidget;
  auto* layout = new QVBoxLayout(form_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(tdb::make_body_label(kit::LOCAL_NOTICE, false, true));

  drop_zone_ = new kit::PdfDropZone(QStringLiteral("Glissez-déposez un fichier PDF ici"),
                                    QStringLiteral("Un seul fichier PDF à la fois."), kit::PdfDropZone::Accepts::OnePdf);
  drop_zone_->set_look(QStringLiteral("dropFrame"), 12);
  drop_zone_->set_folder_refusal(QStringLiteral("Veuillez déposer un fichier PDF, pas un dossier."));
  drop_zone_->layout()->setContentsMargins(16, 18, 16, 18);
  drop_zone_->layout()->setSpacing(6);
  // value(0) gives an empty string for an empty list, where at(0) would be out of range;
  // load_source() then validates whatever arrives.
  connect(drop_zone_, &kit::PdfDropZone::files_dropped, this,
          [this](const QStringList& paths) { load_source(paths.value(0)); });
  connect(drop_zone_, &kit::PdfDropZone::invalid_drop, this,
          [this](const QString& text) { args_.collaborators.warning(this, TITLE, text); });
  layout->addWidget(drop_zone_);

  choose_button_ = kit::toolbox_secondary_button(QStringLiteral("Choisir un PDF"));
  remove_button_ = kit::toolbox_secondary_button(QStringLiteral("Retirer"));
  remove_button_->setEnabled(false);
  auto* choice_row = new QHBoxLayout;
  choice_row->addWidget(choose_button_);
  choice_row->addWidget(remove_button_);
  choice_row->addStretch(1);
  layout->addLayout(choice_row);
  connect(choose_button_, &QPushButton::clicked, this, &PdfCompressionDialog::choose_source);
  connect(remove_button_, &QPushButton::clicked, this, &PdfCompressionDialog::clear_source);

  name_label_ = tdb::make_body_label(kit::NO_FILE_SELECTED, false, true);
  path_label_ = tdb::make_body_label(QString(), false, true);
  size_label_ = tdb::make_body_label(QString(), false, true);
  for (QLabel* label : {name_label_, path_label_, size_label_}) layout->addWidget(label);

  layout->addWidget(tdb::make_body_label(QStringLiteral("Niveau de compression"), true));
  // The group is exclusive by default, so checking one profile unchecks the others. Parented to
  // the window, it does not own the buttons, which belong to the form.
  profiles_ = new QButtonGroup(this);
  for (const service::CompressionProfile& profile : service::COMPRESSION_PROFILES()) {
    auto* button = new ElidingRadioButton(profile.title + QStringLiteral(" — ") + profile.description);
    // The id rides on the button itself, so selected_profile_id() needs neither the order of the
    // profiles nor their visible text.
    button->setProperty("profile_id", profile.profile_id);
    button->setChecked(profile.profile_id == service::DEFAULT_PROFILE_ID);
    profiles_->addButton(button);
    layout->addWidget(button);
    if (!profile.warning.isEmpty()) layout->addWidget(tdb::make_body_label(profile.warning, false, true));
  }

  destination_ = kit::add_destination_section(layout, QStringLiteral("Destination"),
                                              QStringLiteral("Choisir la destination"), kit::NO_DESTINATION_PROPOSED);
  // There is nothing to propose a destination from until a source is loaded; apply_controls()
  // enables the button afterwards.
  destination_.button->setEnabled(false);
  connect(destination_.button, &QPushButton::clicked, this, &PdfCompressionDialog::choose_destination);
  keep_only_smaller_ = new QCheckBox(QStringLiteral("Ne conserver le résultat que s'il est plus petit"));
  keep_only_smaller_->setChecked(true);
  layout->addWidget(keep_only_smaller_);
  tool_content_layout()->addWidget(form_);

  outcome_ = kit::ToolOutcomePanels::add_to(tool_content_layout(),
                                            {.success_title = QStringLiteral("✓ Compression terminée"),
                                             .success_warning = true,
                                             .information = true});
}

void PdfCompressionDialog::build_actions() {
  actions_ = kit::add_tool_actions(*this,
                                   {.primary = QStringLiteral("Compresser"),
                                    .another = QStringLiteral("Compresser un autre PDF"),
                                    .compress = false},
                                   2);
  actions_.style(*this);
  connect(actions_.primary, &QPushButton::clicked, this, &PdfCompressionDialog::start_compression);
  // The token is read at the moment of the click, not when connecting, since start_compression()
  // creates a new one for each job.
  connect(actions_.cancel, &QPushButton::clicked, this, [this] { kit::request_cancel(cancel_token_); });
  connect(actions_.open_pdf, &QPushButton::clicked, this, [this] {
    // last_result_ is reset when a new source replaces a finished job and when another job starts,
    // so the path can be empty here; the kit call receives an empty string in that case.
    kit::open_result_file(this, TITLE, last_result_ ? last_result_->output_path : QString(), args_.collaborators);
  });
  connect(actions_.open_folder, &QPushButton::clicked, this, [this] {
    if (!last_result_ || last_result_->output_path.isEmpty()) {
      args_.collaborators.warning(this, TITLE, QStringLiteral("Aucun dossier à ouvrir."));
      return;
    }
    kit::open_result_folder(this, TITLE, last_result_->output_path, args_.collaborators);
  });
  connect(actions_.another, &QPushButton::clicked, this, &PdfCompressionDialog::compress_another);
}

// --- Ghostscript

bool PdfCompressionDialog::ghostscript_usable() const {
  // All three are required: a record marked installed but with an empty path still counts as
  // unusable, because the path is needed to run the program.
  return ghostscript_ && ghostscript_->installed && !ghostscript_->path.isEmpty();
}

// Brings the panel, the form and the technical details in line with the current Ghostscript
// record. Call it after every change of ghostscript_, as recheck_ghostscript() does.
void PdfCompressionDialog::apply_ghostscript_state() {
  const bool usable = ghostscript_usable();
  ghostscript_panel_.frame->setVisible(!usable);
  // Without an installer callback the install button would do nothing, so only the recheck button
  // remains.
  ghostscript_panel_.install->setVisible(!usable && static_cast<bool>(services_.install_ghostscript));
  form_->setEnabled(usable);
  technical_details_ = usable ? QStringLiteral("ghostscript installed=True path=") + ghostscript_->path
                              : QStringLiteral("ghostscript installed=False");
  refresh_form();
}

// With a manager, its synchronous probe is used and the matching record picked out; if none
// matches, the previous record is kept. Without one, Ghostscript is probed directly. Either way
// the window is then brought up to date.
void PdfCompressionDialog::recheck_ghostscript() {
  if (args_.manager) {
    for (const DependencyInfo& record : args_.manager->probe_sync())
      if (record.dependency_id == GHOSTSCRIPT_ID) ghostscript_ = record;
  } else {
    ghostscript_ = toolbox_dependency_manager::probe_ghostscript();
  }
  apply_ghostscript_state();
}

void PdfCompressionDialog::install_ghostscript() {
  if (!services_.install_ghostscript) return;
  // The installer may call back after this window has been destroyed; the QPointer is then null
  // and the callback returns without touching it.
  const QPointer<PdfCompressionDialog> self(this);
  services_.install_ghostscript(this, [self] {
    if (!self) return;
    self->recheck_ghostscript();
    kit::bring_back_to_front_later(self);
  });
  kit::bring_back_to_front_later(this);
}

// --- source and destination

bool PdfCompressionDialog::set_initial_pdf(const QString& path) {
  // Both checks matter: a result slot sets the final state before on_thread_ended() runs, so the
  // job object can still be busy when the state no longer says so. False tells the caller that the
  // PDF was not taken.
  if (job_running() || job_.running()) return false;
  return load_source(path);
}

// The common route for dropped, chosen and initial files. Validation comes before any change, so a
// refused file leaves the previous selection, destination and results untouched.
bool PdfCompressionDialog::load_source(const QString& path) {
  if (job_running()) return false;
  if (const auto error = service::validate_input_pdf(path)) {
    args_.collaborators.warning(this, TITLE, *error);
    return false;
  }
  const QFileInfo info(toolbox_pdf_merge_service::canonical_path(path, false));
  input_path_ = info.absoluteFilePath();
  // A new source replaces the destination too, including one the user had chosen for the previous
  // file.
  output_path_ = service::propose_output_path(input_path_);
  outcome_.hide();
  actions_.hide_results();
  name_label_->setText(info.fileName());
  path_label_->setText(input_path_);
  size_label_->setText(QStringLiteral("Taille d'origine : ") + service::format_size_bytes(std::max<qint64>(0, info.size())));
  destination_.line->setText(output_path_);
  destination_.conflict->setText(kit::destination_conflict_text(output_path_));
  // A finished state has to be left explicitly: refresh_form() returns early on success, so the
  // new file would otherwise keep the controls locked. The old result goes as well, so the open
  // buttons cannot point to it.
  if (in_state(State::success) || in_state(State::error) || in_state(State::no_gain)) {
    last_result_.reset();
    reset_state(State::initial);
  }
  refresh_form();
  return true;
}

void PdfCompressionDialog::choose_source() {
  // An empty optional means no file was chosen, and the current source then stays as it is.
  if (const auto chosen = kit::choose_one_file(this, QStringLiteral("Choisir un PDF"), input_path_,
                                               QStringLiteral("Documents PDF (*.pdf)"), args_.collaborators))
    load_source(*chosen);
}

// Empties the paths and their labels together; with no input path form_valid() is false, so the
// refresh falls back to the initial state unless a job is running or has succeeded.
void PdfCompressionDialog::clear_source() {
  input_path_.clear();
  output_path_.clear();
  name_label_->setText(kit::NO_FILE_SELECTED);
  for (QLabel* label : {path_label_, size_label_, destination_.conflict}) label->clear();
  destination_.line->setText(kit::NO_DESTINATION_PROPOSED);
  refresh_form();
}

void PdfCompressionDialog::choose_destination() {
  if (input_path_.isEmpty()) return;
  const QString start = output_path_.isEmpty() ? service::propose_output_path(input_path_) : output_path_;
  // The chooser gets the same destination check that form_valid() applies later, tied to the
  // current source, so both judge a path by one rule.
  const auto chosen = kit::choose_pdf_destination(this, TITLE, start, args_.collaborators, [this](const QString& path) {
    return service::validate_output_destination(input_path_, path);
  });
  if (!chosen) return;
  output_path_ = *chosen;
  destination_.line->setText(output_path_);
  destination_.conflict->setText(kit::destination_conflict_text(output_path_));
  refresh_form();
}

// The validators return an error text when they refuse, so a filled optional means invalid. A
// destination conflict also blocks the start, it is not just a notice. Used by the refresh, the
// controls and the start itself.
bool PdfCompressionDialog::form_valid() const {
  if (input_path_.isEmpty() || output_path_.isEmpty()) return false;
  if (service::validate_input_pdf(input_path_)) return false;
  if (service::validate_output_destination(input_path_, output_path_)) return false;
  return kit::destination_conflict_text(output_path_).isEmpty();
}

// Derives ready or initial from the form. A running job is left alone, and success is kept with
// only its controls refreshed; error and no_gain give way to ready or initial as soon as the form
// is refreshed.
void PdfCompressionDialog::refresh_form() {
  if (job_running()) return;
  if (in_state(State::success)) {
    apply_controls();
    return;
  }
  set_state(form_valid() ? State::ready : State::initial);
}

QString PdfCompressionDialog::selected_profile_id() const {
  const QAbstractButton* checked = profiles_->checkedButton();
  return checked ? checked->property("profile_id").toString() : service::DEFAULT_PROFILE_ID;
}

// --- compressing

void PdfCompressionDialog::start_compression() {
  // The conditions are tested again although the button is normally disabled: the files on disk
  // may have changed since the controls were last updated, and the previous job may still be
  // ending.
  if (job_running() || job_.running()) return;
  if (!ghostscript_usable()) return;
  if (!form_valid()) {
    args_.collaborators.warning(this, TITLE, QStringLiteral("Veuillez compléter le formulaire."));
    return;
  }
  outcome_.hide();
  actions_.hide_results();
  last_result_.reset();
  set_state(State::running);
  outcome_.show_busy(service::BUSY_STATUS);

  // A fresh token for each job, so a cancellation asked of the previous one cannot stop this one.
  cancel_token_ = std::make_shared<CancelToken>();
  // The worker receives copies of the paths and options as they are now; later changes in the
  // window do not reach the running job.
  auto* worker = new PdfCompressionWorker(ghostscript_,
                                          {.input_path = input_path_,
                                           .output_path = output_path_,
                                           .profile_id = selected_profile_id(),
                                           .keep_only_if_smaller = keep_only_smaller_->isChecked()},
                                          cancel_token_);
  // All signals are connected before the job starts, so that no early progress or outcome is lost.
  connect(worker, &PdfCompressionWorker::progress, this, &PdfCompressionDialog::on_progress);
  connect(worker, &PdfCompressionWorker::status_changed, this, [this](const QString& text) { outcome_.runtime_status->setText(text); });
  connect(worker, &PdfCompressionWorker::succeeded, this, &PdfCompressionDialog::on_succeeded);
  connect(worker, &PdfCompressionWorker::failed, this, &PdfCompressionDialog::on_failed);
  connect(worker, &PdfCompressionWorker::cancelled, this, &PdfCompressionDialog::on_cancelled);
  job_.start(worker, {.on_started = [this] { outcome_.runtime_status->setText(service::BUSY_STATUS); },
                      .on_ended = [this] { on_thread_ended(); }});
}

void PdfCompressionDialog::on_progress(int done, int total) {
  // With a known total the bar is bounded: 5 of 3 shows 3 of 3. A total of 0 or a negative count
  // sets the range to 0–0, which Qt draws as a busy indicator.
  if (total > 0 && done >= 0) {
    outcome_.progress->setRange(0, total);
    outcome_.progress->setValue(std::min(done, total));
  } else {
    outcome_.progress->setRange(0, 0);
  }
}

void PdfCompressionDialog::on_succeeded(const PdfCompressionResult& result) {
  // Stored first because the open-file and open-folder buttons read the output path from here. The
  // duration below keeps one decimal: 12.34 gives "12.3 s".
  last_result_ = result;
  outcome_.show_success(
      QStringLiteral("✓ Compression terminée"),
      {QStringLiteral("Taille d'origine : ") + service::format_size_bytes(result.input_size),
       QStringLiteral("Taille finale : ") + service::format_size_bytes(result.output_size),
       QStringLiteral("Gain : ") + gain_text(result),
       QStringLiteral("Durée : %1 s").arg(result.duration_seconds, 0, 'f', 1),
       QStringLiteral("Fichier créé : ") + QFileInfo(result.output_path).fileName()});
  outcome_.show_success_warning(result.warning);
  technical_details_ = result.technical_details;
  set_state(State::success);
  actions_.another->setFocus();
  scroll_to_result(outcome_.success.frame);
}

void PdfCompressionDialog::on_failed(const QString& message) {
  // The worker sends a missing gain through the same signal as real errors; this text comparison
  // sends it to the neutral information panel and the no_gain state instead of the error panel.
  if (message == service::NO_GAIN_MESSAGE) {
    outcome_.show_information(QStringLiteral("Aucun gain utile"),
                              QStringLiteral("Aucun gain utile n'a été obtenu. L'original a été conservé."));
    set_state(State::no_gain);
    actions_.another->setFocus();
    scroll_to_result(outcome_.information.frame);
    return;
  }
  outcome_.show_error(QStringLiteral("Compression impossible"), message);
  set_state(State::error);
  scroll_to_result(outcome_.error.frame);
}

void PdfCompressionDialog::on_cancelled() {
  outcome_.show_error(QStringLiteral("Compression annulée"),
                      QStringLiteral("Aucun fichier n'a été créé. L'original est intact."));
  // Cancelling shares the error state, so the inputs are unlocked again and the same file can be
  // retried.
  set_state(State::error);
  scroll_to_result(outcome_.error.frame);
}

// Does the clean-up common to success, failure and cancellation once the job has ended. The
// controls are applied again because the result slot ran while the job was still finishing.
void PdfCompressionDialog::on_thread_ended() {
  actions_.cancel->hide();
  outcome_.hide_progress();
  apply_controls();
}

// --- controls

void PdfCompressionDialog::apply_controls() {
  const bool running = job_running();
  const bool success = in_state(State::success);
  const bool no_gain = in_state(State::no_gain);
  const bool after_job = success || no_gain || in_state(State::error);
  // Success blocks a second run until another PDF is asked for, while error and no_gain allow a
  // retry, for instance with a different profile.
  const bool compress_enabled = ghostscript_usable() && !running && !success && form_valid();

  actions_.apply(*this, {.running = running,
                         .success = success,
                         .primary_enabled = compress_enabled,
                         .another_without_success = after_job});
  actions_.another->setEnabled(after_job);
  kit::style_button(actions_.another, success || no_gain, primary_btn_style(), secondary_btn_style());
  // After a success Enter starts over with another PDF; the primary button cannot compete for it
  // then, because compress_enabled is false.
  actions_.another->setDefault(success || no_gain);
  actions_.primary->setDefault(compress_enabled &&
                               (in_state(State::ready) || no_gain || actions_.another->isHidden()));
  // Keeps Enter from closing the window when no other button is the default.
  close_button()->setDefault(false);

  // Inputs stay locked after success so that the form keeps matching the result shown. While
  // Ghostscript is missing, form_ itself is disabled, and Qt keeps its children disabled whatever
  // is set here.
  const bool locked = running || success;
  for (QWidget* widget : std::initializer_list<QWidget*>{choose_button_, drop_zone_, keep_only_smaller_})
    widget->setEnabled(!locked);
  for (QAbstractButton* button : profiles_->buttons()) button->setEnabled(!locked);
  remove_button_->setEnabled(!locked && !input_path_.isEmpty());
  destination_.button->setEnabled(!locked && !input_path_.isEmpty());
  action_bar()->schedule_relayout();
}

void PdfCompressionDialog::compress_another() {
  last_result_.reset();
  outcome_.hide();
  actions_.hide_results();
  outcome_.runtime_status->clear();
  // Must precede clear_source(): its refresh leaves a success state as it is, so the form would
  // otherwise remain locked.
  reset_state(State::initial);
  clear_source();
  choose_button_->setFocus();
  scroll_to_top();
}

// --- closing

void PdfCompressionDialog::closeEvent(QCloseEvent* event) {
  // Describes to the kit how to close during a compression: what to ask, how to cancel, and what
  // to do on release. on_released calls the cancelled slot and then the end-of-job slot, the same
  // order as a job that ends by itself.
  const kit::JobClose close{.title = TITLE,
                            .question = QStringLiteral("Une compression est en cours. Voulez-vous l'annuler ?"),
                            .cancel = [this] { kit::request_cancel(cancel_token_); },
                            .on_released = [this] {
                              on_cancelled();
                              on_thread_ended();
                            }};
  // The base class handles the event only when the kit agrees to the close; otherwise nothing more
  // is done with it here.
  if (kit::confirm_close_during_job(event, job_running(), this, close, args_.collaborators, job_))
    ToolDialogBase::closeEvent(event);
}

}  // namespace toolbox_pdf_compression_dialog

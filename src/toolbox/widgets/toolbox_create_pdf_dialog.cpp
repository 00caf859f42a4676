// The "Créer PDF" window, its drop zone and its conversion worker.
#include "toolbox/widgets/toolbox_create_pdf_dialog.h"

#include "toolbox/detection/toolbox_dependency_manager_worker.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace toolbox_create_pdf_dialog {

namespace kit = toolbox_tool_window_kit;
namespace tdb = toolbox_dialog_base;
using State = toolbox_dialog_base::ToolJobState;
namespace service = toolbox_create_pdf_service;

namespace {

// Takes one document or image from the user and has it converted to PDF on a job thread. A drop
// and the file chooser both end in select_file, which validates the path, proposes a destination
// and refreshes the form. start_creation then hands both paths, a service built from the
// dependency map and a new cancel token to a worker, whose signals come back to the on_ slots. The
// paths and the dependency map are shared by the checks and the labels, so code that changes one
// has to refresh the compatibility text and the form afterwards. refresh_form derives the window's
// state from them, and apply_controls maps that state to buttons and fields.
const QString TITLE = QStringLiteral("Créer PDF");
const QString LIBREOFFICE_ID = QStringLiteral("libreoffice");

// The page's providers only: without one the platform's look stays.
void style_from(QPushButton* button, const tdb::StyleProvider& provider) {
  // The sheet is assigned in both cases, so an earlier one is replaced, such as the disabled look
  // apply_controls puts on the primary button.
  button->setStyleSheet(provider ? provider() : QString());
  button->setMinimumHeight(36);
}

// A yes or no answer for a drag in progress; refusal() finds the wording for a drop. isFile is
// false for a folder and for a missing path, and the dangerous list wins should an extension stand
// in both lists.
bool usable_file(const QString& path) {
  const QFileInfo info(path);
  const QString ext = service::extension_of(path);
  return info.isFile() && service::is_supported_extension(ext) && !service::is_dangerous_extension(ext);
}

}  // namespace

QString file_chooser_filter() {
  // The extensions carry their dot, so ".csv" becomes "*.csv". Sorting makes the text independent
  // of the container's own order.
  QStringList patterns;
  for (const QString& ext : service::SUPPORTED_EXTENSIONS) patterns << QLatin1Char('*') + ext;
  patterns.sort();
  // Qt's file dialogs read the patterns from between the parentheses, separated by spaces, so both
  // are syntax here and not just layout.
  return QStringLiteral("Documents compatibles (%1)").arg(patterns.join(QLatin1Char(' ')));
}

// --- drop zone

DropFrame::DropFrame(QWidget* parent) : SingleFileDropZone(parent) {
  // The sheet below selects by this name. QLabel derives from QFrame, so a plain QFrame rule would
  // draw the dashed border around both labels as well.
  setObjectName(QStringLiteral("createPdfDropFrame"));
  setAcceptDrops(true);
  // Asks Qt to repaint the frame when the pointer enters or leaves, which the :hover rule depends
  // on.
  setAttribute(Qt::WA_Hover);
  setMinimumHeight(96);
  setStyleSheet(QStringLiteral(
      "QFrame#createPdfDropFrame { background: white; border: 2px dashed #B8C7DA; border-radius: 12px; }"
      "QFrame#createPdfDropFrame:hover { border-color: #168BFF; }"));
  auto* layout = new QVBoxLayout(this);
  QLabel* heading = tdb::make_body_label(QStringLiteral("Glissez-déposez un fichier ici"), true);
  QLabel* hint = tdb::make_body_label(QStringLiteral("Un seul fichier compatible à la fois."), false, true);
  for (QLabel* label : {heading, hint}) {
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
  }
}

// Returns the message to show, or nothing when the drop is acceptable. Existence is not tested
// here; select_file validates the path again.
std::optional<QString> DropFrame::refusal(const QList<QUrl>& urls) const {
  // Comes first because first() needs a non-empty list. No URL at all gets the same text as two.
  if (urls.size() != 1) return QStringLiteral("Un seul fichier à la fois.");
  // A URL that is not local becomes an empty path, so it shares the message of an unreadable one.
  const QString path = urls.first().isLocalFile() ? urls.first().toLocalFile() : QString();
  if (path.isEmpty()) return QStringLiteral("Chemin de fichier invalide.");
  // Tested before the extension: a folder named "a.pdf" would otherwise pass as a document.
  if (QFileInfo(path).isDir()) return QStringLiteral("Veuillez déposer un fichier, pas un dossier.");
  const QString ext = service::extension_of(path);
  if (service::is_dangerous_extension(ext) || !service::is_supported_extension(ext))
    return QStringLiteral("Format non pris en charge.");
  return std::nullopt;
}

// Stricter than refusal(), since the file must also exist. The size test guards first() against an
// empty list.
bool DropFrame::accepts_drag(const QList<QUrl>& urls) const {
  return urls.size() == 1 && urls.first().isLocalFile() && usable_file(urls.first().toLocalFile());
}

// --- worker

CreatePdfWorker::CreatePdfWorker(CreatePdfService service, QString input_path, QString output_path,
                                 std::shared_ptr<CancelToken> cancel_token)
    : service_(std::move(service)),
      input_path_(std::move(input_path)),
      output_path_(std::move(output_path)),
      cancel_token_(std::move(cancel_token)) {
  // The result travels in a signal from the job thread to the window's thread, and queued delivery
  // needs the type known to Qt's meta-object system.
  qRegisterMetaType<CreatePdfResult>();
}

// Touches no widget: the status texts and the outcome leave as signals. The worker holds its own
// copies of the paths, so later changes in the window do not reach a conversion under way.
void CreatePdfWorker::run() {
  kit::run_reporting_exceptions(this, [this] {
    // The service gets a bare pointer to the token. The worker's shared_ptr keeps it alive during
    // the call, even if the window drops its own reference.
    const CreatePdfResult result = service_.create(input_path_, output_path_, cancel_token_.get(),
                                                   [this](const QString& text) { Q_EMIT status_changed(text); });
    kit::emit_outcome(this, result, QStringLiteral("Échec de la conversion."));
  });
}

// --- window

CreatePdfDialog::CreatePdfDialog(const kit::ToolWindowArgs& args, CreatePdfWindowServices services)
    : ToolDialogBase({.title = TITLE,
                      .description = QStringLiteral(
                          "Convertit un document ou une image en PDF. L'original n'est jamais modifié."),
                      .parent = args.parent,
                      .settings_key = QStringLiteral("create_pdf"),
                      .primary_btn_style = args.primary_btn_style,
                      .secondary_btn_style = args.secondary_btn_style,
                      .show_technical_details = false}),
      args_(args),
      services_(std::move(services)),
      dependencies_(args.dependencies),
      job_(this, QStringLiteral("create_pdf")) {
  // Blocks the parent window while this one is open, not the application's other windows.
  setWindowModality(Qt::WindowModal);
  status_label()->hide();
  // The widgets come before the updates: update_libreoffice_panel and update_compatibility write
  // into what build_content creates, and applying the controls also needs the buttons from
  // build_actions.
  build_content();
  build_actions();
  update_libreoffice_panel();
  update_compatibility();
  refresh_form();
}

// The sections are added in the order they appear on screen. Widgets are created without a parent
// and receive one when their layout takes them.
void CreatePdfDialog::build_content() {
  QVBoxLayout* layout = tool_content_layout();
  layout->addWidget(tdb::make_body_label(LOCAL_NOTICE, false, true));

  // Built whatever the installation state; update_libreoffice_panel then shows or hides it, so a
  // later recheck needs no rebuilding.
  libreoffice_panel_ = kit::make_component_panel(
      {.kind = kit::PanelKind::Information,
       .title = QStringLiteral("Composant nécessaire pour certains documents"),
       .title_object_name = QStringLiteral("loMissingAlertTitle"),
       .body = QStringLiteral("LibreOffice n'est pas installé. Il est nécessaire pour convertir notamment les documents "
                              "Word, Excel et PowerPoint en PDF. Les autres conversions disponibles dans Zorva restent "
                              "utilisables."),
       .body_object_name = QStringLiteral("loMissingAlertBody"),
       .install_text = QStringLiteral("Installer LibreOffice")},
      primary_btn_style(), secondary_btn_style());
  layout->addWidget(libreoffice_panel_.frame);
  connect(libreoffice_panel_.install, &QPushButton::clicked, this, &CreatePdfDialog::install_libreoffice);
  connect(libreoffice_panel_.recheck, &QPushButton::clicked, this, &CreatePdfDialog::recheck_components);

  drop_frame_ = new DropFrame;
  connect(drop_frame_, &DropFrame::file_dropped, this, &CreatePdfDialog::select_file);
  connect(drop_frame_, &DropFrame::invalid_drop, this,
          [this](const QString& text) { args_.collaborators.warning(this, TITLE, text); });
  layout->addWidget(drop_frame_);

  choose_button_ = kit::toolbox_secondary_button(QStringLiteral("Choisir un fichier"));
  remove_button_ = kit::toolbox_secondary_button(QStringLiteral("Retirer"));
  auto* choice_row = new QHBoxLayout;
  choice_row->addWidget(choose_button_);
  choice_row->addWidget(remove_button_);
  choice_row->addStretch(1);
  layout->addLayout(choice_row);
  connect(choose_button_, &QPushButton::clicked, this, &CreatePdfDialog::choose_file);
  connect(remove_button_, &QPushButton::clicked, this, &CreatePdfDialog::remove_file);

  // These four labels describe the selected file: select_file fills them, and remove_file puts
  // them back to this starting look.
  name_label_ = tdb::make_body_label(kit::NO_FILE_SELECTED, false, true);
  path_label_ = tdb::make_body_label(QString(), false, true);
  type_label_ = tdb::make_body_label(QString(), false, true);
  size_label_ = tdb::make_body_label(QString(), false, true);
  for (QLabel* label : {name_label_, path_label_, type_label_, size_label_}) layout->addWidget(label);

  layout->addWidget(tdb::make_body_label(QStringLiteral("Compatibilité"), true));
  // Both compatibility lines get their text from update_compatibility, which the constructor calls
  // once the widgets exist.
  engine_label_ = tdb::make_body_label(QString(), false, true);
  readiness_label_ = tdb::make_body_label(QString(), false, true);
  layout->addWidget(engine_label_);
  layout->addWidget(readiness_label_);
  recheck_button_ = kit::toolbox_secondary_button(QStringLiteral("Vérifier à nouveau"));
  auto* recheck_row = new QHBoxLayout;
  recheck_row->addWidget(recheck_button_);
  recheck_row->addStretch(1);
  layout->addLayout(recheck_row);
  connect(recheck_button_, &QPushButton::clicked, this, &CreatePdfDialog::recheck_components);

  destination_ = kit::add_destination_section(layout, QStringLiteral("Destination"),
                                              QStringLiteral("Choisir la destination"), kit::NO_DESTINATION_PROPOSED);
  connect(destination_.button, &QPushButton::clicked, this, &CreatePdfDialog::choose_destination);

  outcome_ = kit::ToolOutcomePanels::add_to(layout, {.success_title = QStringLiteral("✓ PDF créé"),
                                                     .success_object_name = QStringLiteral("createPdfSuccessPanel"),
                                                     .error_object_name = QStringLiteral("createPdfErrorPanel"),
                                                     .success_warning = true});
  // Gives assistive technology the title without the check mark.
  outcome_.success.title->setAccessibleName(QStringLiteral("PDF créé"));
}

void CreatePdfDialog::build_actions() {
  actions_ = kit::add_tool_actions(
      *this, {.primary = QStringLiteral("Créer le PDF"), .another = QStringLiteral("Convertir un autre fichier")}, 3);
  actions_.primary->setObjectName(QStringLiteral("createPdfPrimaryButton"));
  actions_.cancel->setObjectName(QStringLiteral("createPdfCancelButton"));
  // A first look for the primary button; apply_controls changes it each time, depending on whether
  // the button is enabled.
  style_from(actions_.primary, primary_btn_style());
  for (QPushButton* button :
       {actions_.open_pdf, actions_.open_folder, actions_.compress, actions_.another, close_button()})
    style_from(button, secondary_btn_style());
  connect(actions_.primary, &QPushButton::clicked, this, &CreatePdfDialog::start_creation);
  // The lambda reads cancel_token_ at the moment of the click, so it reaches the current job's
  // token. When this connection is made there is no token yet.
  connect(actions_.cancel, &QPushButton::clicked, this, [this] { kit::request_cancel(cancel_token_); });
  connect(actions_.open_pdf, &QPushButton::clicked, this, &CreatePdfDialog::open_result_file);
  connect(actions_.open_folder, &QPushButton::clicked, this, &CreatePdfDialog::open_result_folder);
  connect(actions_.compress, &QPushButton::clicked, this, &CreatePdfDialog::compress_result);
  connect(actions_.another, &QPushButton::clicked, this, &CreatePdfDialog::convert_another);
}

// A component without a record counts as not installed, like one whose record says so. constFind
// looks it up without inserting an entry.
bool CreatePdfDialog::libreoffice_installed() const {
  const auto found = dependencies_.constFind(LIBREOFFICE_ID);
  return found != dependencies_.constEnd() && found->installed;
}

// --- selection

void CreatePdfDialog::choose_file() {
  if (!form_editable()) return;
  // An empty answer means no file was chosen and leaves the selection as it was.
  if (const auto chosen = kit::choose_one_file(this, QStringLiteral("Choisir un fichier"), input_path_,
                                               file_chooser_filter(), args_.collaborators))
    select_file(*chosen);
}

// Validation precedes every change, so a refused file leaves the previous selection, destination
// and result in place.
void CreatePdfDialog::select_file(const QString& path) {
  if (!form_editable()) return;
  if (const auto error = service::validate_input_file(path)) {
    args_.collaborators.warning(this, TITLE, *error);
    return;
  }
  const QFileInfo info(path);
  // Made absolute so that the path keeps its meaning if the working directory changes.
  input_path_ = info.absoluteFilePath();
  // Replaces any destination chosen for an earlier file, since the proposal follows from the new
  // input.
  output_path_ = service::propose_output_path(input_path_);
  outcome_.hide();
  // Drops the previous PDF, otherwise the result actions could still act on it while another file
  // is selected.
  last_result_.reset();
  // Removes the dot: ".docx" gives "docx", shown as "DOCX". A file without an extension gives an
  // empty text, shown as "inconnu".
  const QString format = service::extension_of(input_path_).mid(1);
  name_label_->setText(info.fileName());
  path_label_->setText(input_path_);
  type_label_->setText(QStringLiteral("Type : ") + (format.isEmpty() ? QStringLiteral("inconnu") : format.toUpper()));
  size_label_->setText(QStringLiteral("Taille : ") + service::format_size_bytes(std::max<qint64>(0, info.size())));
  destination_.line->setText(output_path_);
  update_compatibility();
  update_conflict_line();
  // Not displayed here, but readable through internal_technical_details(). A successful conversion
  // overwrites it with the service's own details.
  technical_details_ =
      QStringLiteral("input=%1\noutput=%2\nformat=%3").arg(input_path_, output_path_, format);
  outcome_.runtime_status->clear();
  // Last, because the state is computed from both paths set above.
  refresh_form();
}

// Serves the "Retirer" button and convert_another. It does not leave the success state by itself,
// as refresh_form keeps that one, so convert_another resets the state beforehand.
void CreatePdfDialog::remove_file() {
  input_path_.clear();
  output_path_.clear();
  name_label_->setText(kit::NO_FILE_SELECTED);
  for (QLabel* label : {path_label_, type_label_, size_label_, destination_.conflict}) label->clear();
  destination_.line->setText(kit::NO_DESTINATION_PROPOSED);
  outcome_.hide();
  outcome_.runtime_status->clear();
  update_compatibility();
  refresh_form();
}

void CreatePdfDialog::choose_destination() {
  // An input is required because the destination is judged against it.
  if (!form_editable() || input_path_.isEmpty()) return;
  const QString start = output_path_.isEmpty() ? service::propose_output_path(input_path_) : output_path_;
  // The check is passed as a function, so that a candidate path can be compared with the current
  // input file.
  const auto chosen = kit::choose_pdf_destination(this, TITLE, start, args_.collaborators, [this](const QString& path) {
    return service::validate_output_destination(input_path_, path);
  });
  if (!chosen) return;
  output_path_ = *chosen;
  destination_.line->setText(output_path_);
  update_conflict_line();
  refresh_form();
}

// --- panel, compatibility, form

void CreatePdfDialog::update_libreoffice_panel() {
  // Depends on the installation alone, not on the selected file: the panel shows even when the
  // chosen format does not need LibreOffice.
  const bool missing = !libreoffice_installed();
  libreoffice_panel_.frame->setVisible(missing);
  // With no function to open an installation, the button would have nothing to call, so it stays
  // hidden while the recheck button remains.
  libreoffice_panel_.install->setVisible(missing && static_cast<bool>(services_.installation.open));
  libreoffice_panel_.recheck->setVisible(missing);
}

void CreatePdfDialog::update_compatibility() {
  if (input_path_.isEmpty()) {
    engine_label_->setText(QStringLiteral("Sélectionnez un fichier pour voir le moteur utilisé."));
    readiness_label_->clear();
    return;
  }
  // Evaluated from dependencies_, so this method has to run again whenever that map changes.
  const service::FormatDependencyStatus status =
      service::evaluate_format_dependencies(service::extension_of(input_path_), dependencies_);
  // format_ext has no dot here, unlike extension_of(), whose ".pdf" apply_controls compares. A PDF
  // is tested first, so it gets the copy wording whatever its readiness.
  if (status.format_ext == QLatin1String("pdf"))
    engine_label_->setText(QStringLiteral("Moteur : copie PDF (déjà au format PDF)"));
  else if (status.ready)
    engine_label_->setText(QStringLiteral("Moteur : prêt pour .") + status.format_ext);
  else
    engine_label_->setText(QStringLiteral("Format .") + status.format_ext);
  readiness_label_->setText(status.user_message);
}

void CreatePdfDialog::update_conflict_line() { destination_.conflict->setText(kit::destination_conflict_text(output_path_)); }

// The validators return an error text or nothing, so "!" reads as "no error". They run again at
// each call, which catches a file that has changed since it was selected. Missing components are
// not considered here.
bool CreatePdfDialog::form_complete() const {
  return !input_path_.isEmpty() && !output_path_.isEmpty() && !service::validate_input_file(input_path_) &&
         !service::validate_output_destination(input_path_, output_path_);
}

// True when the selected format lacks LibreOffice at this moment, not when it merely uses it: once
// the component is found, the same document gives false.
bool CreatePdfDialog::libreoffice_needed() const {
  if (input_path_.isEmpty()) return false;
  return service::evaluate_format_dependencies(service::extension_of(input_path_), dependencies_)
      .missing_dependency_ids.contains(LIBREOFFICE_ID);
}

// Stricter than the ready state: the form must be complete and the components must be present.
bool CreatePdfDialog::form_valid() const {
  return form_complete() &&
         service::evaluate_format_dependencies(service::extension_of(input_path_), dependencies_).ready;
}

void CreatePdfDialog::refresh_form() {
  // During a job the state belongs to the worker's signals, so a recheck must not overwrite it.
  if (job_running()) return;
  // A finished conversion stays on display until convert_another resets the state.
  if (in_state(State::success)) {
    apply_controls();
    return;
  }
  const bool complete = form_complete();
  // A missing LibreOffice still counts as ready, so the primary button stays clickable and
  // start_creation can offer the installation. A complete .docx form without LibreOffice is thus
  // ready here while form_valid() is false.
  const bool ready = complete && (libreoffice_needed() ||
                                  service::evaluate_format_dependencies(service::extension_of(input_path_),
                                                                        dependencies_).ready);
  set_state(ready ? State::ready : State::initial);
}

// --- creating

void CreatePdfDialog::start_creation() {
  // The thread is tested as well as the state, because an outcome signal changes the state before
  // the thread has ended.
  if (!form_editable() || job_.running()) return;
  if (!form_complete()) {
    args_.collaborators.warning(this, TITLE, QStringLiteral("Veuillez compléter le formulaire."));
    return;
  }
  if (libreoffice_needed()) {
    bool available = false;
    // A gate that throws is treated as a refusal: the conversion does not start and the form stays
    // as it is.
    try {
      available = services_.libreoffice_gate(this, QFileInfo(input_path_).fileName(),
                                             services_.installation.modal_window);
    } catch (const std::exception&) {
      available = false;
    }
    if (!available) return;
    // The gate's answer does not alter dependencies_. Probing again lets form_valid() and the
    // service factory below work with the new installation.
    recheck_components();
  }
  // The last check before anything starts: another component may be missing, or the file may have
  // changed while the gate's window was open.
  if (!form_valid()) return;

  outcome_.hide();
  last_result_.reset();
  set_state(State::running);
  outcome_.show_busy(CREATE_PDF_BUSY_STATUS);

  // One token per conversion, since a token already cancelled would stop the next run. The
  // previous worker keeps its own.
  cancel_token_ = std::make_shared<CancelToken>();
  // Created without a parent because Qt cannot move an object that has one to another thread. The
  // signals are connected before the start, so that early ones are not lost.
  auto* worker = new CreatePdfWorker(services_.service_factory(dependencies_), input_path_, output_path_, cancel_token_);
  connect(worker, &CreatePdfWorker::status_changed, this, [this](const QString& text) { outcome_.runtime_status->setText(text); });
  connect(worker, &CreatePdfWorker::succeeded, this, &CreatePdfDialog::on_succeeded);
  connect(worker, &CreatePdfWorker::failed, this, &CreatePdfDialog::on_failed);
  connect(worker, &CreatePdfWorker::cancelled, this, &CreatePdfDialog::on_cancelled);
  job_.start(worker, {.on_started = [this] { outcome_.runtime_status->setText(QStringLiteral("Conversion…")); },
                      .on_ended = [this] { on_thread_ended(); }});
}

// Shared by the recheck buttons, the end of an installation and start_creation.
void CreatePdfDialog::recheck_components() {
  if (args_.manager) {
    // Rebuilt from nothing, so a component that has disappeared does not linger. Without a manager
    // the known map is kept and just the display is refreshed.
    dependencies_.clear();
    for (const auto& record : args_.manager->probe_sync()) dependencies_.insert(record.dependency_id, record);
  }
  // These three read the map, so they follow its update.
  update_libreoffice_panel();
  update_compatibility();
  refresh_form();
}

void CreatePdfDialog::install_libreoffice() {
  if (!services_.installation.open || !form_editable()) return;
  // The installation may end after this window has been destroyed. The QPointer is null by then,
  // whereas a bare "this" would dangle.
  const QPointer<CreatePdfDialog> self(this);
  services_.installation.open(this, [self] {
    if (self) self->recheck_components();
  });
  kit::bring_back_to_front_later(this);
}

void CreatePdfDialog::on_succeeded(const CreatePdfResult& result) {
  // Stored before set_state, since apply_controls reads it to decide whether compression is
  // offered.
  last_result_ = result;
  outcome_.show_success(
      QStringLiteral("✓ PDF créé"),
      QStringList{QStringLiteral("Format d'origine : ") + result.input_format.toUpper(),
                  QStringLiteral("Taille d'origine : ") + service::format_size_bytes(result.input_size),
                  QStringLiteral("Taille du PDF : ") + service::format_size_bytes(result.output_size),
                  QStringLiteral("Moteur : ") + result.conversion_engine,
                  QStringLiteral("Durée : %1 s").arg(result.duration_seconds, 0, 'f', 1),
                  QStringLiteral("Fichier créé : ") + QFileInfo(result.output_path).fileName()});
  outcome_.show_success_warning(result.warning);
  technical_details_ = result.technical_details;
  set_state(State::success);
  actions_.another->setFocus();
  scroll_to_result(outcome_.success.frame);
}

// The paths are kept, so the user can try again: apply_controls enables the primary button in the
// error state if form_valid() holds.
void CreatePdfDialog::on_failed(const QString& message) {
  outcome_.show_error(QStringLiteral("Conversion impossible"), message);
  set_state(State::error);
}

// Reached through the worker's signal or from closeEvent. Cancelling uses the error state, which
// allows a retry with the same file.
void CreatePdfDialog::on_cancelled() {
  outcome_.show_error(QStringLiteral("Conversion annulée"),
                      QStringLiteral("Aucun fichier final n'a été créé. L'original est intact."));
  set_state(State::error);
}

// The outcome slots run while the thread may still be alive, so the controls are evaluated once
// more when it has ended.
void CreatePdfDialog::on_thread_ended() {
  actions_.cancel->hide();
  outcome_.hide_progress();
  apply_controls();
}

// --- controls

void CreatePdfDialog::apply_controls() {
  const bool running = job_running();
  const bool success = in_state(State::success);
  const bool ready = in_state(State::ready);
  const bool error = in_state(State::error);
  // The ready state is enough on its own, since start_creation deals with a missing LibreOffice.
  // After an error the stricter form_valid() decides.
  const bool primary_enabled = ready || (error && form_valid());
  const bool is_pdf = service::extension_of(input_path_) == QLatin1String(".pdf");

  actions_.primary->setText(is_pdf ? QStringLiteral("Créer une copie PDF") : QStringLiteral("Créer le PDF"));
  actions_.apply(*this, {.running = running,
                         .success = success,
                         .primary_enabled = primary_enabled,
                         .compress = last_result_ && !last_result_->output_path.isEmpty()});
  // The default button answers Enter. The conditions exclude one another: the primary button when
  // usable, "another" after success, Close in the initial state.
  actions_.primary->setDefault(primary_enabled);
  if (primary_enabled)
    style_from(actions_.primary, primary_btn_style());
  else
    actions_.primary->setStyleSheet(kit::DISABLED_BTN_QSS);
  style_from(actions_.another, success ? primary_btn_style() : secondary_btn_style());
  actions_.another->setDefault(success);
  close_button()->setDefault(in_state(State::initial));

  // Inputs are locked during a job and also after success, so the displayed result keeps matching
  // the displayed file.
  const bool inputs = !running && !success;
  // The list type is spelled out because the elements are pointers to different widget classes.
  for (QWidget* widget : std::initializer_list<QWidget*>{choose_button_, drop_frame_, recheck_button_,
                                                         libreoffice_panel_.recheck, libreoffice_panel_.install})
    widget->setEnabled(inputs);
  remove_button_->setEnabled(inputs && !input_path_.isEmpty());
  destination_.button->setEnabled(inputs && !input_path_.isEmpty());
  action_bar()->schedule_relayout();
}

// --- result actions

void CreatePdfDialog::open_result_file() {
  kit::open_result_file(this, TITLE, last_result_ ? last_result_->output_path : QString(), args_.collaborators);
}

void CreatePdfDialog::open_result_folder() {
  kit::open_result_folder(this, TITLE, last_result_ ? last_result_->output_path : QString(), args_.collaborators);
}

void CreatePdfDialog::compress_result() {
  // The button itself is tested too, so a call arriving while it is disabled does nothing.
  if (!in_state(State::success) || !last_result_ || !actions_.compress->isEnabled()) return;
  // This window emits just the path; the signal's receiver takes it further. The state is passed
  // as a function, so it is read when asked for and not frozen at the click.
  kit::hand_over_to_compression(
      this, actions_.compress, last_result_->output_path, args_.collaborators.warning,
      [this](const QString& path) { Q_EMIT request_compress_pdf(path); },
      [this] { return in_state(State::success); });
}

void CreatePdfDialog::convert_another() {
  last_result_.reset();
  outcome_.hide();
  technical_details_.clear();
  // Must precede remove_file: refresh_form returns early in the success state and would leave the
  // finished result's controls in place.
  reset_state(State::initial);
  remove_file();
  choose_button_->setFocus();
  scroll_to_top();
}

// --- closing

void CreatePdfDialog::closeEvent(QCloseEvent* event) {
  // on_released does by hand what the cancelled signal and the end of the thread do in a normal
  // run, so the window is left in a consistent state.
  const kit::JobClose close{.title = TITLE,
                            .question = QStringLiteral("Une conversion est en cours. Voulez-vous annuler ?"),
                            .cancel = [this] { kit::request_cancel(cancel_token_); },
                            .on_released = [this] {
                              on_cancelled();
                              on_thread_ended();
                            }};
  // The base handler, and with it the normal closing, runs just when the kit agrees.
  if (kit::confirm_close_during_job(event, job_running(), this, close, args_.collaborators, job_))
    ToolDialogBase::closeEvent(event);
}

}  // namespace toolbox_create_pdf_dialog

// The "OCR d'un fichier" window, its drop zone and its two workers.
#include "toolbox/widgets/toolbox_ocr_file_dialog.h"

#include "foundation/widgets/toolbox_ux_styles.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace toolbox_ocr_file_dialog {

namespace kit = toolbox_tool_window_kit;
namespace tdb = toolbox_dialog_base;
using State = toolbox_dialog_base::ToolJobState;
namespace ocr = toolbox_ocr_file_service;
namespace merge = toolbox_pdf_merge_service;

namespace {

// Makes a PDF or an image searchable in two background steps, an analysis and then the OCR itself.
// load_source starts an analysis for each accepted file and marks it with a number, so that a late
// answer for an earlier file is ignored. The analysis decides whether the form can become ready;
// start_job then passes the paths, language, runtime locations and analysis to a second worker.
// The output path is derived, not typed: sync_destination rebuilds it from the folder and the name
// field after each change. form_valid combines all of this with the runtime's readiness, and
// apply_controls turns the resulting state into enabled or locked controls.
const QString TITLE = QStringLiteral("OCR d'un fichier");
// The limit handed over when an outdated analysis is released. It is short because the call comes
// from the window's own thread; a late result is discarded by its token anyway.
constexpr auto SUPERSEDED_ANALYSIS_WAIT = std::chrono::milliseconds{300};

// The primary or secondary look for a button that keeps its own object name: the shared sheets
// are scoped by name, so they are given under the button's.
void style_named_button(QPushButton* button, bool primary, const tdb::StyleProvider& provider) {
  namespace styles = toolbox_ux_styles;
  // An absent provider and one that returns an empty sheet both lead to the shared style.
  QString sheet = provider ? provider() : QString();
  if (sheet.isEmpty()) sheet = primary ? styles::toolbox_primary_btn_style() : styles::toolbox_secondary_btn_style();
  // The sheet's selectors name the shared button, so they would not match this one until its own
  // name is put in. The object name must therefore be set before this function is called.
  sheet.replace(QLatin1String(primary ? styles::TOOLBOX_PRIMARY_BTN_OBJECT_NAME : styles::TOOLBOX_SECONDARY_BTN_OBJECT_NAME),
                button->objectName());
  button->setStyleSheet(sheet);
  button->setCursor(Qt::PointingHandCursor);
  button->setMinimumHeight(36);
}

// The three looks keep a border of 2px, so changing between them does not shift the labels inside.
const QString DROP_NORMAL_QSS = QStringLiteral(
    "QFrame#ocrFileDropFrame { background: white; border: 2px dashed #B8C7DA; border-radius: 12px; }"
    "QFrame#ocrFileDropFrame:hover { border-color: #168BFF; }");
const QString DROP_HOVER_QSS =
    QStringLiteral("QFrame#ocrFileDropFrame { background: white; border: 2px dashed #168BFF; border-radius: 12px; }");
const QString DROP_ACTIVE_QSS =
    QStringLiteral("QFrame#ocrFileDropFrame { background: #F0F8FF; border: 2px solid #168BFF; border-radius: 12px; }");

// The selectors depend on the object name given in build_options_zone. A type selector also
// matches subclasses of QLineEdit.
const QString NAME_FIELD_QSS = QStringLiteral(
    "QLineEdit#ocrFileOutputNameField { background: white; border: 1px solid #B8C7DA; border-radius: 8px; "
    "font-size: 14px; color: #172033; padding: 0 10px; }"
    "QLineEdit#ocrFileOutputNameField:hover { border-color: #168BFF; }"
    "QLineEdit#ocrFileOutputNameField:focus { border: 2px solid #168BFF; }");

}  // namespace

// --- drop zone

DropFrame::DropFrame(std::function<bool()> heic_ok, QWidget* parent)
    : SingleFileDropZone(parent), heic_ok_(std::move(heic_ok)) {
  // The three sheets select by this name, which also keeps their border off the labels, as QLabel
  // is itself a QFrame.
  setObjectName(QStringLiteral("ocrFileDropFrame"));
  setAcceptDrops(true);
  setAttribute(Qt::WA_Hover);
  setMinimumHeight(88);
  set_look(Look::Normal);
  auto* layout = new QVBoxLayout(this);
  QLabel* heading = tdb::make_body_label(QStringLiteral("Glissez-déposez un fichier ici"), true);
  QLabel* hint = tdb::make_body_label(QStringLiteral("Un seul fichier PDF ou image à la fois."), false, true);
  for (QLabel* label : {heading, hint}) {
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
  }
}

void DropFrame::set_look(Look look) {
  switch (look) {
    case Look::Normal:
      setStyleSheet(DROP_NORMAL_QSS);
      break;
    case Look::Hover:
      setStyleSheet(DROP_HOVER_QSS);
      break;
    case Look::Active:
      setStyleSheet(DROP_ACTIVE_QSS);
      break;
  }
}

// Returns the message for a drop that cannot be used, or nothing. The specific reasons are tested
// first and the general one last, so the user gets the most precise text.
std::optional<QString> DropFrame::refusal(const QList<QUrl>& urls) const {
  const QString unsupported = QStringLiteral("Format non pris en charge.");
  // Must precede first(), which needs a non-empty list.
  if (urls.isEmpty()) return unsupported;
  if (urls.size() > 1) return QStringLiteral("Un seul fichier à la fois.");
  const QUrl& url = urls.first();
  const QString scheme = url.scheme().toLower();
  // Web addresses are not local files either; testing the scheme first gives them their own
  // sentence. The scheme is lowered beforehand, so "HTTP" is caught too.
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("ftp"))
    return QStringLiteral("Les fichiers Internet ne sont pas acceptés.");
  if (!url.isLocalFile()) return QStringLiteral("Chemin de fichier invalide.");
  const QString path = merge::canonical_path(url.toLocalFile(), false);
  const QFileInfo info(path);
  if (info.isDir()) return QStringLiteral("Les dossiers ne sont pas acceptés.");
  const QString ext = ocr::extension_of(path);
  // Whatever fails here shares one message: a path that still looks like a URL, a missing file, an
  // unsupported or dangerous extension, or an empty file. For ".heic", support is asked at the
  // time of the drop through the function given to the constructor.
  const bool usable = !path.contains(QLatin1String("://")) && info.isFile() && ocr::is_supported_extension(ext) &&
                      !ocr::is_dangerous_extension(ext) && (ext != QLatin1String(".heic") || heic_ok_()) &&
                      info.size() > 0;
  if (!usable) return unsupported;
  return std::nullopt;
}

void DropFrame::enterEvent(QEnterEvent* event) {
  QFrame::enterEvent(event);
  // Remembered for drag_activity, which needs to know which look to return to when a drag ends.
  mouse_inside_ = true;
  set_look(Look::Hover);
}

void DropFrame::leaveEvent(QEvent* event) {
  QFrame::leaveEvent(event);
  mouse_inside_ = false;
  set_look(Look::Normal);
}

// The active look covers the others during a drag. Afterwards the frame goes back to hover or
// normal, depending on where the pointer was last seen.
void DropFrame::drag_activity(bool active) {
  if (active)
    set_look(Look::Active);
  else
    set_look(mouse_inside_ ? Look::Hover : Look::Normal);
}

// --- workers

AnalysisWorker::AnalysisWorker(ocr::AnalyzeFunction analyze, QString source_path, int token)
    : analyze_(std::move(analyze)), source_path_(std::move(source_path)), token_(token) {
  // The analysis crosses threads in a queued signal, which needs its type registered.
  qRegisterMetaType<OcrAnalysisResult>();
}

// Both signals carry the token back unchanged, so the window can tell which file the answer
// belongs to. An exception is turned into failed, because it must not leave the thread's code.
void AnalysisWorker::run() {
  try {
    const OcrAnalysisResult analysis = ocr::OcrFileService({.analyze_fn = analyze_}).analyze(source_path_);
    Q_EMIT completed(analysis, token_);
  } catch (const std::exception& error) {
    Q_EMIT failed(QString::fromUtf8(error.what()), token_);
  }
}

OcrWorker::OcrWorker(ocr::OcrFileService service, ocr::OcrJobOptions options, std::shared_ptr<CancelToken> cancel_token)
    : service_(std::move(service)), options_(std::move(options)), cancel_token_(std::move(cancel_token)) {
  qRegisterMetaType<OcrFileResult>();
}

void OcrWorker::run() {
  // The callbacks and the token pointer go into a local copy, so options_ stays as the window
  // supplied it.
  ocr::OcrJobOptions options = options_;
  // A bare pointer, valid throughout the run because the worker shares ownership of the token.
  options.cancel_token = cancel_token_.get();
  // The callbacks emit signals instead of touching widgets, since they are called during the run
  // on the job thread.
  options.status_callback = [this](const QString& text) { Q_EMIT status_changed(text); };
  options.progress_callback = [this](int current, int total) { Q_EMIT progress(current, total); };
  try {
    const OcrFileResult result = service_.run_ocr(options);
    // Cancellation is tested first, so a cancelled run is not reported as a success or a failure,
    // whatever its success flag says.
    if (result.cancelled)
      Q_EMIT cancelled();
    else if (result.success)
      Q_EMIT succeeded(result);
    else
      Q_EMIT failed(result);
  } catch (const std::exception& error) {
    // An exception is reported as an ordinary failed result, so on_failed handles one shape. The
    // user's text comes from the error code, while the raw exception text goes to the technical
    // details.
    OcrFileResult result;
    result.source_path = options.source_path;
    result.output_path = options.output_path;
    result.error_code = QStringLiteral("ocr_exception");
    result.user_message = ocr::user_message_for_ocr_error(result.error_code);
    result.technical_details = QString::fromUtf8(error.what());
    result.failure_stage = QStringLiteral("worker");
    Q_EMIT failed(result);
  }
}

// --- window

OcrFileDialog::OcrFileDialog(const kit::ToolWindowArgs& args, OcrWindowServices services)
    : ToolDialogBase({.title = TITLE,
                      .description = QStringLiteral("Rendez un PDF ou une image recherchable et sélectionnable. ") +
                                     LOCAL_NOTICE,
                      .parent = args.parent,
                      .settings_key = QStringLiteral("ocr_file"),
                      .primary_btn_style = args.primary_btn_style,
                      .secondary_btn_style = args.secondary_btn_style,
                      .show_technical_details = false}),
      args_(args),
      services_(std::move(services)),
      dependencies_(args.dependencies),
      resolution_(services_.resolve_runtime()),
      analysis_job_(this, QStringLiteral("ocr_analysis")),
      ocr_job_(this, QStringLiteral("ocr_file")) {
  // Seeds the readiness with the resolution just made, so the calls below do not resolve the
  // runtime a second time.
  remember_readiness(resolution_);
  setWindowModality(Qt::WindowModal);
  status_label()->hide();
  // Leaves drops to the drop frame: the scroll area and its viewport do not take a file released
  // beside it.
  scroll_area()->setAcceptDrops(false);
  scroll_area()->viewport()->setAcceptDrops(false);
  // The builders run in display order and before anything that fills their widgets.
  // fill_language_list needs the combo box, refresh_component_panel needs its panel, and the first
  // state comes last because the controls it governs must exist.
  build_component_panel();
  build_source_zone();
  build_options_zone();
  build_outcome_zone();
  build_actions();
  fill_language_list();
  refresh_component_panel();
  set_state(State::initial);
}

void OcrFileDialog::build_component_panel() {
  component_panel_ = kit::make_result_panel(kit::PanelKind::Information, QStringLiteral("Composant OCR nécessaire"));
  recheck_button_ = kit::toolbox_secondary_button(QStringLiteral("Vérifier à nouveau"));
  auto* row = new QHBoxLayout;
  row->addWidget(recheck_button_);
  row->addStretch(1);
  // The unchecked cast relies on the kit giving this panel a vertical layout; another layout class
  // there would make it invalid.
  static_cast<QVBoxLayout*>(component_panel_.frame->layout())->addLayout(row);
  tool_content_layout()->addWidget(component_panel_.frame);
  connect(recheck_button_, &QPushButton::clicked, this, &OcrFileDialog::recheck_runtime);
}

void OcrFileDialog::build_source_zone() {
  QVBoxLayout* layout = tool_content_layout();
  // HEIC support is passed as a function, so the frame asks the window at each drop and keeps no
  // copy of the answer.
  drop_frame_ = new DropFrame([this] { return heic_ok(); });
  // The path is put in the same canonical form that refusal() examined, so the file loaded is the
  // file that was checked.
  connect(drop_frame_, &DropFrame::file_dropped, this,
          [this](const QString& path) { load_source(merge::canonical_path(path, false)); });
  connect(drop_frame_, &DropFrame::invalid_drop, this,
          [this](const QString& text) { args_.collaborators.warning(this, TITLE, text); });
  layout->addWidget(drop_frame_);

  choose_button_ = kit::toolbox_secondary_button(QStringLiteral("Choisir un fichier"));
  replace_button_ = kit::toolbox_secondary_button(QStringLiteral("Remplacer"));
  remove_button_ = kit::toolbox_secondary_button(QStringLiteral("Retirer"));
  auto* row = new QHBoxLayout;
  for (QPushButton* button : {choose_button_, replace_button_, remove_button_}) row->addWidget(button);
  row->addStretch(1);
  layout->addLayout(row);
  connect(choose_button_, &QPushButton::clicked, this, &OcrFileDialog::choose_file);
  // Replacing is choosing again. The two buttons differ in apply_controls, where this one also
  // needs a source.
  connect(replace_button_, &QPushButton::clicked, this, &OcrFileDialog::choose_file);
  connect(remove_button_, &QPushButton::clicked, this, &OcrFileDialog::clear_source);

  name_label_ = tdb::make_body_label(kit::NO_FILE_SELECTED, false, true);
  path_label_ = tdb::make_body_label(QString(), false, true);
  format_label_ = tdb::make_body_label(QString(), false, true);
  size_label_ = tdb::make_body_label(QString(), false, true);
  pages_label_ = tdb::make_body_label(QString(), false, true);
  for (QLabel* label : {name_label_, path_label_, format_label_, size_label_, pages_label_}) layout->addWidget(label);

  diagnostic_panel_ = kit::make_result_panel(kit::PanelKind::Information, QStringLiteral("Diagnostic"));
  layout->addWidget(diagnostic_panel_.frame);
}

void OcrFileDialog::build_options_zone() {
  QVBoxLayout* layout = tool_content_layout();
  layout->addWidget(tdb::make_body_label(QStringLiteral("Langue du document"), true));
  // Left empty here; fill_language_list adds the entries according to the runtime found.
  language_list_ = new QComboBox;
  language_list_->setMinimumHeight(36);
  language_list_->setStyleSheet(toolbox_ux_styles::zorva_combo_qss());
  layout->addWidget(language_list_);

  name_ = kit::add_output_name_section(
      layout, QStringLiteral("Nom du PDF final"),
      QStringLiteral("Vous pouvez modifier ce nom. L'extension .pdf sera ajoutée automatiquement."),
      kit::HintPlace::FarRight);
  // Has to match the selector in NAME_FIELD_QSS, or the field's sheet has no effect.
  name_.field->setObjectName(QStringLiteral("ocrFileOutputNameField"));
  name_.field->setFocusPolicy(Qt::StrongFocus);
  name_.field->setToolTip(QStringLiteral(
      "Cliquez ici pour modifier le nom du PDF final. L'extension .pdf sera ajoutée automatiquement."));
  name_.field->setStyleSheet(NAME_FIELD_QSS);
  // textChanged also fires when the code sets the text, which is why write_name raises a flag that
  // on_name_edited checks.
  connect(name_.field, &QLineEdit::textChanged, this, &OcrFileDialog::on_name_edited);

  destination_ = kit::add_destination_section(layout, QStringLiteral("Dossier de destination"),
                                              QStringLiteral("Choisir le dossier"), kit::NO_FOLDER_PROPOSED);
  connect(destination_.button, &QPushButton::clicked, this, &OcrFileDialog::choose_folder);
}

void OcrFileDialog::build_outcome_zone() {
  outcome_ = kit::ToolOutcomePanels::add_to(tool_content_layout(),
                                            {.success_title = QStringLiteral("✓ OCR terminé"), .success_warning = true});
}

void OcrFileDialog::build_actions() {
  actions_ = kit::add_tool_actions(
      *this, {.primary = QStringLiteral("Lancer l'OCR"), .another = QStringLiteral("OCR d'un autre fichier")}, 3);
  // Both names are set before any styling, because style_named_button copies the button's name
  // into its sheet. The primary button gets its look from apply_controls.
  actions_.primary->setObjectName(QStringLiteral("ocrPrimaryButton"));
  actions_.cancel->setObjectName(QStringLiteral("ocrCancelButton"));
  style_named_button(actions_.cancel, false, secondary_btn_style());
  for (QPushButton* button : {actions_.open_pdf, actions_.open_folder, actions_.compress, close_button()})
    kit::style_button(button, false, primary_btn_style(), secondary_btn_style());
  connect(actions_.primary, &QPushButton::clicked, this, &OcrFileDialog::start_job);
  connect(actions_.cancel, &QPushButton::clicked, this, [this] { kit::request_cancel(cancel_token_); });
  // The file is looked up at the moment of the click, and a PDF moved or deleted since then is
  // passed over without a message. The lambdas below capture this helper by value, since it is
  // local to this method.
  const auto open_if_present = [this](const QString& path) {
    if (!path.isEmpty() && QFileInfo::exists(path)) args_.collaborators.opener(path);
  };
  connect(actions_.open_pdf, &QPushButton::clicked, this, [this, open_if_present] {
    if (last_result_) open_if_present(last_result_->output_path);
  });
  connect(actions_.open_folder, &QPushButton::clicked, this, [this, open_if_present] {
    if (last_result_ && !last_result_->output_path.isEmpty()) open_if_present(QFileInfo(last_result_->output_path).absolutePath());
  });
  // The state is handed over as a function, so it can be read again later and not just at the
  // click.
  connect(actions_.compress, &QPushButton::clicked, this, [this] {
    if (!in_state(State::success) || !last_result_) return;
    kit::hand_over_to_compression(
        this, actions_.compress, last_result_->output_path, args_.collaborators.warning,
        [this](const QString& path) { Q_EMIT request_compress_pdf(path); }, [this] { return in_state(State::success); });
  });
  connect(actions_.another, &QPushButton::clicked, this, &OcrFileDialog::ocr_another);
}

// --- runtime and languages

std::pair<bool, QString> OcrFileDialog::runtime_ready() {
  // Resolves the runtime at most once per turn of the event loop, although form_valid and
  // apply_controls may both ask in one pass. Just the readiness is renewed here; resolution_, with
  // the paths and languages, changes in recheck_runtime.
  if (!readiness_this_turn_) remember_readiness(services_.resolve_runtime());
  return *readiness_this_turn_;
}

void OcrFileDialog::remember_readiness(const ocr_runtime_resolver::OcrRuntimeResolution& resolution) {
  const QString message = resolution.user_message.trimmed();
  // An available runtime carries no message. An unavailable one gets a text in any case: its own
  // when it has one, otherwise the general sentence.
  readiness_this_turn_ = {resolution.runtime_available,
                          resolution.runtime_available
                              ? QString()
                              : (message.isEmpty() ? QStringLiteral("Composant OCR nécessaire.") : message)};
  // Asked again at the next turn of the event loop.
  QTimer::singleShot(0, this, [this] { readiness_this_turn_.reset(); });
}

bool OcrFileDialog::heic_ok() const { return ocr::heic_supported(dependencies_); }

QString OcrFileDialog::selected_language_code() const {
  const QString code = language_list_->currentData().toString();
  // The data is empty when the list has no current entry; the default keeps the job from receiving
  // an empty language.
  return code.isEmpty() ? ocr::DEFAULT_LANGUAGE : code;
}

void OcrFileDialog::fill_language_list() {
  // Read before clear(), which would lose the user's choice.
  const QString previous = language_list_->currentData().toString();
  // Silences the combo box while it is rebuilt, as clearing and filling it would otherwise signal
  // changes of selection.
  const QSignalBlocker blocker(language_list_);
  language_list_->clear();
  // A combo box that keeps its default model has a QStandardItemModel, and that model is what
  // allows single entries to be disabled below.
  auto* model = qobject_cast<QStandardItemModel*>(language_list_->model());
  int selected = -1;
  int french = 0;
  for (const auto& [label, code] : ocr_runtime_resolver::OCR_LANGUAGE_CHOICES) {
    // The label is what the user sees; the code is stored as the entry's data and read back
    // through currentData().
    language_list_->addItem(label, code);
    const int index = language_list_->count() - 1;
    const bool available = ocr_runtime_resolver::language_code_available(resolution_, code);
    // A missing language stays in the list but cannot be picked, and its tooltip says why.
    if (!available) {
      QStandardItem* item = model->item(index);
      item->setEnabled(false);
      item->setToolTip(QStringLiteral("Cette langue n'est pas disponible sur cet ordinateur."));
    }
    if (code == ocr::DEFAULT_LANGUAGE) french = index;
    // The earlier choice survives a recheck if its language is still available.
    if (code == previous && available) selected = index;
  }
  // Otherwise the default language's entry is taken, or the first one if the default is not in the
  // list.
  language_list_->setCurrentIndex(selected >= 0 ? selected : french);
  language_list_->setEnabled(resolution_.runtime_available);
}

void OcrFileDialog::refresh_component_panel() {
  const auto [ready, message] = runtime_ready();
  if (ready) {
    component_panel_.frame->hide();
    return;
  }
  QString body = message.isEmpty() ? QStringLiteral("Composant OCR nécessaire.") : message;
  // The remark about HEIC appears together with the missing runtime; with a runtime present the
  // method has already returned.
  if (!heic_ok()) body += QLatin1Char('\n') + ocr::HEIC_UNSUPPORTED_MESSAGE;
  component_panel_.show_texts(QStringLiteral("Composant OCR nécessaire"), body);
}

void OcrFileDialog::recheck_runtime() {
  // Resolved directly and not through runtime_ready(), which could return the answer remembered in
  // this turn and would not update resolution_.
  resolution_ = services_.resolve_runtime();
  // Must come before the panel and the form are refreshed, because both read the remembered
  // readiness.
  remember_readiness(resolution_);
  fill_language_list();
  refresh_component_panel();
  refresh_form();
}

// --- source

void OcrFileDialog::supersede_analysis() {
  // Raised before the release, so an answer already waiting in the event queue no longer matches.
  // If the token goes from 4 to 5, a result marked 4 is dropped by both analysis slots.
  ++analysis_token_;
  analysis_job_.release(SUPERSEDED_ANALYSIS_WAIT);
}

void OcrFileDialog::load_source(const QString& path) {
  // Checked before anything changes: a refused file leaves the current source, its analysis and
  // its result untouched.
  if (const auto error = ocr::validate_input_file(path, heic_ok())) {
    args_.collaborators.warning(this, TITLE, *error);
    return;
  }
  // From here on the old file's analysis is obsolete and must not write into the new file's form.
  supersede_analysis();
  source_path_ = ocr::resolve_source_path(path);
  // The proposed folder follows from the new source, so a folder chosen for an earlier file is not
  // kept.
  output_folder_ = ocr::normalize_unicode_text(merge::propose_output_directory(source_path_));
  // Reset before write_name below, since sync_destination looks for a free name just as long as
  // the user has not typed one.
  name_customised_ = false;
  analysis_.reset();
  last_result_.reset();
  outcome_.hide();
  const QFileInfo info(source_path_);
  name_label_->setText(info.fileName());
  path_label_->setText(source_path_);
  format_label_->setText(QStringLiteral("Format : ") + ocr::extension_of(source_path_).mid(1).toUpper());
  size_label_->setText(QStringLiteral("Taille : ") + merge::format_size_bytes(std::max<qint64>(0, info.size())));
  pages_label_->clear();
  // Needs the source and folder set above: it runs sync_destination, which builds the output path
  // from them.
  write_name(ocr::propose_output_basename(source_path_));
  outcome_.runtime_status->setText(QStringLiteral("Analyse du document…"));
  diagnostic_panel_.frame->hide();
  // While this state lasts, refresh_form does nothing and the inputs stay locked, until one of the
  // two analysis slots moves on.
  set_state(State::analyzing);

  // Takes the number raised by supersede_analysis, which marks it as the current analysis.
  auto* worker = new AnalysisWorker(services_.analyze, source_path_, analysis_token_);
  connect(worker, &AnalysisWorker::completed, this, &OcrFileDialog::on_analysis_completed);
  connect(worker, &AnalysisWorker::failed, this, &OcrFileDialog::on_analysis_failed);
  analysis_job_.start(worker);
}

void OcrFileDialog::choose_file() {
  if (const auto chosen =
          kit::choose_one_file(this, QStringLiteral("Choisir un fichier"), source_path_, FILE_FILTER, args_.collaborators))
    load_source(*chosen);
}

void OcrFileDialog::choose_folder() {
  const auto chosen = kit::choose_destination_folder(this, output_folder_, args_.collaborators);
  // Nothing chosen: the earlier folder stays.
  if (!chosen) return;
  output_folder_ = ocr::normalize_unicode_text(*chosen);
  // Before refresh_form, because form_valid reads the output path and the conflict text written
  // here.
  sync_destination();
  refresh_form();
}

// Returns the form to its empty look and sets the initial state directly, without refresh_form.
// That also lets ocr_another use it to leave the success state.
void OcrFileDialog::clear_source() {
  source_path_.clear();
  output_folder_.clear();
  output_path_.clear();
  analysis_.reset();
  name_label_->setText(kit::NO_FILE_SELECTED);
  for (QLabel* label : {path_label_, format_label_, size_label_, pages_label_, destination_.conflict}) label->clear();
  // The paths are already empty, so the sync_destination run inside takes its short branch and
  // leaves no output path behind.
  write_name(QString());
  destination_.line->setText(kit::NO_FOLDER_PROPOSED);
  diagnostic_panel_.frame->hide();
  outcome_.hide();
  outcome_.runtime_status->clear();
  set_state(State::initial);
}

// --- name and destination

void OcrFileDialog::write_name(const QString& name) {
  // Raised during setText so that on_name_edited ignores the change; otherwise a proposed name
  // would count as typed by the user.
  updating_fields_ = true;
  name_.field->setText(name);
  updating_fields_ = false;
  name_.field->rearm_selection();
  // Called explicitly, because the signal that normally leads to it has just been ignored.
  sync_destination();
}

void OcrFileDialog::on_name_edited() {
  if (updating_fields_) return;
  // From the first edit on, the name belongs to the user: sync_destination stops replacing it and
  // reports a conflict instead.
  if (form_editable()) name_customised_ = true;
  sync_destination();
  refresh_form();
}

// Derives output_path_ from the folder and the name field, and updates the name error and the
// conflict line. Call it after changing the folder, the source or the name, and before
// refresh_form.
void OcrFileDialog::sync_destination() {
  const QString text = name_.field->text();
  const auto name_error = merge::validate_output_basename(text);
  name_.show_error(name_error);
  if (source_path_.isEmpty() || output_folder_.isEmpty()) {
    destination_.line->setText(kit::NO_FOLDER_PROPOSED);
    output_path_.clear();
    destination_.conflict->clear();
    return;
  }
  const QString file_name = merge::normalize_output_basename(ocr::normalize_unicode_text(text));
  const QString candidate = merge::build_output_path(output_folder_, file_name);
  // A proposed name may be exchanged for a free one without asking. A name typed by the user is
  // kept as it is, even if such a file exists.
  if (!name_customised_ && !candidate.isEmpty()) {
    const QString unique = merge::ensure_unique_output_path(candidate);
    output_path_ = ocr::normalize_unicode_text(unique);
    const QString unique_name = QFileInfo(unique).fileName();
    if (unique_name != file_name) {
      // write_name calls this method again with the free name. That second pass finds nothing left
      // to rename and writes the destination, so the outer one has nothing more to do.
      write_name(unique_name);
      return;
    }
  } else {
    output_path_ = ocr::normalize_unicode_text(candidate);
  }
  destination_.line->setText(output_path_.isEmpty() ? kit::NO_FOLDER_PROPOSED : output_path_);
  // An empty output path is not validated; the destination line already says that no folder is
  // proposed.
  const auto destination_error = output_path_.isEmpty()
                                     ? std::optional<QString>{}
                                     : ocr::validate_output_destination(source_path_, output_path_);
  // The conflict is recognised by the wording of the service's message, so this phrase and that
  // message must change together. Other destination errors are not shown on this line, but
  // form_valid still refuses them.
  const bool exists = destination_error && destination_error->contains(QStringLiteral("existe déjà"));
  destination_.conflict->setText(exists ? *destination_error : QString());
}

// Not const, because runtime_ready() may renew its remembered answer. Plain comparisons come
// first, and the destination is validated last.
bool OcrFileDialog::form_valid() {
  if (source_path_.isEmpty() || !analysis_ || !analysis_->valid) return false;
  if (analysis_->diagnostic == ocr::DIAGNOSTIC_ALREADY_SEARCHABLE) return false;
  if (output_folder_.isEmpty() || output_path_.isEmpty()) return false;
  if (merge::validate_output_basename(name_.field->text())) return false;
  // Reads what sync_destination left in the widgets, so that must have run. isHidden() reports an
  // explicit hide, whereas isVisible() would also be false while the window itself is not shown.
  if (!name_.error->isHidden() || !destination_.conflict->text().isEmpty()) return false;
  if (!runtime_ready().first) return false;
  if (ocr::extension_of(source_path_) == QLatin1String(".heic") && !heic_ok()) return false;
  return !ocr::validate_output_destination(source_path_, output_path_);
}

void OcrFileDialog::refresh_form() {
  // During an analysis or a job, the state is changed by the worker's slots and not by edits to
  // the form.
  if (job_running() || in_state(State::analyzing)) return;
  if (in_state(State::success)) {
    apply_controls();
    return;
  }
  if (form_valid())
    set_state(State::ready);
  else if (analysis_ && analysis_->diagnostic == ocr::DIAGNOSTIC_ALREADY_SEARCHABLE)
    set_state(State::already_searchable);
  else
    set_state(State::initial);
}

// --- analysis

void OcrFileDialog::on_analysis_completed(const OcrAnalysisResult& analysis, int token) {
  // An answer for a file that has since been replaced.
  if (token != analysis_token_) return;
  analysis_ = analysis;
  outcome_.runtime_status->clear();
  // analysis_ is kept but not valid, so form_valid() refuses and the start button stays disabled
  // in the error state.
  if (!analysis.valid) {
    diagnostic_panel_.show_texts(QStringLiteral("Diagnostic"),
                                 analysis.user_message.isEmpty() ? QStringLiteral("Document non analysable.") : analysis.user_message);
    set_state(State::error);
    return;
  }
  diagnostic_panel_.show_texts(QStringLiteral("Diagnostic"), analysis.user_message);
  // An image gets no page count, nor does a document for which none was found.
  if (!ocr::is_image_extension(ocr::extension_of(source_path_)) && analysis.page_count >= 1)
    pages_label_->setText(QStringLiteral("Nombre de pages : %1").arg(analysis.page_count));
  if (analysis.diagnostic == ocr::DIAGNOSTIC_ALREADY_SEARCHABLE) {
    set_state(State::already_searchable);
    return;
  }
  // Leaves the analyzing state first: refresh_form returns at once while it lasts, and the form
  // would stay locked.
  reset_state(State::initial);
  refresh_form();
}

void OcrFileDialog::on_analysis_failed(const QString& text, int token) {
  if (token != analysis_token_) return;
  outcome_.runtime_status->clear();
  // analysis_ has been empty since load_source, so OCR cannot start, but the source controls are
  // unlocked and another file can be chosen.
  outcome_.show_error(QStringLiteral("Analyse impossible"), text);
  set_state(State::error);
}

// --- job

void OcrFileDialog::start_job() {
  // The thread is checked besides the state: after a cancellation the form can be ready again
  // before the old thread has ended. form_valid() is repeated because files on disk may have
  // changed since the last refresh.
  if (job_running() || ocr_job_.running() || !analysis_ || !form_valid()) return;
  set_state(State::running);
  outcome_.show_busy(OCR_BUSY_STATUS);

  // A new token for each job, so an earlier cancellation does not stop this one.
  cancel_token_ = std::make_shared<CancelToken>();
  // The options are copied into the worker, so the job works with the values of this moment. The
  // callbacks and the token pointer are left out here, and OcrWorker::run adds them.
  auto* worker = new OcrWorker(ocr::OcrFileService(services_.job_collaborators),
                               {.source_path = source_path_,
                                .output_path = output_path_,
                                .tesseract_path = resolution_.tesseract_path,
                                .tessdata_dir = resolution_.tessdata_path,
                                .language = selected_language_code(),
                                .analysis = analysis_,
                                .heic_ok = heic_ok()},
                               cancel_token_);
  connect(worker, &OcrWorker::status_changed, this, [this](const QString& text) {
    // A blank status is ignored, which leaves the last meaningful text on screen.
    if (!text.trimmed().isEmpty()) outcome_.runtime_status->setText(text.trimmed());
  });
  connect(worker, &OcrWorker::progress, this, &OcrFileDialog::on_progress);
  connect(worker, &OcrWorker::succeeded, this, &OcrFileDialog::on_succeeded);
  connect(worker, &OcrWorker::failed, this, &OcrFileDialog::on_failed);
  connect(worker, &OcrWorker::cancelled, this, &OcrFileDialog::on_cancelled);
  ocr_job_.start(worker, {.on_started = [this] { outcome_.runtime_status->setText(QStringLiteral("Préparation de l'OCR…")); },
                          .on_ended = [this] { apply_controls(); }});
}

void OcrFileDialog::on_progress(int current, int total) {
  if (total <= 0) {
    // A range from 0 to 0 makes a QProgressBar show a moving busy indicator, used while the total
    // is unknown.
    outcome_.progress->setRange(0, 0);
    return;
  }
  outcome_.progress->setRange(0, total);
  // Keeps the value within the range: 12 of 10 is shown as 10, and a negative count as 0.
  outcome_.progress->setValue(std::clamp(current, 0, total));
}

void OcrFileDialog::on_succeeded(const OcrFileResult& result) {
  // Stored before set_state, because apply_controls needs the output path to offer compression.
  last_result_ = result;
  technical_details_ = result.technical_details;
  outcome_.show_success(QStringLiteral("✓ OCR terminé"),
                        {QStringLiteral("Pages du document : %1").arg(result.page_count),
                         QStringLiteral("Pages déjà recherchables : %1").arg(result.pages_existing_text_preserved),
                         QStringLiteral("Pages OCRisées : %1").arg(result.pages_ocr_success),
                         QStringLiteral("Pages conservées sans texte ajouté : %1").arg(result.pages_preserved_without_text),
                         QStringLiteral("Taille du PDF final : ") + merge::format_size_bytes(result.output_size),
                         QStringLiteral("Durée : %1 s").arg(result.duration_seconds, 0, 'f', 1),
                         QStringLiteral("Fichier : ") + QFileInfo(result.output_path).fileName()});
  outcome_.show_success_warning(result.warning);
  set_state(State::success);
  scroll_to_result(outcome_.success.frame);
}

void OcrFileDialog::on_failed(const OcrFileResult& result) {
  technical_details_ = result.technical_details;
  // A result without its own text falls back on the one for its error code, so the panel is not
  // left without an explanation.
  outcome_.show_error(QStringLiteral("OCR impossible"), result.user_message.isEmpty()
                                                             ? ocr::user_message_for_ocr_error(result.error_code)
                                                             : result.user_message);
  set_state(State::error);
}

// Cancelling is not treated as an error here: source and analysis are kept, and the form can
// become ready again at once. closeEvent uses it too.
void OcrFileDialog::on_cancelled() {
  tdb::stop_toolbox_busy_visuals(outcome_.progress, outcome_.runtime_status);
  // Set after the busy visuals are stopped, because that call also receives this label.
  outcome_.runtime_status->setText(ocr::CANCELLED_MESSAGE);
  // Must precede refresh_form, which does nothing while a job is marked as running.
  reset_state(State::initial);
  refresh_form();
}

// --- controls

void OcrFileDialog::apply_controls() {
  const bool running = job_running();
  const bool success = in_state(State::success);
  // A finished result locks the inputs like a running job does; ocr_another releases them.
  const bool busy = running || success || in_state(State::analyzing);
  const bool has_source = !source_path_.isEmpty();
  const bool ready = runtime_ready().first;
  // The runtime is asked again even in the ready state, as it may have gone since. After an error
  // the whole form is checked: a failed OCR can be retried, but a failed analysis cannot, having
  // left no analysis.
  const bool start_enabled = (in_state(State::ready) && ready) || (in_state(State::error) && form_valid());

  const bool can_compress = success && last_result_ && !last_result_->output_path.isEmpty();
  actions_.apply(*this,
                 {.running = running, .success = success, .primary_enabled = start_enabled, .compress = can_compress});
  // Both branches set a sheet, so the disabled look does not remain on a button that becomes
  // usable again.
  if (start_enabled)
    style_named_button(actions_.primary, true, primary_btn_style());
  else
    actions_.primary->setStyleSheet(DISABLED_BTN_QSS);
  actions_.compress->setEnabled(can_compress);
  kit::style_button(actions_.another, success, primary_btn_style(), secondary_btn_style());

  choose_button_->setEnabled(!busy);
  drop_frame_->setEnabled(!busy);
  replace_button_->setEnabled(!busy && has_source);
  remove_button_->setEnabled(!busy && has_source);
  // A document that is already searchable locks the name, folder and language, as there is nothing
  // to produce, while replacing and removing it stay possible.
  const bool editable = !busy && has_source && !in_state(State::already_searchable);
  destination_.button->setEnabled(editable);
  name_.field->setEnabled(editable);
  language_list_->setEnabled(editable && ready);
  action_bar()->schedule_relayout();
}

void OcrFileDialog::ocr_another() {
  // Dropped first, so the controls refreshed through clear_source no longer find a PDF to offer.
  last_result_.reset();
  clear_source();
  outcome_.progress->hide();
  technical_details_.clear();
  scroll_to_top();
}

// --- closing

void OcrFileDialog::closeEvent(QCloseEvent* event) {
  // When the job is released on closing, on_cancelled is called directly and does what the
  // worker's signal does in a normal run.
  const kit::JobClose close{.title = TITLE,
                            .question = QStringLiteral("Un OCR est en cours. Voulez-vous annuler ?"),
                            .cancel = [this] { kit::request_cancel(cancel_token_); },
                            .on_released = [this] { on_cancelled(); }};
  // The OCR thread is the one passed here, not the analysis thread. The base handler runs just
  // when the kit allows the closing.
  if (kit::confirm_close_during_job(event, job_running(), this, close, args_.collaborators, ocr_job_))
    ToolDialogBase::closeEvent(event);
}

}  // namespace toolbox_ocr_file_dialog

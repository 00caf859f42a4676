// The pieces the toolbox's tool windows share: collaborators, drop zone, name field, panels.
#include "toolbox/widgets/toolbox_tool_window_kit.h"

#include "foundation/widgets/toolbox_ux_styles.h"
#include "toolbox/toolbox_pdf_merge_service.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace toolbox_tool_window_kit {

namespace tdb = toolbox_dialog_base;
namespace styles = toolbox_ux_styles;

// Gives tool windows their shared building blocks: dialogs, PDF and single-file drop zones, form
// sections, outcome panels, action buttons and the handling of a finished or interrupted job. The
// builders create widgets, place them in the caller's layout or action bar, or return them for
// placing, and hand back small structs of pointers. The methods of those structs are const because
// they change the widgets pointed to, so a copied struct drives the same widgets. Choosers,
// message boxes and the opener arrive as callables, and the plain dialog wrappers here are their
// defaults. Functions that ask for a path return nothing after a cancel or a refusal.
QStringList choose_files_with_dialog(QWidget* parent, const QString& title, const QString& folder,
                                     const QString& filter) {
  return QFileDialog::getOpenFileNames(parent, title, folder, filter);
}

QString choose_file_with_dialog(QWidget* parent, const QString& title, const QString& folder, const QString& filter) {
  return QFileDialog::getOpenFileName(parent, title, folder, filter);
}

QString choose_folder_with_dialog(QWidget* parent, const QString& title, const QString& folder) {
  return QFileDialog::getExistingDirectory(parent, title, folder);
}

QString choose_save_file_with_dialog(QWidget* parent, const QString& title, const QString& start, const QString& filter) {
  return QFileDialog::getSaveFileName(parent, title, start, filter);
}

void show_information_box(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::information(parent, title, text);
}

void show_warning_box(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::warning(parent, title, text);
}

bool ask_yes_no_box(QWidget* parent, const QString& title, const QString& text) {
  // Escape or closing the box also answers No, so only an explicit Yes gives true.
  return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
         QMessageBox::Yes;
}

// --- drop zone

PdfDropZone::PdfDropZone(const QString& title, const QString& subtitle, Accepts accepts, QWidget* parent)
    : QFrame(parent), accepts_(accepts) {
  // The look can be replaced later through set_look; the labels added below do not depend on it.
  set_look(QStringLiteral("toolboxDropZone"), 10);
  setAcceptDrops(true);
  // Asks Qt to repaint the frame when the pointer enters or leaves, which the :hover rule needs to
  // change the border.
  setAttribute(Qt::WA_Hover);
  setMinimumHeight(96);
  auto* layout = new QVBoxLayout(this);
  auto* heading = tdb::make_body_label(title, true);
  heading->setAlignment(Qt::AlignCenter);
  auto* hint = tdb::make_body_label(subtitle, false, true);
  hint->setAlignment(Qt::AlignCenter);
  layout->addWidget(heading);
  layout->addWidget(hint);
}

// Name and sheet must change together, because the sheet selects the frame by its object name. A
// bare QFrame selector would also match the two labels, since QLabel derives from QFrame, and draw
// a dashed border around each. The first arg() fills both %1 places, the second the radius.
void PdfDropZone::set_look(const QString& object_name, int radius) {
  setObjectName(object_name);
  setStyleSheet(QStringLiteral("QFrame#%1 { background: white; border: 2px dashed #B8C7DA; border-radius: %2px; }"
                               "QFrame#%1:hover { border-color: #168BFF; }")
                    .arg(object_name)
                    .arg(radius));
}

// Fills either the paths or the refusal, and dropEvent reads an empty refusal as acceptance, so
// the text given to set_folder_refusal must not be empty. With several files the drop is all or
// nothing as soon as a folder or another file type is met: a.pdf, b.pdf and c.txt give a refusal
// and no path.
PdfDropZone::Examined PdfDropZone::examine(const QList<QUrl>& urls) const {
  const QString& folders = folder_refusal_;
  const QString not_pdf = QStringLiteral("Seuls les fichiers PDF sont acceptés.");
  if (accepts_ == Accepts::OnePdf) {
    // Checked first, so that first() below has an element to return.
    if (urls.size() != 1) return {.paths = {}, .refusal = QStringLiteral("Un seul fichier PDF à la fois.")};
    const QString path = urls.first().isLocalFile() ? urls.first().toLocalFile() : QString();
    if (path.isEmpty()) return {.paths = {}, .refusal = QStringLiteral("Chemin de fichier invalide.")};
    // Tested before the extension, so a folder named "archive.pdf" gets the folder message instead
    // of passing as a PDF.
    if (QFileInfo(path).isDir()) return {.paths = {}, .refusal = folders};
    if (!toolbox_pdf_merge_service::is_pdf_extension(path)) return {.paths = {}, .refusal = not_pdf};
    return {.paths = {path}, .refusal = {}};
  }
  QStringList paths;
  for (const QUrl& url : urls) {
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    // URLs that are not local files are skipped rather than refused: a web link dropped with a.pdf
    // gives just a.pdf. When nothing is left after skipping, the drop is refused below.
    if (path.isEmpty()) continue;
    if (QFileInfo(path).isDir()) return {.paths = {}, .refusal = folders};
    if (!toolbox_pdf_merge_service::is_pdf_extension(path)) return {.paths = {}, .refusal = not_pdf};
    paths << path;
  }
  if (paths.isEmpty()) return {.paths = {}, .refusal = QStringLiteral("Aucun fichier PDF valide déposé.")};
  return {.paths = paths, .refusal = {}};
}

// In the several-files mode any URL lets the drag in, and examine() judges the content on the
// drop, so that the user gets a refusal text. The one-file mode is strict from the start: the drag
// must bring one existing local file with a PDF extension, otherwise the pointer shows that it
// cannot be dropped.
bool PdfDropZone::accepts_drag(const QList<QUrl>& urls) const {
  if (accepts_ == Accepts::SeveralPdfs) return !urls.isEmpty();
  if (urls.size() != 1 || !urls.first().isLocalFile()) return false;
  const QFileInfo info(urls.first().toLocalFile());
  return info.isFile() && toolbox_pdf_merge_service::is_pdf_extension(info.filePath());
}

void PdfDropZone::dragEnterEvent(QDragEnterEvent* event) {
  if (isEnabled() && event->mimeData()->hasUrls() && accepts_drag(event->mimeData()->urls()))
    event->acceptProposedAction();
  else
    event->ignore();
}

// Each move event carries its own acceptance, so the test of dragEnterEvent is repeated with the
// same conditions; the two must stay alike.
void PdfDropZone::dragMoveEvent(QDragMoveEvent* event) {
  if (isEnabled() && event->mimeData()->hasUrls() && accepts_drag(event->mimeData()->urls()))
    event->acceptProposedAction();
  else
    event->ignore();
}

void PdfDropZone::dropEvent(QDropEvent* event) {
  if (!isEnabled()) return event->ignore();
  const Examined examined = examine(event->mimeData()->urls());
  // Accepted even when the content is refused: the drop has been dealt with, and invalid_drop
  // tells the user why nothing was taken. SingleFileDropZone ignores the event in that case.
  event->acceptProposedAction();
  if (!examined.refusal.isEmpty())
    Q_EMIT invalid_drop(examined.refusal);
  else
    Q_EMIT files_dropped(examined.paths);
}

// --- one-file drop zone

void SingleFileDropZone::dragEnterEvent(QDragEnterEvent* event) {
  if (isEnabled() && event->mimeData()->hasUrls() && accepts_drag(event->mimeData()->urls())) {
    // Signalled for acceptable drags alone, so a subclass can highlight itself without testing the
    // content again.
    drag_activity(true);
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void SingleFileDropZone::dragMoveEvent(QDragMoveEvent* event) {
  if (isEnabled() && event->mimeData()->hasUrls() && accepts_drag(event->mimeData()->urls()))
    event->acceptProposedAction();
  else
    event->ignore();
}

void SingleFileDropZone::dragLeaveEvent(QDragLeaveEvent* event) {
  QFrame::dragLeaveEvent(event);
  drag_activity(false);
}

void SingleFileDropZone::dropEvent(QDropEvent* event) {
  // Qt sends no leave event after a drop, so the activity is ended here, before the early returns;
  // otherwise a refused drop would leave the subclass in its active state.
  drag_activity(false);
  if (!isEnabled()) return event->ignore();
  // A drop without URLs becomes an empty list, which leaves the subclass's refusal() to word the
  // answer.
  const QList<QUrl> urls = event->mimeData()->hasUrls() ? event->mimeData()->urls() : QList<QUrl>{};
  // A subclass must refuse an empty list, since first() below relies on an accepted drop having at
  // least one URL.
  if (const auto text = refusal(urls)) {
    event->ignore();
    Q_EMIT invalid_drop(*text);
    return;
  }
  // The event is settled before the signal, because directly connected slots run inside the emit.
  event->acceptProposedAction();
  Q_EMIT file_dropped(urls.first().toLocalFile());
}

// --- name field

OutputNameLineEdit::OutputNameLineEdit(QWidget* parent) : QLineEdit(parent) {
  setClearButtonEnabled(true);
  setMinimumHeight(40);
}

// Selects once, then leaves later focus changes alone so that the user's cursor position is kept;
// rearm_selection() allows one more selection, for instance after a new name was proposed.
void OutputNameLineEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  if (!select_on_focus_) return;
  select_on_focus_ = false;
  // After the click that gave the focus has placed the cursor.
  QTimer::singleShot(0, this, [this] {
    // Read when the timer fires, so a text set in the meantime counts. With strip_pdf_,
    // "rapport.pdf" has 11 characters and the first 7 are selected: typing replaces "rapport" and
    // keeps the extension. Without it the whole text is selected.
    const QString current = text();
    const bool cut = strip_pdf_ && current.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
    setSelection(0, cut ? current.size() - 4 : current.size());
  });
}

void OutputNameLineEdit::keyPressEvent(QKeyEvent* event) {
  // Return and Enter never reach the window's default button.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // The base class is not called for these keys, so returnPressed is not emitted by this field;
    // accepting the event stops it from going on to the parent widgets.
    clearFocus();
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

// --- sections of the form

QLabel* styled_label(const QString& text, const QString& style) {
  // Created without a parent: the layout that receives the label gives it to the widget it
  // manages.
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setStyleSheet(style);
  return label;
}

// Visibility follows the presence of a value, not its length: pass nullopt to hide the line,
// because an empty string would still show an empty line.
void OutputNameSection::show_error(const std::optional<QString>& error_text) const {
  error->setText(error_text.value_or(QString()));
  error->setVisible(error_text.has_value());
}

OutputNameSection add_output_name_section(QVBoxLayout* layout, const QString& heading, const QString& help,
                                          HintPlace hint_place) {
  OutputNameSection section;
  auto* heading_row = new QHBoxLayout;
  section.heading = tdb::make_body_label(heading, true);
  auto* hint = new QLabel(QStringLiteral("✎ Modifiable"));
  hint->setStyleSheet(QStringLiteral("font-size: 12px; color: #168BFF; font-weight: 600;"));
  // At the far right, the heading takes all the spare width and pushes the hint to the edge.
  // Otherwise the trailing stretch takes it and both labels stay together on the left.
  if (hint_place == HintPlace::FarRight) {
    heading_row->addWidget(section.heading, 1);
    heading_row->addWidget(hint);
  } else {
    heading_row->addWidget(section.heading);
    heading_row->addWidget(hint);
    heading_row->addStretch(1);
  }
  layout->addLayout(heading_row);
  section.field = new OutputNameLineEdit;
  layout->addWidget(section.field);
  section.help = styled_label(help, HELP_LINE_QSS);
  layout->addWidget(section.help);
  section.error = styled_label(QString(), ERROR_LINE_QSS);
  section.error->hide();
  layout->addWidget(section.error);
  return section;
}

DestinationSection add_destination_section(QVBoxLayout* layout, const QString& heading, const QString& button_text,
                                           const QString& empty_text) {
  DestinationSection section;
  layout->addWidget(tdb::make_body_label(heading, true));
  section.button = toolbox_secondary_button(button_text);
  auto* row = new QHBoxLayout;
  row->addWidget(section.button);
  row->addStretch(1);
  layout->addLayout(row);
  section.line = tdb::make_body_label(empty_text, false, true);
  layout->addWidget(section.line);
  // Starts empty but not hidden, unlike the error line of the name section, so setting its text is
  // enough to make a conflict appear.
  section.conflict = styled_label(QString(), ERROR_LINE_QSS);
  layout->addWidget(section.conflict);
  return section;
}

// --- panels, styles, focus, hand-over

void ResultPanel::show_texts(const QString& title_text, const QString& body_text) const {
  // Texts are set before the frame is shown, so a reused panel does not appear with those of the
  // previous outcome.
  title->setText(title_text);
  body->setText(body_text);
  frame->show();
}

namespace {

// The style sheets of one kind of panel. shared_name is the object name that make_result_panel
// looks for, after a "#", in frame_sheet, so the two must agree.
struct PanelLook {
  QString shared_name;
  QString frame_sheet;
  QString title_sheet;
  QString body_sheet;
};

// The error look is returned after the switch, which gives every path a return value. With no
// default label, compilers that check enum switches can point out a kind added later.
PanelLook panel_look(PanelKind kind) {
  switch (kind) {
    case PanelKind::Success:
      return {QStringLiteral("toolSuccessPanel"), tdb::TOOL_SUCCESS_PANEL_QSS, tdb::TOOL_SUCCESS_TITLE_QSS,
              tdb::TOOL_SUCCESS_BODY_QSS};
    case PanelKind::Information:
      return {QStringLiteral("toolInfoPanel"), tdb::TOOL_INFO_PANEL_QSS, tdb::TOOL_INFO_TITLE_QSS,
              tdb::TOOL_INFO_BODY_QSS};
    case PanelKind::Error:
      break;
  }
  return {QStringLiteral("toolErrorPanel"), tdb::TOOL_ERROR_PANEL_QSS, tdb::TOOL_ERROR_TITLE_QSS,
          QStringLiteral("font-size: 13px; color: #4A3030;")};
}

}  // namespace

// Returns the frame without a parent and not hidden: the caller places it and decides when it
// shows. Title and body are not in the returned struct, but can be found by their object names.
ComponentPanel make_component_panel(const ComponentPanelLook& look, const StyleProvider& primary_style,
                                    const StyleProvider& secondary_style) {
  const PanelLook shared = panel_look(look.kind);
  ComponentPanel panel;
  panel.frame = new QFrame;
  panel.frame->setObjectName(shared.shared_name);
  panel.frame->setStyleSheet(shared.frame_sheet);
  auto* layout = new QVBoxLayout(panel.frame);
  layout->setContentsMargins(14, 12, 14, 12);
  // Zero is a real spacing; a negative value keeps the one the layout takes from the style.
  if (look.spacing >= 0) layout->setSpacing(look.spacing);
  auto* title = new QLabel(look.title);
  title->setObjectName(look.title_object_name);
  title->setStyleSheet(shared.title_sheet);
  auto* body = new QLabel(look.body);
  body->setObjectName(look.body_object_name);
  if (look.styled_body) body->setStyleSheet(shared.body_sheet);
  body->setWordWrap(true);
  panel.install = new QPushButton(look.install_text);
  style_button(panel.install, true, primary_style, secondary_style);
  panel.recheck = toolbox_secondary_button(QStringLiteral("Vérifier à nouveau"));
  auto* row = new QHBoxLayout;
  row->addWidget(panel.install);
  row->addWidget(panel.recheck);
  row->addStretch(1);
  layout->addWidget(title);
  layout->addWidget(body);
  layout->addLayout(row);
  return panel;
}

// The panel starts hidden and is meant to be revealed by show_texts, which also replaces the title
// given here.
ResultPanel make_result_panel(PanelKind kind, const QString& title, const QString& object_name, QWidget* parent) {
  PanelLook look = panel_look(kind);
  const QString name = object_name.isEmpty() ? look.shared_name : object_name;
  ResultPanel panel;
  panel.frame = new QFrame(parent);
  panel.frame->setObjectName(name);
  // The sheet selects the frame by name, so a custom object name must be written into it too: for
  // a success panel named "splitDone", "#toolSuccessPanel" becomes "#splitDone". Without this the
  // frame would lose its style. With no custom name the replacement changes nothing. It edits the
  // local copy, which is why look is not const.
  panel.frame->setStyleSheet(look.frame_sheet.replace(QLatin1Char('#') + look.shared_name, QLatin1Char('#') + name));
  auto* layout = new QVBoxLayout(panel.frame);
  layout->setContentsMargins(16, 14, 16, 14);
  layout->setSpacing(6);
  panel.title = new QLabel(title, panel.frame);
  panel.title->setStyleSheet(look.title_sheet);
  panel.body = new QLabel(panel.frame);
  panel.body->setWordWrap(true);
  // Lets the user select and copy a path or an error message.
  panel.body->setTextInteractionFlags(Qt::TextSelectableByMouse);
  panel.body->setStyleSheet(look.body_sheet);
  layout->addWidget(panel.title);
  layout->addWidget(panel.body);
  // An explicit hide is remembered, so showing the window later does not reveal the panel.
  panel.frame->hide();
  return panel;
}

ToolOutcomePanels ToolOutcomePanels::add_to(QVBoxLayout* layout, const OutcomeLook& look) {
  ToolOutcomePanels panels;
  panels.progress = new QProgressBar;
  panels.progress->hide();
  panels.runtime_status = tdb::make_body_label(QString(), false, true);
  panels.success = make_result_panel(PanelKind::Success, look.success_title, look.success_object_name);
  if (look.success_warning) {
    panels.success_warning = styled_label(QString(), WARNING_LINE_QSS);
    panels.success_warning->hide();
    // Placed inside the success frame, under the body, so the warning disappears with that panel.
    panels.success.frame->layout()->addWidget(panels.success_warning);
  }
  // Without this option the information panel keeps its null pointers; hide() and the loop below
  // test for that, while show_information() requires the panel to have been asked for.
  if (look.information) panels.information = make_result_panel(PanelKind::Information, QString());
  panels.error = make_result_panel(PanelKind::Error, QString(), look.error_object_name);
  for (QWidget* widget : std::initializer_list<QWidget*>{panels.progress, panels.runtime_status, panels.success.frame,
                                                         panels.information.frame, panels.error.frame})
    if (widget) layout->addWidget(widget);
  return panels;
}

// Touches the result frames alone; the progress bar and the status line are handled by the show_
// methods and hide_progress().
void ToolOutcomePanels::hide() const {
  for (const ResultPanel* panel : {&success, &error, &information})
    if (panel->frame) panel->frame->hide();
}

void ToolOutcomePanels::show_busy(const QString& text, int maximum) const {
  hide();
  // A range of 0 to 0 is how QProgressBar shows an indeterminate bar. With a maximum of 12 the bar
  // runs from 0 to 12, and the value is set back to 0 so that an earlier job's progress does not
  // remain.
  progress->setRange(0, maximum);
  if (maximum > 0) progress->setValue(0);
  progress->show();
  runtime_status->setText(text);
  tdb::flush_toolbox_busy_paint();
}

void ToolOutcomePanels::hide_progress() const {
  // The bar is held by a QPointer, which turns null when the widget is destroyed, so a job ending
  // after that is ignored here.
  if (tdb::widget_is_valid(progress)) progress->hide();
}

void ToolOutcomePanels::show_success(const QString& title, const QStringList& lines) const {
  // The busy visuals end before the panel appears, so a result is not shown beside a bar that
  // still moves. Hiding all panels first keeps one outcome on screen at a time.
  tdb::stop_toolbox_busy_visuals(progress, runtime_status);
  hide();
  success.show_texts(title, lines.join(QLatin1Char('\n')));
}

// Needs a section built with success_warning set. The line keeps its text and its visibility from
// one success to the next, so call this for each result, with an empty text when there is nothing
// to warn about.
void ToolOutcomePanels::show_success_warning(const QString& text) const {
  success_warning->setText(text);
  success_warning->setVisible(!text.isEmpty());
}

void ToolOutcomePanels::show_error(const QString& title, const QString& body) const {
  tdb::stop_toolbox_busy_visuals(progress, runtime_status);
  hide();
  error.show_texts(title, body);
}

void ToolOutcomePanels::show_information(const QString& title, const QString& body) const {
  tdb::stop_toolbox_busy_visuals(progress, runtime_status);
  hide();
  information.show_texts(title, body);
}

ToolActions add_tool_actions(tdb::ToolDialogBase& window, const ToolActionTexts& texts, int wrap_after) {
  window.action_bar()->set_wrap_after(wrap_after);
  ToolActions actions;
  actions.primary = new QPushButton(texts.primary);
  actions.cancel = new QPushButton(QStringLiteral("Annuler"));
  actions.open_pdf = new QPushButton(QStringLiteral("Ouvrir le PDF"));
  actions.open_folder = new QPushButton(QStringLiteral("Ouvrir le dossier"));
  // Stays null for tools that do not hand their PDF over; the loops and methods below skip it.
  if (texts.compress) actions.compress = new QPushButton(QStringLiteral("Compresser ce PDF"));
  actions.another = new QPushButton(texts.another);
  const std::pair<QPushButton*, int> orders[] = {{actions.primary, 10},     {actions.cancel, 20},
                                                 {actions.open_pdf, 30},    {actions.open_folder, 40},
                                                 {actions.compress, 50},    {actions.another, 60}};
  for (const auto& [button, order] : orders) {
    if (!button) continue;
    button->setMinimumHeight(36);
    // The primary button is left visible as the starting state; the others wait for apply().
    if (button != actions.primary) button->hide();
    window.action_bar()->add_button(button, order);
  }
  return actions;
}

// Recomputes the visibility of every button from shown, so callers describe the whole state each
// time. While running with the other flags unset, only the cancel button shows and closing is
// disabled. After a success with open_pdf false, as when there is no single PDF to open, the
// folder and other-job buttons remain. another_without_success counts even while running, so the
// caller must combine it with that state.
void ToolActions::apply(const tdb::ToolDialogBase& window, const Shown& shown) const {
  primary->setVisible(!shown.running && !shown.success);
  primary->setEnabled(shown.primary_enabled);
  cancel->setVisible(shown.running);
  cancel->setEnabled(shown.running);
  open_pdf->setVisible(shown.success && shown.open_pdf);
  open_folder->setVisible(shown.success);
  if (compress) compress->setVisible(shown.success && shown.compress);
  another->setVisible(shown.success || shown.another_without_success);
  window.close_button()->setEnabled(!shown.running);
}

// Leaves the primary and cancel buttons as they are, so it can be used before the next apply().
void ToolActions::hide_results() const {
  for (QPushButton* button : {open_pdf, open_folder, compress, another})
    if (button) button->hide();
}

void ToolActions::style(const tdb::ToolDialogBase& window) const {
  style_button(primary, true, window.primary_btn_style(), window.secondary_btn_style());
  // compress may be null here, which style_button accepts. This pass also gives the window's close
  // button the 36 pixel minimum height.
  for (QPushButton* button : {cancel, open_pdf, open_folder, compress, another, window.close_button()})
    style_button(button, false, window.primary_btn_style(), window.secondary_btn_style());
}

QString unexpected_error_text(const std::exception& error) {
  // what() returns bytes, read here as UTF-8; bytes that are not valid UTF-8 become replacement
  // characters.
  return QStringLiteral("Erreur inattendue.\n\n") + QString::fromUtf8(error.what());
}

QString destination_conflict_text(const QString& destination) {
  const QFileInfo info(destination);
  // exists() follows links and is false for one whose target is gone, so isSymLink() is needed to
  // count a dangling link as a taken name. An empty destination is not a conflict.
  const bool taken = !destination.isEmpty() && (info.exists() || info.isSymLink());
  return taken ? QStringLiteral("Attention : ce fichier existe déjà. Choisissez un autre nom.") : QString();
}

// The checks run in a fixed order: extension, existence, then validate, which therefore sees a
// path that ends in ".pdf" and was free a moment before. It receives the path as chosen, before it
// is made absolute.
std::optional<QString> choose_pdf_destination(QWidget* window, const QString& title, const QString& start,
                                              const ToolWindowCollaborators& collaborators,
                                              const std::function<std::optional<QString>(const QString&)>& validate) {
  QString chosen = collaborators.choose_save_file(window, QStringLiteral("Choisir la destination"), start,
                                                  QStringLiteral("Documents PDF (*.pdf)"));
  if (chosen.isEmpty()) {
    bring_back_to_front_later(window);
    return std::nullopt;
  }
  // Added before the existence check, because the file to be written is the completed name:
  // "rapport.v2" becomes "rapport.v2.pdf", whereas "Rapport.PDF" is kept. The chooser may have
  // checked only the name as typed.
  if (!chosen.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) chosen += QStringLiteral(".pdf");
  const QFileInfo info(chosen);
  // Refused even if the user agreed to replace the file in the chooser: these tools ask for a new
  // name instead of overwriting.
  if (info.exists() || info.isSymLink()) {
    collaborators.warning(window, title, DESTINATION_EXISTS_WARNING);
    return std::nullopt;
  }
  if (const auto error = validate(chosen)) {
    collaborators.warning(window, title, *error);
    return std::nullopt;
  }
  return info.absoluteFilePath();
}

std::optional<QString> choose_one_file(QWidget* window, const QString& title, const QString& current,
                                       const QString& filter, const ToolWindowCollaborators& collaborators) {
  // Given the current file rather than its folder, the default Qt dialog opens in that folder with
  // the file selected.
  const QString chosen =
      collaborators.choose_file(window, title, current.isEmpty() ? QDir::homePath() : current, filter);
  if (chosen.isEmpty()) {
    bring_back_to_front_later(window);
    return std::nullopt;
  }
  return chosen;
}

std::optional<QString> choose_destination_folder(QWidget* window, const QString& start,
                                                 const ToolWindowCollaborators& collaborators) {
  const QString chosen = collaborators.choose_folder(window, QStringLiteral("Choisir le dossier de destination"),
                                                     start.isEmpty() ? QDir::homePath() : start);
  if (chosen.isEmpty()) {
    bring_back_to_front_later(window);
    return std::nullopt;
  }
  // Made absolute so that later use does not depend on the process's working directory.
  return QFileInfo(chosen).absoluteFilePath();
}

bool confirm_close_during_job(QCloseEvent* event, bool running, QWidget* window, const JobClose& close,
                              const ToolWindowCollaborators& collaborators, tdb::ToolJobThread& job) {
  // With no job the event is left untouched and the caller carries on with its normal close.
  if (!running) return true;
  if (!collaborators.ask_yes_no(window, close.title, close.question)) {
    event->ignore();
    return false;
  }
  // The cancel request must come before the wait, otherwise a long job would have no reason to
  // stop and the wait would run to its limit.
  close.cancel();
  if (!job.wait(std::chrono::milliseconds{CLOSE_WAIT_MS})) {
    // A step that does not look at the token may still run: its thread goes to the keeper and
    // the window no longer hears from it.
    job.release();
    // Called only when the wait timed out, since a released job no longer reports its end to the
    // window, which would otherwise still count it as running.
    close.on_released();
  }
  return true;
}

void open_result_file(QWidget* window, const QString& title, const QString& path,
                      const ToolWindowCollaborators& collaborators) {
  // Checked at the click, as the file may have been moved or deleted since the job ended.
  if (path.isEmpty() || !QFileInfo(path).isFile()) {
    collaborators.warning(window, title, QStringLiteral("Le fichier résultat est introuvable."));
    return;
  }
  collaborators.opener(QFileInfo(path).absoluteFilePath());
}

void open_result_folder(QWidget* window, const QString& title, const QString& path,
                        const ToolWindowCollaborators& collaborators) {
  // Expects the path of a file and opens its parent: "/home/u/sortie/a.pdf" gives
  // "/home/u/sortie". The file itself may be gone, as long as the folder is still there. Passing
  // the folder without a trailing slash would open the one above it.
  const QString folder = path.isEmpty() ? QString() : QFileInfo(path).absolutePath();
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
    collaborators.warning(window, title, QStringLiteral("Le dossier est introuvable."));
    return;
  }
  collaborators.opener(folder);
}

QPushButton* toolbox_secondary_button(const QString& text) {
  auto* button = new QPushButton(text);
  styles::apply_toolbox_secondary_button(button);
  return button;
}

// The shared look is applied first and stays when the window has no provider. A provider's sheet
// then replaces the button's sheet, as setStyleSheet does not add to the previous one. A null
// button is ignored, which lets callers pass optional ones.
void style_button(QPushButton* button, bool primary, const StyleProvider& primary_style,
                  const StyleProvider& secondary_style) {
  if (!button) return;
  if (primary) {
    styles::apply_toolbox_primary_button(button);
    // The window's primary sheet has no disabled look of its own: the toolbox's keeps a disabled
    // action visibly off.
    if (primary_style) button->setStyleSheet(primary_style() + styles::toolbox_primary_disabled_qss());
  } else {
    styles::apply_toolbox_secondary_button(button);
    if (secondary_style) button->setStyleSheet(secondary_style());
  }
  button->setMinimumHeight(36);
}

void bring_back_to_front_later(QWidget* window) {
  // The guard covers a window destroyed before the timer fires. The delay lets the chooser finish
  // closing first, so that its own focus changes do not undo this.
  const QPointer<QWidget> target(window);
  QTimer::singleShot(0, window, [target] {
    if (!target) return;
    // A minimised window has to be restored first, as raising it alone would not bring it into
    // view.
    if (target->isMinimized()) target->showNormal();
    target->raise();
    target->activateWindow();
    QWidget* focused = QApplication::focusWidget();
    // Focus already inside the window is left where it is, so the user returns to the field or
    // button last used.
    if (!focused || !target->isAncestorOf(focused)) target->setFocus();
  });
}

void hand_over_to_compression(QWidget* window, QPushButton* button, const QString& produced_path,
                              const MessageBox& warning, const std::function<void(const QString&)>& emit_request,
                              const std::function<bool()>& still_success) {
  // The path is checked again at the click rather than trusted from the end of the job, since the
  // file can have changed in between.
  const tdb::ChainPdfPath checked = tdb::validate_chain_pdf_path(produced_path);
  if (!checked.path) {
    warning(window, COMPRESS_TITLE, checked.error.value_or(tdb::CHAIN_PDF_UNAVAILABLE));
    return;
  }
  // The button may be destroyed during the delay, so the lambda keeps a guarded pointer instead of
  // a raw one.
  const QPointer<QPushButton> guarded(button);
  // Disabled before the request goes out, so a second click cannot send the same PDF twice, even
  // if the receiver runs an event loop inside the call.
  button->setEnabled(false);
  emit_request(*checked.path);
  QTimer::singleShot(COMPRESS_REENABLE_MS, window, [guarded, still_success] {
    // still_success is asked when the timer fires, not at the click: if the window has left its
    // success state in those 400 ms, the button stays disabled.
    if (tdb::widget_is_valid(guarded) && still_success()) guarded->setEnabled(true);
  });
}

}  // namespace toolbox_tool_window_kit

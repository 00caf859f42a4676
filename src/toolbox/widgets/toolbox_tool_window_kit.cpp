// The pieces the toolbox's tool windows share: collaborators, drop zone, name field, panels.
#include "toolbox/widgets/toolbox_tool_window_kit.h"

#include "foundation/widgets/toolbox_ux_styles.h"
#include "toolbox/toolbox_pdf_merge_service.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace toolbox_tool_window_kit {

namespace tdb = toolbox_dialog_base;
namespace styles = toolbox_ux_styles;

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

void show_information_box(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::information(parent, title, text);
}

void show_warning_box(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::warning(parent, title, text);
}

bool ask_yes_no_box(QWidget* parent, const QString& title, const QString& text) {
  return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
         QMessageBox::Yes;
}

// --- drop zone

PdfDropZone::PdfDropZone(const QString& title, const QString& subtitle, Accepts accepts, QWidget* parent)
    : QFrame(parent), accepts_(accepts) {
  setObjectName(QStringLiteral("toolboxDropZone"));
  setAcceptDrops(true);
  setAttribute(Qt::WA_Hover);
  setMinimumHeight(96);
  setStyleSheet(QStringLiteral(
      "QFrame#toolboxDropZone { background: white; border: 2px dashed #B8C7DA; border-radius: 10px; }"
      "QFrame#toolboxDropZone:hover { border-color: #168BFF; }"));
  auto* layout = new QVBoxLayout(this);
  auto* heading = tdb::make_body_label(title, true);
  heading->setAlignment(Qt::AlignCenter);
  auto* hint = tdb::make_body_label(subtitle, false, true);
  hint->setAlignment(Qt::AlignCenter);
  layout->addWidget(heading);
  layout->addWidget(hint);
}

PdfDropZone::Examined PdfDropZone::examine(const QList<QUrl>& urls) const {
  const QString folders = QStringLiteral("Les dossiers ne sont pas acceptés.");
  const QString not_pdf = QStringLiteral("Seuls les fichiers PDF sont acceptés.");
  if (accepts_ == Accepts::OnePdf) {
    if (urls.size() != 1) return {.paths = {}, .refusal = QStringLiteral("Un seul fichier PDF à la fois.")};
    const QString path = urls.first().isLocalFile() ? urls.first().toLocalFile() : QString();
    if (path.isEmpty()) return {.paths = {}, .refusal = QStringLiteral("Chemin de fichier invalide.")};
    if (QFileInfo(path).isDir()) return {.paths = {}, .refusal = folders};
    if (!toolbox_pdf_merge_service::is_pdf_extension(path)) return {.paths = {}, .refusal = not_pdf};
    return {.paths = {path}, .refusal = {}};
  }
  QStringList paths;
  for (const QUrl& url : urls) {
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    if (path.isEmpty()) continue;
    if (QFileInfo(path).isDir()) return {.paths = {}, .refusal = folders};
    if (!toolbox_pdf_merge_service::is_pdf_extension(path)) return {.paths = {}, .refusal = not_pdf};
    paths << path;
  }
  if (paths.isEmpty()) return {.paths = {}, .refusal = QStringLiteral("Aucun fichier PDF valide déposé.")};
  return {.paths = paths, .refusal = {}};
}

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

void PdfDropZone::dragMoveEvent(QDragMoveEvent* event) {
  if (isEnabled() && event->mimeData()->hasUrls() && accepts_drag(event->mimeData()->urls()))
    event->acceptProposedAction();
  else
    event->ignore();
}

void PdfDropZone::dropEvent(QDropEvent* event) {
  if (!isEnabled()) return event->ignore();
  const Examined examined = examine(event->mimeData()->urls());
  event->acceptProposedAction();
  if (!examined.refusal.isEmpty())
    Q_EMIT invalid_drop(examined.refusal);
  else
    Q_EMIT files_dropped(examined.paths);
}

// --- name field

ToolNameField::ToolNameField(QWidget* parent) : QLineEdit(parent) {
  setClearButtonEnabled(true);
  setMinimumHeight(40);
}

void ToolNameField::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  if (!select_on_focus_) return;
  select_on_focus_ = false;
  // After the click that gave the focus has placed the cursor.
  QTimer::singleShot(0, this, [this] {
    const QString current = text();
    const bool cut = strip_pdf_ && current.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
    setSelection(0, cut ? current.size() - 4 : current.size());
  });
}

void ToolNameField::keyPressEvent(QKeyEvent* event) {
  // Return and Enter never reach the window's default button.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    clearFocus();
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

// --- panels, styles, focus, hand-over

void ResultPanel::show_texts(const QString& title_text, const QString& body_text) const {
  title->setText(title_text);
  body->setText(body_text);
  frame->show();
}

ResultPanel make_result_panel(PanelKind kind, const QString& title, QWidget* parent) {
  const bool success = kind == PanelKind::Success;
  ResultPanel panel;
  panel.frame = new QFrame(parent);
  panel.frame->setObjectName(success ? QStringLiteral("toolSuccessPanel") : QStringLiteral("toolErrorPanel"));
  panel.frame->setStyleSheet(success ? tdb::TOOL_SUCCESS_PANEL_QSS : tdb::TOOL_ERROR_PANEL_QSS);
  auto* layout = new QVBoxLayout(panel.frame);
  layout->setContentsMargins(16, 14, 16, 14);
  layout->setSpacing(6);
  panel.title = new QLabel(title, panel.frame);
  panel.title->setStyleSheet(success ? tdb::TOOL_SUCCESS_TITLE_QSS : tdb::TOOL_ERROR_TITLE_QSS);
  panel.body = new QLabel(panel.frame);
  panel.body->setWordWrap(true);
  panel.body->setTextInteractionFlags(Qt::TextSelectableByMouse);
  panel.body->setStyleSheet(success ? tdb::TOOL_SUCCESS_BODY_QSS : QStringLiteral("font-size: 13px; color: #5A2A2A;"));
  layout->addWidget(panel.title);
  layout->addWidget(panel.body);
  panel.frame->hide();
  return panel;
}

void style_button(QPushButton* button, bool primary, const StyleProvider& primary_style,
                  const StyleProvider& secondary_style) {
  if (!button) return;
  if (primary) {
    styles::apply_toolbox_primary_button(button);
    if (primary_style) button->setStyleSheet(primary_style());
  } else {
    styles::apply_toolbox_secondary_button(button);
    if (secondary_style) button->setStyleSheet(secondary_style());
  }
  button->setMinimumHeight(36);
}

void bring_back_to_front_later(QWidget* window) {
  const QPointer<QWidget> target(window);
  QTimer::singleShot(0, window, [target] {
    if (!target) return;
    if (target->isMinimized()) target->showNormal();
    target->raise();
    target->activateWindow();
    QWidget* focused = QApplication::focusWidget();
    if (!focused || !target->isAncestorOf(focused)) target->setFocus();
  });
}

void hand_over_to_compression(QWidget* window, QPushButton* button, const QString& produced_path,
                              const MessageBox& warning, const std::function<void(const QString&)>& emit_request,
                              const std::function<bool()>& still_success) {
  const tdb::ChainPdfPath checked = tdb::validate_chain_pdf_path(produced_path);
  if (!checked.path) {
    warning(window, COMPRESS_TITLE, checked.error.value_or(tdb::CHAIN_PDF_UNAVAILABLE));
    return;
  }
  const QPointer<QPushButton> guarded(button);
  button->setEnabled(false);
  emit_request(*checked.path);
  QTimer::singleShot(COMPRESS_REENABLE_MS, window, [guarded, still_success] {
    if (tdb::widget_is_valid(guarded) && still_success()) guarded->setEnabled(true);
  });
}

}  // namespace toolbox_tool_window_kit

// The toolbox window frame, its busy-visual helpers and the check of a PDF handed on.
#include "toolbox/frame/toolbox_dialog_base.h"

#include "foundation/widgets/toolbox_ux_styles.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace toolbox_dialog_base {

namespace pwg = persistent_window_geometry;

namespace {

// Builds a tool window as three stacked parts inside the constructor, then serves the tool's
// requests for state, text, scrolling and the continue button. Scroll requests share one counter:
// each takes a new number and runs later only if that number is still the latest. The close button
// and Escape both go through accept() and so reach done(), which saves the geometry and outdates
// pending scrolls. The free functions make labels, handle busy visuals and check a PDF path
// without needing a window.
constexpr int PREFERRED_MIN_WIDTH = 960;
constexpr int PREFERRED_MIN_HEIGHT = 520;
constexpr int DEFAULT_WIDTH = 1000;
constexpr int DEFAULT_HEIGHT = 640;

// Windows that give no key and have the same title end up with the same key, so a shared title
// needs explicit keys to stay apart.
QString effective_settings_key(const ToolDialogOptions& options) {
  return options.settings_key.isEmpty() ? options.title : options.settings_key;
}

// Only the current user's home is expanded: mid(1) keeps the slash, so "~/a.pdf" becomes the home
// path plus "/a.pdf". A form such as "~bob/a.pdf" comes back unchanged and is later taken as a
// relative path.
QString expand_home(const QString& path) {
  if (path == QLatin1String("~")) return QDir::homePath();
  if (path.startsWith(QLatin1String("~/"))) return QDir::homePath() + path.mid(1);
  return path;
}

}  // namespace

// The label has no parent yet; the layout it is added to gives it one, and with it an owner.
QLabel* make_body_label(const QString& text, bool bold, bool secondary) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QString style = QStringLiteral("font-size: 13px;");
  if (bold) style += QStringLiteral(" font-weight: 600;");
  if (secondary) style += QStringLiteral(" color: #5E6B7A;");
  label->setStyleSheet(style);
  return label;
}

void flush_toolbox_busy_paint() {
  // Excluded clicks and keys stay queued for a later turn and are not lost. Timers and queued
  // slots do run inside this call, so the caller's state must already be consistent.
  if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void stop_toolbox_busy_visuals(const QPointer<QProgressBar>& progress, const QPointer<QLabel>& status_label) {
  if (widget_is_valid(progress)) {
    progress->hide();
    // A bar left at range 0..0 would stay in Qt's endless busy animation; a real range ends it
    // before the reset.
    progress->setRange(0, 1);
    progress->reset();
  }
  if (widget_is_valid(status_label)) status_label->setText(QString());
}

QString to_string(ToolJobState state) {
  switch (state) {
    case ToolJobState::initial: return QStringLiteral("initial");
    case ToolJobState::ready: return QStringLiteral("ready");
    case ToolJobState::running: return QStringLiteral("running");
    case ToolJobState::success: return QStringLiteral("success");
    case ToolJobState::error: return QStringLiteral("error");
    case ToolJobState::analyzing: return QStringLiteral("analyzing");
    case ToolJobState::already_searchable: return QStringLiteral("already_searchable");
    case ToolJobState::no_gain: return QStringLiteral("no_gain");
  }
  // Reached only by a value outside the enumerators. The switch has no default, which lets the
  // compiler warn when a new state is not handled.
  return {};
}

ChainPdfPath validate_chain_pdf_path(const QString& path) {
  const QString trimmed = path.trimmed();
  const ChainPdfPath refused{.path = std::nullopt, .error = CHAIN_PDF_UNAVAILABLE};
  if (trimmed.isEmpty() || trimmed.contains(QLatin1String("://"))) return refused;
  const QFileInfo info(expand_home(trimmed));
  const QString absolute = info.absoluteFilePath();
  // isFile() follows symbolic links, so a link to a file passes, while a missing path or a folder
  // named "x.pdf" is refused.
  if (!info.isFile()) return refused;
  // Only the name is tested, never the content; for a symbolic link the link's own name counts.
  if (!absolute.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) return refused;
  return {.path = absolute, .error = std::nullopt};
}

// geometry_ receives settings_key_, so the key must stay declared before it in the class: members
// are initialised in declaration order. The constructor leaves the state at initial without
// calling apply_controls(), so a derived window has to set its own controls.
ToolDialogBase::ToolDialogBase(const ToolDialogOptions& options)
    : QDialog(options.parent),
      settings_key_(effective_settings_key(options)),
      primary_btn_style_(options.primary_btn_style),
      secondary_btn_style_(options.secondary_btn_style),
      geometry_(this, settings_key_,
                {.default_width = DEFAULT_WIDTH,
                 .default_height = DEFAULT_HEIGHT,
                 .minimum_width = PREFERRED_MIN_WIDTH,
                 .minimum_height = PREFERRED_MIN_HEIGHT,
                 .parent = options.parent}) {
  setWindowTitle(options.title);
  setMinimumSize(pwg::effective_toolbox_minimum_size(PREFERRED_MIN_WIDTH, PREFERRED_MIN_HEIGHT));
  resize(pwg::effective_toolbox_default_size(DEFAULT_WIDTH, DEFAULT_HEIGHT, PREFERRED_MIN_WIDTH,
                                             PREFERRED_MIN_HEIGHT));
  setSizeGripEnabled(true);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  root->addWidget(build_header(options.title, options.description));
  // The stretch of 1 gives the content all spare height, while header and footer keep their own.
  root->addWidget(build_content(options.show_technical_details), 1);
  root->addWidget(build_footer());

  // Must follow build_footer(), which creates the button and the action bar used here.
  if (options.show_continue_button) set_show_continue_button(true, false);

  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WindowShortcut);
  connect(escape, &QShortcut::activated, this, &ToolDialogBase::on_escape);

  // Restoring waits for the event loop, so a derived constructor can normally finish adding its
  // content first. With the dialog as context, the call is dropped if the dialog is destroyed
  // before then.
  QTimer::singleShot(0, this, [this] { geometry_.restore(); });
}

QWidget* ToolDialogBase::build_header(const QString& title, const QString& description) {
  auto* header = new QFrame(this);
  header->setObjectName(QStringLiteral("toolboxDialogHeader"));
  // The object name keeps the border off the labels inside: QLabel derives from QFrame, so a plain
  // QFrame rule would match them too.
  header->setStyleSheet(
      QStringLiteral("QFrame#toolboxDialogHeader { background: white; border-bottom: 1px solid #D8E2F0; }"));
  auto* layout = new QVBoxLayout(header);
  layout->setContentsMargins(20, 18, 20, 14);
  layout->setSpacing(6);
  layout->addWidget(make_body_label(title, true));
  layout->addWidget(make_body_label(description, false, true));
  layout->addWidget(make_body_label(LOCAL_PROCESSING_NOTICE, false, true));
  return header;
}

QWidget* ToolDialogBase::build_content(bool show_technical_details) {
  scroll_area_ = new QScrollArea(this);
  scroll_area_->setObjectName(QStringLiteral("toolboxScrollArea"));
  // The content follows the viewport's width, so long labels wrap; this matters because the
  // horizontal scroll bar is switched off.
  scroll_area_->setWidgetResizable(true);
  scroll_area_->setFrameShape(QFrame::NoFrame);
  scroll_area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_area_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

  content_host_ = new QWidget;
  content_host_->setObjectName(QStringLiteral("toolboxContentHost"));
  content_host_->setStyleSheet(QStringLiteral("QWidget#toolboxContentHost { background: #F5F8FC; }"));
  content_layout_ = new QVBoxLayout(content_host_);
  content_layout_->setContentsMargins(20, 16, 20, 16);
  content_layout_->setSpacing(12);

  // The tool gets its own zone and layout so that whatever it appends later stays above the status
  // line and the technical details.
  auto* tool_zone = new QWidget(content_host_);
  tool_zone->setObjectName(QStringLiteral("toolboxToolContent"));
  tool_zone->setAttribute(Qt::WA_TranslucentBackground);
  tool_content_layout_ = new QVBoxLayout(tool_zone);
  tool_content_layout_->setContentsMargins(0, 0, 0, 0);
  tool_content_layout_->setSpacing(12);
  content_layout_->addWidget(tool_zone);

  status_label_ = make_body_label(QString(), false, true);
  content_layout_->addWidget(status_label_);

  details_toggle_ = new QToolButton(content_host_);
  details_toggle_->setText(QStringLiteral("Détails techniques"));
  details_toggle_->setCheckable(true);
  details_toggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  details_toggle_->setArrowType(Qt::RightArrow);
  content_layout_->addWidget(details_toggle_);

  details_frame_ = new QFrame(content_host_);
  details_frame_->setObjectName(QStringLiteral("toolboxDetailsFrame"));
  auto* details_layout = new QVBoxLayout(details_frame_);
  details_layout->setContentsMargins(0, 0, 0, 0);
  details_label_ = new QLabel(details_frame_);
  details_label_->setWordWrap(true);
  details_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  details_label_->setStyleSheet(QStringLiteral(
      "font-family: monospace; font-size: 11px; color: #172033; background: white; "
      "border: 1px solid #D8E2F0; border-radius: 8px; padding: 10px;"));
  details_layout->addWidget(details_label_);
  details_frame_->hide();
  content_layout_->addWidget(details_frame_);
  connect(details_toggle_, &QToolButton::toggled, this, &ToolDialogBase::set_details_open);
  // The details text can still be set while the toggle is hidden; the frame then simply stays
  // folded.
  if (!show_technical_details) details_toggle_->hide();

  // Absorbs spare height at the bottom so the blocks stay packed at the top.
  content_layout_->addStretch(1);
  // The scroll area takes ownership of the host, which was created without a parent. Its layout
  // has to be in place before this call for the content to show.
  scroll_area_->setWidget(content_host_);
  return scroll_area_;
}

QWidget* ToolDialogBase::build_footer() {
  auto* footer = new QFrame(this);
  footer->setObjectName(QStringLiteral("toolboxActionFooter"));
  footer->setStyleSheet(
      QStringLiteral("QFrame#toolboxActionFooter { background: white; border-top: 1px solid #D8E2F0; }"));
  auto* layout = new QVBoxLayout(footer);
  layout->setContentsMargins(20, 12, 20, 12);
  action_bar_ = new responsive_action_bar::ResponsiveActionBar(footer);
  layout->addWidget(action_bar_);

  // Created hidden and outside the action bar; set_show_continue_button() registers it when it is
  // first shown.
  continue_button_ = new QPushButton(QStringLiteral("Continuer"), footer);
  continue_button_->setObjectName(QStringLiteral("toolboxGenericContinueButton"));
  continue_button_->setEnabled(false);
  continue_button_->setToolTip(QStringLiteral("Fonction en préparation"));
  continue_button_->hide();

  close_button_ = new QPushButton(QStringLiteral("Fermer"), footer);
  // Enter therefore closes the window unless another button takes over as default. The click ends
  // in accept(), so the dialog's result is Accepted.
  close_button_->setDefault(true);
  if (secondary_btn_style_) {
    // The shared secondary sheet is scoped to its object name.
    close_button_->setObjectName(QString::fromLatin1(toolbox_ux_styles::TOOLBOX_SECONDARY_BTN_OBJECT_NAME));
    close_button_->setStyleSheet(secondary_btn_style_());
  }
  connect(close_button_, &QPushButton::clicked, this, &QDialog::accept);
  action_bar_->add_button(close_button_, CLOSE_BUTTON_ORDER);
  return footer;
}

void ToolDialogBase::set_details_open(bool open) {
  details_frame_->setVisible(open);
  details_toggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
}

void ToolDialogBase::set_show_continue_button(bool visible, bool enabled) {
  if (visible) {
    if (primary_btn_style_) continue_button_->setStyleSheet(primary_btn_style_());
    // The flag keeps repeated calls from adding the button twice, and from removing it when it was
    // never added.
    if (!continue_registered_) {
      action_bar_->add_button(continue_button_, CONTINUE_BUTTON_ORDER);
      continue_registered_ = true;
    }
    continue_button_->show();
    continue_button_->setEnabled(enabled);
  } else {
    continue_button_->hide();
    continue_button_->setEnabled(false);
    if (continue_registered_) {
      action_bar_->remove_button(continue_button_);
      continue_registered_ = false;
    }
  }
  action_bar_->schedule_relayout();
}

void ToolDialogBase::scroll_to_widget(QWidget* widget, int margin) {
  // The number is taken before the checks, so even a refused request, such as a null widget,
  // cancels a scroll still pending. If requests 4 and 5 come in the same turn, the callback of 4
  // finds 5 in scroll_token_ and does nothing.
  const int token = next_scroll_token();
  if (!widget || !content_host_->isAncestorOf(widget)) return;
  const QPointer<QWidget> target(widget);
  // Waiting one turn lets pending layout changes settle, so that a panel just shown has its
  // position before it is scrolled to.
  QTimer::singleShot(0, this, [this, target, token, margin] {
    if (!widget_is_valid(target) || token != scroll_token_) return;
    scroll_area_->ensureWidgetVisible(target, margin, margin);
  });
}

void ToolDialogBase::scroll_to_result(QWidget* widget, int margin) { scroll_to_widget(widget, margin); }

void ToolDialogBase::scroll_to_top() {
  // Shares the counter with scroll_to_widget(), so the latest request wins whichever kind it is.
  const int token = next_scroll_token();
  QTimer::singleShot(0, this, [this, token] {
    if (token != scroll_token_) return;
    QScrollBar* bar = scroll_area_->verticalScrollBar();
    bar->setValue(bar->minimum());
  });
}

void ToolDialogBase::set_status_text(const QString& text) {
  if (widget_is_valid(QPointer<QLabel>(status_label_))) status_label_->setText(text);
}

void ToolDialogBase::set_technical_details(const QString& text) {
  if (widget_is_valid(QPointer<QLabel>(details_label_))) details_label_->setText(text);
}

void ToolDialogBase::add_section(const QString& title, const QString& body) {
  tool_content_layout_->addWidget(make_body_label(title, true));
  tool_content_layout_->addWidget(make_body_label(body, false, true));
}

void ToolDialogBase::on_escape() {
  if (close_button_->isEnabled()) accept();
}

void ToolDialogBase::set_state(ToolJobState state) {
  // Stored before the hook runs, because apply_controls() overrides read the state through helpers
  // such as job_running().
  job_state_ = state;
  apply_controls();
}

// Both accept() and reject() arrive here. The geometry is saved before the base call, which hides
// the window.
void ToolDialogBase::done(int result) {
  next_scroll_token();
  geometry_.save();
  QDialog::done(result);
}

void ToolDialogBase::closeEvent(QCloseEvent* event) {
  next_scroll_token();
  // For a visible dialog the base handler calls reject(), which leads to done(), so the geometry
  // needs no saving here.
  QDialog::closeEvent(event);
}

void ToolDialogBase::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  action_bar_->schedule_relayout();
}

void ToolDialogBase::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  action_bar_->schedule_relayout();
}

void ToolDialogBase::keyPressEvent(QKeyEvent* event) {
  // The dialog's own Escape (a reject) follows the same rule as the shortcut.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    on_escape();
    event->accept();
    return;
  }
  // Other keys keep the dialog's usual handling, including Enter pressing the default button.
  QDialog::keyPressEvent(event);
}

}  // namespace toolbox_dialog_base

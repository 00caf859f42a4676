#pragma once
// The frame of every toolbox window: a header (title, description, local-processing notice), a
// scrollable content area (the tool's zone, a status line, unfolding technical details), a footer
// whose action bar ends with "Fermer", a geometry kept per window, and scrolling deferred to the
// event loop that never touches a destroyed widget. Also the result-panel styles, the busy-visual
// helpers and the check of a produced PDF handed on to the compression tool.

#include "foundation/widgets/persistent_window_geometry.h"
#include "foundation/widgets/responsive_action_bar.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace toolbox_dialog_base {

inline const QString LOCAL_PROCESSING_NOTICE = QStringLiteral(
    "Traitement entièrement local sur votre ordinateur. Aucun document n'est envoyé à Zorva ni sur Internet.");

inline const QString TOOL_SUCCESS_PANEL_QSS = QStringLiteral(
    "QFrame#toolSuccessPanel { background: #E8F7EE; border: 1px solid #3BA86B; border-radius: 10px; }");
inline const QString TOOL_ERROR_PANEL_QSS = QStringLiteral(
    "QFrame#toolErrorPanel { background: #FFF4F2; border: 1px solid #E8A598; border-radius: 10px; }");
inline const QString TOOL_INFO_PANEL_QSS = QStringLiteral(
    "QFrame#toolInfoPanel { background: #F0F4F8; border: 1px solid #B8C7DA; border-radius: 10px; }");

inline const QString TOOL_SUCCESS_TITLE_QSS = QStringLiteral("font-size: 15px; font-weight: 700; color: #1B6B3A;");
inline const QString TOOL_ERROR_TITLE_QSS = QStringLiteral("font-size: 15px; font-weight: 700; color: #8B2E2E;");
inline const QString TOOL_INFO_TITLE_QSS = QStringLiteral("font-size: 15px; font-weight: 700; color: #243B55;");
inline const QString TOOL_SUCCESS_BODY_QSS = QStringLiteral("font-size: 13px; color: #243B30;");
inline const QString TOOL_INFO_BODY_QSS = QStringLiteral("font-size: 13px; color: #3D4F63;");

inline const QString CHAIN_PDF_UNAVAILABLE = QStringLiteral("Le PDF créé n'est plus disponible à cet emplacement.");

inline constexpr int CONTINUE_BUTTON_ORDER = 990;
inline constexpr int CLOSE_BUTTON_ORDER = 999;
inline constexpr int DEFAULT_SCROLL_MARGIN = 24;

using StyleProvider = std::function<QString()>;

// Where a tool window's job stands. Every tool window goes through the first five; the OCR window
// adds "analyzing" and "already_searchable", the compression window "no_gain".
enum class ToolJobState { initial, ready, running, success, error, analyzing, already_searchable, no_gain };

// The state word other components and the tests know: "initial", "ready", "running", "success",
// "error", "analyzing", "already_searchable", "no_gain".
QString to_string(ToolJobState state);

struct ToolDialogOptions {
  QString title{};
  QString description{};
  QWidget* parent = nullptr;
  QString settings_key{};  // the title when empty
  StyleProvider primary_btn_style{};
  StyleProvider secondary_btn_style{};
  bool show_continue_button = false;
  bool show_technical_details = true;
};

// False for no widget and for one already destroyed.
template <typename T>
bool widget_is_valid(const QPointer<T>& widget) {
  return !widget.isNull();
}

// A label that wraps and lets the mouse select its text: 13 px, weight 600 when bold, the
// secondary grey when secondary.
QLabel* make_body_label(const QString& text, bool bold = false, bool secondary = false);

// Processes the pending events once, user input excluded, so that busy visuals paint before heavy
// work starts; without an application object, nothing.
void flush_toolbox_busy_paint();

// A progress bar still alive is hidden, set to 0..1 and reset; a status label still alive is
// emptied. Either may be null or gone.
void stop_toolbox_busy_visuals(const QPointer<QProgressBar>& progress, const QPointer<QLabel>& status_label);

struct ChainPdfPath {
  std::optional<QString> path;   // absolute, when usable
  std::optional<QString> error;  // the French message, otherwise
};

// The check of a produced PDF before it is handed to the compression tool: not blank, no "://",
// "~" expanded, an existing regular file, a ".pdf" name in any case.
ChainPdfPath validate_chain_pdf_path(const QString& path);

class ToolDialogBase : public QDialog {
  Q_OBJECT

 public:
  explicit ToolDialogBase(const ToolDialogOptions& options);

  void set_show_continue_button(bool visible, bool enabled = false);

  QVBoxLayout* content_layout() const { return content_layout_; }
  QVBoxLayout* tool_content_layout() const { return tool_content_layout_; }
  responsive_action_bar::ResponsiveActionBar* action_bar() const { return action_bar_; }
  responsive_action_bar::ResponsiveActionBar* footer_layout() const { return action_bar_; }
  const QString& geometry_key() const { return geometry_.geometry_key(); }
  QScrollArea* scroll_area() const { return scroll_area_; }

  QPushButton* close_button() const { return close_button_; }
  QPushButton* continue_button() const { return continue_button_; }
  QLabel* status_label() const { return status_label_; }
  QToolButton* details_toggle() const { return details_toggle_; }
  QFrame* details_frame() const { return details_frame_; }
  QLabel* details_label() const { return details_label_; }
  const StyleProvider& primary_btn_style() const { return primary_btn_style_; }
  const StyleProvider& secondary_btn_style() const { return secondary_btn_style_; }

  // On the next turn of the event loop, when the window and the widget still exist, the widget
  // lies inside the scroll content and no newer scroll was asked for: made visible with the margin.
  void scroll_to_widget(QWidget* widget, int margin = DEFAULT_SCROLL_MARGIN);
  void scroll_to_result(QWidget* widget, int margin = DEFAULT_SCROLL_MARGIN);
  void scroll_to_top();

  void set_status_text(const QString& text);
  void set_technical_details(const QString& text);
  // A bold title and a secondary body appended to the tool's zone.
  void add_section(const QString& title, const QString& body);

  void done(int result) override;

  ToolJobState dialog_state() const { return job_state_; }

 protected:
  // Enters the state and sets the window's controls again from it.
  void set_state(ToolJobState state);
  // Enters the state and leaves the controls as they are, for a reset whose caller sets them next.
  void reset_state(ToolJobState state) { job_state_ = state; }
  bool in_state(ToolJobState state) const { return job_state_ == state; }
  bool job_running() const { return in_state(ToolJobState::running); }
  // Neither running nor showing a success: the form may be changed.
  bool form_editable() const { return !job_running() && !in_state(ToolJobState::success); }
  // Sets the window's controls from its state; the frame itself has none that depend on it.
  virtual void apply_controls() {}

  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QWidget* build_header(const QString& title, const QString& description);
  QWidget* build_content(bool show_technical_details);
  QWidget* build_footer();
  void set_details_open(bool open);
  // Escape acts like a click on "Fermer": nothing while it is disabled.
  void on_escape();
  int next_scroll_token() { return ++scroll_token_; }

  QString settings_key_;
  StyleProvider primary_btn_style_;
  StyleProvider secondary_btn_style_;
  int scroll_token_ = 0;
  ToolJobState job_state_ = ToolJobState::initial;
  persistent_window_geometry::PersistentWindowGeometry geometry_;

  QScrollArea* scroll_area_ = nullptr;
  QWidget* content_host_ = nullptr;
  QVBoxLayout* content_layout_ = nullptr;
  QVBoxLayout* tool_content_layout_ = nullptr;
  QLabel* status_label_ = nullptr;
  QToolButton* details_toggle_ = nullptr;
  QFrame* details_frame_ = nullptr;
  QLabel* details_label_ = nullptr;
  responsive_action_bar::ResponsiveActionBar* action_bar_ = nullptr;
  QPushButton* continue_button_ = nullptr;
  bool continue_registered_ = false;
  QPushButton* close_button_ = nullptr;
};

}  // namespace toolbox_dialog_base

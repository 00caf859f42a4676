#pragma once
// The row of one attachment in the action panel: checkbox, extension tag, name, copies line,
// metadata, status pill and "Ignorer" button, menu and double click. Every action goes to a
// callback of the window; the row changes nothing but the attachment's `selected` flag.

#include "tracking/attachment_records.h"

#include <QFrame>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;
class QWidget;

namespace zorva_pj_dashboard_prototype {

inline constexpr int STATUS_PILL_WIDTH = 122;
inline constexpr int IGNORE_BTN_WIDTH = 62;

QString status_badge_button_stylesheet(piece_status::PieceStatus status);
QString ignore_action_button_stylesheet();
QFont attachment_title_font_v0();
QString attachment_context_menu_stylesheet_v0();
// Tag colour by lower-cased extension: pdf red, jpg and docx primary, png bright, else grey.
QString ext_color(const QString& extension);

// The row and tag rules (plain and hovered row, tag colours), set once on the rows' container.
QString attachment_row_stylesheet();

using AttachmentAction = std::function<void(attachment_records::Attachment&)>;

// The optional actions; an empty one means "not given".
struct AttachmentRowActions {
  AttachmentAction on_status_action{};
  AttachmentAction on_ignore_action{};
  AttachmentAction on_reactivate_action{};
  AttachmentAction on_mark_already_ranged{};
  AttachmentAction on_restore_to_range{};
};

// The row is given the window's own attachment, valid while the row is shown (the window
// rebuilds every row after any change to its senders); the callbacks receive that same object,
// except the menu's, which receive a copy taken before the menu opened.
class AttachmentRow : public QFrame {
  Q_OBJECT

 public:
  AttachmentRow(attachment_records::Attachment& attachment, const QString& sender_name, std::function<void()> on_toggle,
                AttachmentAction on_double_click, std::function<void(const QString&)> on_copy,
                AttachmentRowActions actions = {}, QWidget* parent = nullptr);

  const QString& full_name() const { return full_name_; }
  const QString& metadata_text() const { return metadata_; }
  bool has_ignore_button() const { return has_ignore_button_; }
  // The menu entries offered now, in order.
  QStringList context_menu_entries() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void elide_texts();
  void set_hovered(bool hovered);
  void on_checkbox_toggled(bool checked);
  bool offers_restore() const;

  attachment_records::Attachment& attachment_;
  QString full_name_;
  QString metadata_;
  std::function<void()> on_toggle_;
  AttachmentAction on_double_click_;
  std::function<void(const QString&)> on_copy_;
  AttachmentRowActions actions_;
  bool has_ignore_button_ = false;
  QCheckBox* checkbox_;
  QPointer<QWidget> text_column_;
  QPointer<QLabel> name_label_;
  QPointer<QLabel> metadata_label_;
  QTimer elide_timer_;
};

}  // namespace zorva_pj_dashboard_prototype

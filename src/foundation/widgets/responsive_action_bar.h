#pragma once
// The button row at the foot of the toolbox dialogs: the registered buttons, visible ones left to
// right by order, on one row when they fit and on two when they do not. Layouts are coalesced to
// one per event-loop turn and never nest.

#include <QList>
#include <QPushButton>
#include <QWidget>

class QVBoxLayout;

namespace responsive_action_bar {

class ResponsiveActionBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int H_SPACING = 10;
  static constexpr int V_SPACING = 8;

  explicit ResponsiveActionBar(QWidget* parent = nullptr);

  // How many buttons the first row holds when the bar wraps; never below 1.
  void set_wrap_after(int count);
  // Registers a button at an order; equal orders keep their registration order. A button hidden
  // explicitly before stays hidden; one without a parent becomes a child of the bar.
  void add_button(QPushButton* button, int order);
  // Hides the button and drops it from the bar; it is neither deleted nor re-parented.
  void remove_button(QPushButton* button);

  QList<QPushButton*> buttons() const;
  QList<QPushButton*> visible_buttons() const;
  bool has_button_text(const QString& text) const;
  bool is_wrapped() const;

  // To be called after showing or hiding registered buttons: the bar does not watch them.
  void schedule_relayout();

  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // Places the visible buttons on one or two rows.
  virtual void relayout();

 private:
  struct Entry {
    QPushButton* button;
    int order;
  };

  int available_width() const;
  bool needs_two_rows(const QList<QPushButton*>& visible) const;
  int first_row_count(int visible_count) const;
  void clear_rows();

  QWidget* host_;
  QVBoxLayout* host_layout_;
  QList<Entry> entries_;
  int wrap_after_ = 3;
  int rows_ = 1;
  quint64 relayout_generation_ = 0;
  bool relayout_running_ = false;
  bool relayout_pending_ = false;
};

}  // namespace responsive_action_bar

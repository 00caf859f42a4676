// The responsive action bar: its buttons, one or two rows, and its coalesced layout.
#include "foundation/widgets/responsive_action_bar.h"

#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace responsive_action_bar {

namespace {

// Keeps the buttons sorted by order and lays the visible ones out in one row, or in two when one
// row is wider than the bar. Adding or removing a button, a new wrap count and a resize all only
// request a layout; a zero timer merges the requests of one event loop turn into one relayout().
// That call takes the old rows apart, measures the buttons again and builds new rows. Hiding or
// showing a button from outside requests nothing by itself, so schedule_relayout() has to follow.
constexpr int MIN_BUTTON_HEIGHT = 36;
constexpr int TEXT_PADDING = 28;
constexpr int UNSIZED_WRAP_WIDTH = 720;
constexpr int EMPTY_BAR_HEIGHT = 44;

// The text is measured as well, so that a style with a small size hint still leaves 28 pixels
// around the label.
int width_hint(const QPushButton* button) {
  return std::max({button->sizeHint().width(), button->minimumWidth(),
                   button->fontMetrics().horizontalAdvance(button->text()) + TEXT_PADDING});
}

int row_width(const QList<QPushButton*>& row) {
  int total = 0;
  for (const QPushButton* button : row) total += width_hint(button);
  // Gaps lie between buttons only: three buttons have two gaps, and an empty row has width 0.
  return total + ResponsiveActionBar::H_SPACING * std::max(0, static_cast<int>(row.size()) - 1);
}

int tallest_height(const QList<QPushButton*>& buttons) {
  int tallest = 0;
  for (const QPushButton* button : buttons) tallest = std::max(tallest, button->sizeHint().height());
  return tallest;
}

}  // namespace

ResponsiveActionBar::ResponsiveActionBar(QWidget* parent) : QWidget(parent), host_(new QWidget(this)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(host_);
  host_layout_ = new QVBoxLayout(host_);
  host_layout_->setContentsMargins(0, 0, 0, 0);
  host_layout_->setSpacing(V_SPACING);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ResponsiveActionBar::set_wrap_after(int count) {
  // At least one, so the first of two rows is never empty.
  wrap_after_ = std::max(1, count);
  schedule_relayout();
}

void ResponsiveActionBar::add_button(QPushButton* button, int order) {
  if (!button) return;
  button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  button->setMinimumHeight(std::max(button->minimumHeight(), MIN_BUTTON_HEIGHT));
  button->setFocusPolicy(Qt::StrongFocus);

  // Adding a button again replaces its entry, which moves it to the new order without a duplicate.
  entries_.removeIf([button](const Entry& entry) { return entry.button == button; });
  entries_.append({button, order});
  // The stable sort keeps buttons of equal order in the sequence they were added.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const Entry& left, const Entry& right) { return left.order < right.order; });

  // A widget that was never shown also reports isHidden(), so the attribute tells a caller's own
  // hide() from that initial state. It is read before setParent(), which hides the widget.
  const bool explicitly_hidden = button->testAttribute(Qt::WA_WState_ExplicitShowHide) && button->isHidden();
  if (!button->parentWidget()) button->setParent(host_);
  button->setVisible(!explicitly_hidden);
  schedule_relayout();
}

// The button is hidden but not deleted, and it keeps its parent. A button that is not in the bar
// is left alone.
void ResponsiveActionBar::remove_button(QPushButton* button) {
  const auto removed = entries_.removeIf([button](const Entry& entry) { return entry.button == button; });
  if (removed == 0) return;
  button->hide();
  schedule_relayout();
}

QList<QPushButton*> ResponsiveActionBar::buttons() const {
  QList<QPushButton*> result;
  for (const Entry& entry : entries_) result.append(entry.button);
  return result;
}

QList<QPushButton*> ResponsiveActionBar::visible_buttons() const {
  QList<QPushButton*> result;
  for (const Entry& entry : entries_) {
    // isHidden() and not isVisible(): before the bar itself is shown, none of its buttons is
    // visible, yet they must be measured.
    if (!entry.button->isHidden()) result.append(entry.button);
  }
  return result;
}

bool ResponsiveActionBar::has_button_text(const QString& text) const {
  const QString wanted = text.trimmed();
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& entry) { return entry.button->text().trimmed() == wanted; });
}

bool ResponsiveActionBar::is_wrapped() const { return rows_ == 2; }

void ResponsiveActionBar::schedule_relayout() {
  if (relayout_running_) {
    relayout_pending_ = true;
    return;
  }
  // Each request makes the earlier ones stale: of three requests numbered 4, 5 and 6, only the
  // timer holding 6 lays out. The bar is the timer's context object, so destroying the bar cancels
  // the call.
  const quint64 generation = ++relayout_generation_;
  QTimer::singleShot(0, this, [this, generation] {
    if (generation == relayout_generation_) relayout();
  });
}

void ResponsiveActionBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  schedule_relayout();
}

// Needs at least two visible buttons. With a wrap count of 3, five buttons split into 3 and 2;
// with a count of 4, three buttons split into 2 and 1, so the second row is never empty.
int ResponsiveActionBar::first_row_count(int visible_count) const { return std::min(wrap_after_, visible_count - 1); }

// A bar without a width yet borrows its parent's, and failing that its own minimum hint.
int ResponsiveActionBar::available_width() const {
  int width = this->width();
  if (width <= 0 && parentWidget()) width = parentWidget()->width();
  width = std::max(0, width);
  return width == 0 ? minimumSizeHint().width() : width;
}

bool ResponsiveActionBar::needs_two_rows(const QList<QPushButton*>& visible) const {
  if (visible.size() <= 1) return false;
  return row_width(visible) > available_width();
}

// Deletes the rows and their layout items but not the buttons, which go under host_ if they had
// another parent.
void ResponsiveActionBar::clear_rows() {
  while (QLayoutItem* row_item = host_layout_->takeAt(0)) {
    if (QLayout* row = row_item->layout()) {
      while (QLayoutItem* item = row->takeAt(0)) {
        if (QWidget* widget = item->widget(); widget && widget->parentWidget() != host_) widget->setParent(host_);
        delete item;
      }
    }
    delete row_item;
  }
}

void ResponsiveActionBar::relayout() {
  if (relayout_running_) {
    relayout_pending_ = true;
    return;
  }
  // A resize caused by the layout below comes back through schedule_relayout(), which only notes
  // it while this flag is set. The noted request is queued afterwards, so layouts never nest.
  relayout_running_ = true;
  clear_rows();
  const QList<QPushButton*> visible = visible_buttons();
  const auto add_row = [this](const QList<QPushButton*>& row_buttons) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(H_SPACING);
    for (QPushButton* button : row_buttons) row->addWidget(button);
    row->addStretch(1);
    host_layout_->addLayout(row);
  };
  if (visible.isEmpty()) {
    setMinimumHeight(0);
  } else if (needs_two_rows(visible)) {
    const int first = first_row_count(static_cast<int>(visible.size()));
    add_row(visible.mid(0, first));
    add_row(visible.mid(first));
    rows_ = 2;
    // The vertical size policy is Fixed, so room for the second row has to come from the minimum
    // height.
    setMinimumHeight(2 * tallest_height(visible) + V_SPACING);
  } else {
    add_row(visible);
    rows_ = 1;
    setMinimumHeight(tallest_height(visible));
  }
  // The buttons take their places now: a button shown since the last layout would otherwise be
  // painted for a turn at its unlaid size, an empty frame over its neighbours.
  host_layout_->activate();
  relayout_running_ = false;
  if (relayout_pending_) {
    relayout_pending_ = false;
    schedule_relayout();
  }
}

QSize ResponsiveActionBar::minimumSizeHint() const {
  const QList<QPushButton*> visible = visible_buttons();
  if (visible.isEmpty()) return {0, EMPTY_BAR_HEIGHT};
  const int total = row_width(visible);
  const int tallest = tallest_height(visible);
  // Compares with a fixed width, not the current one: available_width() falls back on this hint,
  // so asking it here could recurse without end.
  if (visible.size() > 1 && total > UNSIZED_WRAP_WIDTH) {
    const int first = first_row_count(static_cast<int>(visible.size()));
    return {std::max(row_width(visible.mid(0, first)), row_width(visible.mid(first))), 2 * tallest + V_SPACING};
  }
  return {total, tallest};
}

}  // namespace responsive_action_bar

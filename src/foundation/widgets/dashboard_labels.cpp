// Small widgets of the window's pages: labels, counter tiles and the counters strip.

#include "foundation/widgets/dashboard_labels.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QPointer>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QShowEvent>
#include <QVBoxLayout>

#include <numeric>

namespace zorva_pj_dashboard_prototype {
namespace {

QFont font_of(const QFont& base, int point_size, bool bold) {
  // Working on a copy keeps the family and the other traits of the base font.
  QFont font = base;
  font.setPointSize(point_size);
  font.setBold(bold);
  return font;
}

// The text with every word wider than a line cut with "…" to that width: wrapping then never
// leaves the end of a long word outside the label.
QString long_words_elided(const QString& text, const QFontMetrics& metrics, int width) {
  static const QRegularExpression WORD(QStringLiteral("\\S+"));
  QString shown;
  qsizetype done = 0;
  for (QRegularExpressionMatchIterator words = WORD.globalMatch(text); words.hasNext();) {
    const QRegularExpressionMatch word = words.next();
    // The white space between two words is copied unchanged, line breaks included; only the words
    // themselves can be shortened.
    shown += QStringView(text).mid(done, word.capturedStart() - done);
    // A word that already fits comes back from elidedText() as it is.
    shown += metrics.elidedText(word.captured(), Qt::ElideRight, width);
    done = word.capturedEnd();
  }
  // Adds what follows the last word, or the whole text when it holds no word.
  shown += QStringView(text).mid(done);
  return shown;
}

}  // namespace

void apply_label_look(QLabel& label, const LabelOptions& options) {
  label.setFont(font_of(label.font(), options.point_size, options.bold));
  QPalette palette = label.palette();
  const QColor color(options.color);
  // All three groups are set so that the text keeps its colour when the window loses focus or the
  // label is disabled.
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::WindowText, color);
    palette.setColor(group, QPalette::Text, color);
  }
  label.setPalette(palette);
  label.setAutoFillBackground(false);
}

// Without a parent, the caller owns the returned label.
QLabel* make_label(const QString& text, const LabelOptions& options, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  apply_label_look(*label, options);
  label->setWordWrap(options.word_wrap);
  return label;
}

// A line limit of zero or less counts as one. The font is set before the height limit is computed,
// because that limit comes from the font's metrics, and the text is refreshed last, once
// everything it depends on is in place.
ElidedLabel::ElidedLabel(const QString& full_text, const ElidedLabelOptions& options, QWidget* parent)
    : QLabel(parent), full_text_(full_text), max_lines_(std::max(1, options.max_lines)),
      show_tooltip_(options.show_tooltip) {
  apply_label_look(*this, {.point_size = options.point_size, .bold = options.bold, .color = options.color});
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  setMinimumWidth(0);
  if (max_lines_ > 1) {
    setWordWrap(true);
    // With a line spacing of 17 and two lines, for example, the limit is 17 * 2 + 2 = 36 pixels.
    setMaximumHeight(fontMetrics().lineSpacing() * max_lines_ + 2);
  } else {
    setWordWrap(false);
  }
  setToolTip(show_tooltip_ && !full_text_.isEmpty() ? full_text_ : QString());
  refresh_text();
}

// An empty text also clears the tooltip when tooltips are on.
void ElidedLabel::set_full_text(const QString& text) {
  full_text_ = text;
  if (show_tooltip_) setToolTip(full_text_);
  refresh_text();
}

void ElidedLabel::refresh_text() {
  // Until its layout or its owner gives it a size, the label has the default size of a new
  // widget: its text is elided once it has the real one.
  int width = 0;
  if (testAttribute(Qt::WA_Resized)) width = contentsRect().width() > 0 ? contentsRect().width() : this->width();
  if (width <= 0) {
    setText(full_text_);
    return;
  }
  if (max_lines_ > 1) {
    setText(long_words_elided(full_text_, fontMetrics(), width));
    return;
  }
  // Only the displayed text is cut. full_text_ stays complete, so widening the label brings the
  // rest back, and text() may return less than full_text().
  setText(fontMetrics().elidedText(full_text_, Qt::ElideRight, std::max(1, width)));
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  refresh_text();
  QLabel::resizeEvent(event);
}

CounterCard::CounterCard(const QString& title, const QString& value, const QString& accent_color, QWidget* parent)
    : QFrame(parent) {
  setObjectName(QStringLiteral("counterCard"));
  // The selector names this frame by its object name, so the border and background are not applied
  // to the labels inside it.
  setStyleSheet(QStringLiteral("QFrame#counterCard { background: %1; border: 1px solid %2; border-radius: 8px; }")
                    .arg(QString::fromLatin1(COLORS.card), QString::fromLatin1(COLORS.border)));
  setFixedHeight(COUNTER_CARD_HEIGHT);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  const QString folded_title = title.trimmed().toLower();
  // The title is compared trimmed and in lower case, with or without accents: "Déjà rangées" gives
  // a width of 112, any other title 86.
  const bool wide = folded_title == QStringLiteral("déjà rangées") || folded_title == QLatin1String("deja rangees");
  resize(wide ? COUNTER_CARD_WIDE_WIDTH : COUNTER_CARD_COMPACT_WIDTH, COUNTER_CARD_HEIGHT);
  setFixedWidth(wide ? COUNTER_CARD_WIDE_WIDTH : COUNTER_CARD_COMPACT_WIDTH);
  // These two calls reopen the range that setFixedWidth() closed: the tile keeps its current width
  // but may then go from 56 to 130, until the strip fixes it again.
  setMinimumWidth(COUNTER_CARD_MIN_WIDTH);
  setMaximumWidth(COUNTER_CARD_MAX_WIDTH);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(0);
  value_label_ = make_label(value, {.point_size = 15, .bold = true, .color = accent_color}, this);
  value_label_->setMinimumWidth(0);
  title_label_ = make_label(title, {.point_size = 8, .color = QString::fromLatin1(COLORS.text_secondary)}, this);
  title_label_->setWordWrap(false);
  title_label_->setMinimumWidth(0);
  title_label_->setTextInteractionFlags(Qt::NoTextInteraction);
  layout->addWidget(value_label_);
  layout->addWidget(title_label_);
}

void CounterCard::set_value(const QString& value) { value_label_->setText(value); }

QString CounterCard::value() const { return value_label_->text(); }

// Answering with the current width makes a layout keep the width the tile was last given.
QSize CounterCard::sizeHint() const {
  return {width() > 0 ? width() : COUNTER_CARD_COMPACT_WIDTH, COUNTER_CARD_HEIGHT};
}

QSize CounterCard::minimumSizeHint() const { return {COUNTER_CARD_MIN_WIDTH, COUNTER_CARD_HEIGHT}; }

AdaptiveCountersStrip::AdaptiveCountersStrip(std::vector<CounterCard*> tiles, QWidget* parent)
    : QWidget(parent), tiles_(std::move(tiles)), grid_(new QGridLayout(this)) {
  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->setHorizontalSpacing(SP);
  grid_->setVerticalSpacing(SP);
  grid_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setMinimumWidth(0);
  // The loop reads tiles_ because the parameter has been moved from. Tiles must not be null;
  // setParent() makes the strip their owner.
  for (CounterCard* tile : tiles_) {
    tile->setParent(this);
    tile->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  reflow_from_host_width();
}

// An empty mode defeats the early return in reflow_from_host_width(), so the tiles are placed
// again even at an unchanged width.
void AdaptiveCountersStrip::force_relayout() {
  mode_.clear();
  last_host_width_ = -1;
  reflow_from_host_width();
  updateGeometry();
}

QSize AdaptiveCountersStrip::sizeHint() const { return minimumSizeHint(); }

// The width of 0 lets the parent narrow the strip enough to wrap it. The height follows the last
// placement: three rows of 68 give 3 * 68 + 2 * 5 = 214.
QSize AdaptiveCountersStrip::minimumSizeHint() const {
  const int tile_height = tiles_.empty() ? COUNTER_CARD_HEIGHT : tiles_.front()->minimumSizeHint().height();
  const int rows = mode_ == QLatin1String("row5") || rows_placed_ == 0 ? 1 : rows_placed_;
  return {0, rows * tile_height + (rows - 1) * SP};
}

void AdaptiveCountersStrip::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  reflow_from_host_width();
}

void AdaptiveCountersStrip::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  reflow_from_host_width();
}

// Counts four gaps, hence five tiles, however many the strip holds. With zero margins the target
// widths need 462 + 20 = 482 and the compact ones 358 + 20 = 378.
int AdaptiveCountersStrip::required_width(const std::array<int, 5>& widths) const {
  const QMargins margins = grid_->contentsMargins();
  return std::accumulate(widths.begin(), widths.end(), 0) + SP * 4 + margins.left() + margins.right();
}

void AdaptiveCountersStrip::reflow_from_host_width() {
  const int host_width = std::max(contentsRect().width(), width());
  if (host_width <= 0) return;
  const bool target_fits = host_width >= required_width(COUNTER_TARGET_WIDTHS);
  // Both choices are global arrays, so the reference binds to the array itself and its address can
  // be kept in widths_in_use_ and compared later. From 482 the target widths fill one row, from
  // 378 to 481 the compact ones do, and below 378 the compact ones wrap.
  const std::array<int, 5>& widths = target_fits ? COUNTER_TARGET_WIDTHS : COUNTER_COMPACT_WIDTHS;
  const int required = required_width(widths);
  const bool mode_agrees = host_width >= required
                               ? mode_ == QLatin1String("row5")
                               : (mode_ == QLatin1String("wrap") || mode_ == QLatin1String("col1"));
  // Placing the tiles calls updateGeometry(), which may bring another resize event; stopping here
  // at an unchanged width keeps that from repeating the placement. Changes of height alone end
  // here too.
  if (host_width == last_host_width_ && !mode_.isEmpty() && &widths == widths_in_use_ && mode_agrees) return;
  last_host_width_ = host_width;
  widths_in_use_ = &widths;
  if (host_width >= required) {
    place_one_row(widths);
  } else {
    place_wrapped(widths, host_width);
  }
  updateGeometry();
}

// Empties the grid before a new placement. Deleting an item taken from the layout leaves its tile
// alive, still a child of the strip.
void AdaptiveCountersStrip::reset_grid(const std::array<int, 5>& widths) {
  for (std::size_t i = 0; i < tiles_.size(); ++i) {
    tiles_[i]->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Tiles beyond the fifth take the last width of the set.
    tiles_[i]->setFixedWidth(widths[std::min<std::size_t>(i, widths.size() - 1)]);
  }
  while (grid_->count() > 0) delete grid_->takeAt(0);
  // A grid column keeps its stretch after its items are gone, so the one set by the previous
  // placement would otherwise still claim space.
  for (int column = 0; column <= 7; ++column) grid_->setColumnStretch(column, 0);
  for (int row = 0; row <= 4; ++row) grid_->setRowStretch(row, 0);
}

void AdaptiveCountersStrip::place_one_row(const std::array<int, 5>& widths) {
  reset_grid(widths);
  for (std::size_t i = 0; i < tiles_.size(); ++i) {
    grid_->addWidget(tiles_[i], 0, static_cast<int>(i), Qt::AlignLeft | Qt::AlignTop);
  }
  // The empty column after the five tiles takes the surplus width, which keeps the tiles packed to
  // the left.
  grid_->setColumnStretch(5, 1);
  mode_ = QStringLiteral("row5");
  rows_placed_ = 1;
}

// Fills each row until the next tile no longer fits. At a width of 200 with the compact set, 66 +
// 75 = 141 fits but adding 95 does not; the next row holds 90 + 73 = 163, and the last tile goes
// alone on a third row.
void AdaptiveCountersStrip::place_wrapped(const std::array<int, 5>& widths, int host_width) {
  reset_grid(widths);
  const QMargins margins = grid_->contentsMargins();
  const int available = std::max(1, host_width - margins.left() - margins.right());
  int row = 0;
  int column = 0;
  int used = 0;
  int widest_last_column = 0;
  bool every_row_single = true;
  for (std::size_t i = 0; i < tiles_.size(); ++i) {
    const int width = widths[std::min<std::size_t>(i, widths.size() - 1)];
    int need = column == 0 ? width : SP + width;
    // The test on the column lets the first tile of a row be placed even when it is wider than the
    // strip, so no row stays empty.
    if (column > 0 && used + need > available) {
      ++row;
      column = 0;
      used = 0;
      need = width;
    }
    grid_->addWidget(tiles_[i], row, column, Qt::AlignLeft | Qt::AlignTop);
    if (column > 0) every_row_single = false;
    widest_last_column = std::max(widest_last_column, column);
    used += need;
    ++column;
  }
  // The stretch goes to the column just past the longest row, so no tile's column is widened.
  grid_->setColumnStretch(widest_last_column + 1, 1);
  // No tiles gives 0 rows, which minimumSizeHint() counts as one.
  rows_placed_ = tiles_.empty() ? 0 : row + 1;
  // "col1" needs at least two rows of one tile each; a lone tile is reported as "wrap".
  mode_ = every_row_single && rows_placed_ > 1 ? QStringLiteral("col1") : QStringLiteral("wrap");
}

}  // namespace zorva_pj_dashboard_prototype

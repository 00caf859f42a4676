#pragma once
// Small widgets of the window's pages: the label factory, the eliding label, the counter tile
// and the strip that lays the five counters out on one row or wraps them.

#include "foundation/widgets/dashboard_palette.h"

#include <QFrame>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <vector>

class QGridLayout;

namespace zorva_pj_dashboard_prototype {

struct LabelOptions {
  int point_size = 13;
  bool bold = false;
  QString color = QString::fromLatin1(COLORS.text);
  bool word_wrap = false;
};

// A label in that font, its text in that colour on a transparent background. The colour goes
// through the label's palette, so the label carries no style sheet of its own.
QLabel* make_label(const QString& text, const LabelOptions& options = {}, QWidget* parent = nullptr);

// Gives the label the font and the text colour of the options.
void apply_label_look(QLabel& label, const LabelOptions& options);

struct ElidedLabelOptions {
  int point_size = 13;
  bool bold = false;
  QString color = QString::fromLatin1(COLORS.text);
  int max_lines = 1;  // above 1: wrapped, only a word wider than a line elided
  bool show_tooltip = true;
};

// A label that shows its full text cut at the right ("…") to its width, re-elided at every
// resize; with several lines allowed, the whole text wrapped within that many lines, a word
// wider than a line cut to that width.
class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(const QString& full_text, const ElidedLabelOptions& options = {}, QWidget* parent = nullptr);

  void set_full_text(const QString& text);
  const QString& full_text() const { return full_text_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh_text();

  QString full_text_;
  int max_lines_;
  bool show_tooltip_;
};

inline constexpr int COUNTER_CARD_HEIGHT = 68;
inline constexpr int COUNTER_CARD_COMPACT_WIDTH = 86;
inline constexpr int COUNTER_CARD_WIDE_WIDTH = 112;
inline constexpr int COUNTER_CARD_MIN_WIDTH = 56;
inline constexpr int COUNTER_CARD_MAX_WIDTH = 130;

// A counter tile: the value in its accent colour above its title.
class CounterCard : public QFrame {
  Q_OBJECT

 public:
  CounterCard(const QString& title, const QString& value, const QString& accent_color, QWidget* parent = nullptr);

  void set_value(const QString& value);
  QString value() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 private:
  QLabel* value_label_;
  QLabel* title_label_;
};

// Tile widths by position: total, to file, filed, ignored, errors.
inline constexpr std::array<int, 5> COUNTER_TARGET_WIDTHS{86, 94, 112, 88, 82};
inline constexpr std::array<int, 5> COUNTER_COMPACT_WIDTHS{66, 70, 90, 68, 64};
inline constexpr int SP = 5;  // spacing between tiles, both ways

// The five counter tiles on one row when they fit, else wrapped greedily, with one of two
// fixed sets of widths chosen from the strip's own width.
class AdaptiveCountersStrip : public QWidget {
  Q_OBJECT

 public:
  explicit AdaptiveCountersStrip(std::vector<CounterCard*> tiles, QWidget* parent = nullptr);

  // Forgets the mode and the last width, lays out again and has the parent layout recompute.
  void force_relayout();
  // "row5", "wrap", "col1", or empty before the first placement.
  const QString& layout_mode() const { return mode_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void reflow_from_host_width();
  void place_one_row(const std::array<int, 5>& widths);
  void place_wrapped(const std::array<int, 5>& widths, int host_width);
  void reset_grid(const std::array<int, 5>& widths);
  int required_width(const std::array<int, 5>& widths) const;

  std::vector<CounterCard*> tiles_;
  QGridLayout* grid_;
  QString mode_;
  int last_host_width_ = -1;
  const std::array<int, 5>* widths_in_use_ = &COUNTER_COMPACT_WIDTHS;
  int rows_placed_ = 0;
};

}  // namespace zorva_pj_dashboard_prototype

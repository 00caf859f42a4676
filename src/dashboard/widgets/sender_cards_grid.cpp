// The sender cards and their grid.

#include "dashboard/widgets/sender_cards_grid.h"

#include "dashboard/widgets/dashboard_constants.h"
#include "dashboard/widgets/dashboard_fonts.h"
#include "foundation/widgets/dashboard_labels.h"
#include "tracking/main_view_context.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace zorva_pj_dashboard_prototype {
namespace {

using piece_status::PieceStatus;

// The labels are born in their card: a label moved into the styled grid afterwards is styled twice.
ElidedLabel* card_line(const QString& text, int point_size, const char* color, QWidget* card, bool bold = false) {
  auto* label =
      new ElidedLabel(text, {.point_size = point_size, .bold = bold, .color = color, .show_tooltip = false}, card);
  apply_sender_card_font(label, point_size, bold);
  return label;
}

// A status count: never wider than its text, and cut with "…" when the row is too narrow.
ElidedLabel* count_label(const QString& text, int point_size, const char* color, QWidget* card) {
  ElidedLabel* label = card_line(text, point_size, color, card);
  label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

}  // namespace

void apply_sender_card_font(QWidget* widget, int point_size, bool bold) {
  widget->setFont(dashboard_font(SENDER_CARD_FONT_FAMILIES, point_size, bold));
}

QString sender_card_stylesheet() {
  return QStringLiteral(
             "QFrame#senderCard { background: %1; border: 1px solid %2; border-radius: 10px; }"
             "QFrame#senderCard[selected=\"true\"] { background: #E8F3FF; border: 3px solid %3; }")
      .arg(QString::fromLatin1(COLORS.card), QString::fromLatin1(COLORS.border), QString::fromLatin1(COLORS.primary));
}

SenderCard::SenderCard(const attachment_records::Sender& sender, SelectCallback on_select, CopyCallback on_copy,
                       QWidget* parent, Clock clock)
    : QFrame(nullptr), on_select_(std::move(on_select)), on_copy_(std::move(on_copy)), clock_(std::move(clock)),
      latest_date_(sender.latest_date()), layout_(new QVBoxLayout(this)) {
  identity_.name = sender.name;
  identity_.email = sender.email;
  setObjectName(QStringLiteral("senderCard"));
  setFixedHeight(CARD_FIXED_HEIGHT);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
  resize(CARD_TARGET_WIDTH, CARD_FIXED_HEIGHT);

  const QString mailbox_line = QStringLiteral("%1 mails avec PJ · %2")
                                   .arg(sender.distinct_mail_count())
                                   .arg(sender.primary_mailbox().value_or(QString()));
  const std::map<PieceStatus, int> counts = main_view_context::sender_deduped_status_counts_v0(sender);
  int total = 0;
  for (const auto& [status, count] : counts) total += count;

  layout_->setSpacing(3);
  auto* name_label = card_line(sender.name, NAME_FONT_SIZE, COLORS.text, this, true);
  name_label->setAccessibleName(sender.name);
  layout_->addWidget(name_label);
  layout_->addWidget(card_line(sender.email, META_FONT_SIZE, COLORS.text_secondary, this));
  layout_->addWidget(card_line(mailbox_line, META_FONT_SIZE, COLORS.text_secondary, this));
  last_attachment_label_ = card_line(QString(), META_FONT_SIZE, COLORS.text_secondary, this);
  layout_->addWidget(last_attachment_label_);

  auto* counts_row = new QHBoxLayout();
  counts_row->setSpacing(6);
  counts_row->setContentsMargins(0, 0, 0, 0);
  QLabel* total_label = make_label(QStringLiteral("%1 PJ").arg(total), {.point_size = STATUS_PJ_FONT_SIZE, .color = COLORS.primary}, this);
  apply_sender_card_font(total_label, STATUS_PJ_FONT_SIZE);
  counts_row->addWidget(total_label);
  counts_row->addStretch(1);
  const auto add_count = [&](PieceStatus status, const QString& text, const char* color) {
    const int count = counts.at(status);
    if (count > 0) counts_row->addWidget(count_label(text.arg(count), META_FONT_SIZE, color, this));
  };
  add_count(PieceStatus::A_RANGER, QStringLiteral("%1 à ranger"), COLORS.orange);
  add_count(PieceStatus::DEJA_RANGEE, QStringLiteral("%1 déjà rangée(s)"), COLORS.green);
  add_count(PieceStatus::IGNOREE, QStringLiteral("%1 ignorée(s)"), COLORS.gray);
  layout_->addLayout(counts_row);

  setToolTip(QString());
  setAccessibleName(sender.name);
  setAccessibleDescription(sender.email + QLatin1Char('\n') + mailbox_line);
  set_selected(false);
  update_last_attachment_line();
  // Built apart, then polished once in its parent: a widget born under a style sheet has its
  // rules worked out at birth and again at its first polish, for the card and for every label.
  if (parent != nullptr) {
    ensurePolished();
    setParent(parent);
  }
}

void SenderCard::set_selected(bool selected) {
  // Restyling re-runs the style sheet over the card and its labels: only when the state changes,
  // and not before the first polish, which takes the rule of the state the card is in.
  if (styled_ && selected == selected_) return;
  styled_ = true;
  selected_ = selected;
  setProperty("selected", selected);
  if (selected) {
    layout_->setContentsMargins(9, 7, 9, 7);
  } else {
    layout_->setContentsMargins(10, 8, 10, 8);
  }
  if (!testAttribute(Qt::WA_WState_Polished)) return;
  style()->unpolish(this);
  style()->polish(this);
  // The frame measures its border again (1 or 3 pixels), so the contents follow the new rule.
  QEvent style_change(QEvent::StyleChange);
  QCoreApplication::sendEvent(this, &style_change);
  update();
}

void SenderCard::update_selection_info(int selected_count, bool active) {
  if (active && selected_count > 0) {
    // Only the active card ever shows the line: it is made the first time it is shown (a
    // hidden widget takes no room in the layout, so the card looks the same until then).
    if (selection_label_ == nullptr) {
      selection_label_ = card_line(QString(), META_FONT_SIZE, COLORS.primary, this);
      layout_->addWidget(selection_label_);
    }
    selection_label_->set_full_text(QStringLiteral("%1 sélectionnée(s)").arg(selected_count));
    selection_label_->setMaximumHeight(QWIDGETSIZE_MAX);
    selection_label_->show();
  } else if (selection_label_ != nullptr) {
    selection_label_->set_full_text(QString());
    selection_label_->setMaximumHeight(0);
    selection_label_->hide();
  }
}

void SenderCard::update_last_attachment_line() {
  const QString prefix = width() < COMPACT_LABEL_WIDTH ? QStringLiteral("Dernière :") : QStringLiteral("Dernière PJ :");
  const QString when = latest_date_ ? attachment_records::format_relative_datetime(*latest_date_, clock_()) : QString();
  last_attachment_label_->set_full_text(when.isEmpty() ? prefix : prefix + QLatin1Char(' ') + when);
}

QSize SenderCard::sizeHint() const {
  return {width() > 0 ? width() : CARD_TARGET_WIDTH, CARD_FIXED_HEIGHT};
}

QSize SenderCard::minimumSizeHint() const { return {CARD_MIN_WIDTH, CARD_FIXED_HEIGHT}; }

void SenderCard::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && on_select_) on_select_(identity_);
  QFrame::mousePressEvent(event);
}

void SenderCard::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copy = menu.addAction(QStringLiteral("Copier"));
  if (menu.exec(event->globalPos()) == copy && on_copy_) on_copy_(identity_.name);
}

void SenderCard::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  update_last_attachment_line();
}

int resolve_usable_width(const GridWidthSources& sources) {
  int largest = 0;
  for (const int candidate : {sources.own, sources.parent, sources.viewport}) largest = std::max(largest, candidate);
  if (largest <= 0) return 1;
  if (sources.own <= 0) return largest;
  if ((sources.own == 640 || sources.own == 480) && largest > sources.own + 40) return largest;
  if (sources.parent > sources.own + 40) return sources.parent;
  if (sources.viewport > sources.own + 40) return sources.viewport;
  return std::max(1, sources.own);
}

int mac_column_cap_for_width(int width) {
  if (width >= 1280) return 4;
  if (width >= 700) return 3;
  if (width >= TWO_COL_MIN_WIDTH) return 2;
  return 1;
}

int columns_for_width(int width) {
  width = std::max(1, width);
  if (width < TWO_COL_MIN_WIDTH) return 1;
  for (int columns = mac_column_cap_for_width(width); columns >= 1; --columns) {
    if ((width - GRID_SPACING * (columns - 1)) / columns >= CARD_MIN_WIDTH) return columns;
  }
  return 1;
}

int card_width_for(int usable, int columns) {
  columns = std::max(1, columns);
  return std::clamp((usable - GRID_SPACING * (columns - 1)) / columns, CARD_MIN_WIDTH, CARD_MAX_WIDTH);
}

SenderCardsGrid::SenderCardsGrid(QWidget* parent) : QWidget(parent), grid_(new QGridLayout(this)) {
  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->setSpacing(GRID_SPACING);
  grid_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  setMinimumWidth(0);
  setStyleSheet(sender_card_stylesheet());
  relayout_timer_.setSingleShot(true);
  relayout_timer_.setInterval(0);
  relayout_timer_.setParent(this);
  connect(&relayout_timer_, &QTimer::timeout, this, &SenderCardsGrid::relayout);
}

void SenderCardsGrid::set_cards(std::vector<QWidget*> cards) {
  cards_ = std::move(cards);
  // Left to the layout, each card would be shown later on its own, and each showing would lay
  // the whole grid out again. Placed at their width, they are shown here with the grid's layout
  // switched off: it lays them all out once, on the next turn.
  grid_->setEnabled(false);
  relayout();
  for (QWidget* card : cards_) {
    if (!(card->isHidden() && card->testAttribute(Qt::WA_WState_ExplicitShowHide))) card->show();
  }
  grid_->setEnabled(true);
  schedule_relayout();
}

void SenderCardsGrid::force_relayout() {
  relayout();
  updateGeometry();
}

void SenderCardsGrid::schedule_relayout() {
  if (!relayout_timer_.isActive()) relayout_timer_.start();
}

GridWidthSources SenderCardsGrid::width_sources() const {
  GridWidthSources sources;
  sources.own = contentsRect().width() > 0 ? contentsRect().width() : width();
  if (QWidget* parent = parentWidget()) {
    sources.parent = parent->contentsRect().width() > 0 ? parent->contentsRect().width() : parent->width();
    for (QWidget* ancestor = parent; ancestor != nullptr; ancestor = ancestor->parentWidget()) {
      if (auto* area = qobject_cast<QScrollArea*>(ancestor)) {
        const int viewport = area->viewport()->width();
        sources.viewport = viewport > 32 ? std::max(1, viewport - 32) : 0;
        break;
      }
    }
  }
  return sources;
}

QSize SenderCardsGrid::sizeHint() const { return minimumSizeHint(); }

QSize SenderCardsGrid::minimumSizeHint() const {
  const int count = static_cast<int>(cards_.size());
  const int columns = columns_for_width(usable_width());
  const int rows = std::max(1, (count + columns - 1) / columns);
  // Rows as high as the highest card (the history cards are higher than the sender cards, and
  // grow with the lines their width wraps).
  int row_height = CARD_FIXED_HEIGHT;
  for (const QWidget* card : cards_) {
    const int wrapped = card->hasHeightForWidth() ? card->heightForWidth(card->width()) : 0;
    row_height = std::max({row_height, card->sizeHint().height(), card->minimumHeight(), wrapped});
  }
  return {0, rows * row_height + (rows - 1) * GRID_SPACING};
}

void SenderCardsGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  schedule_relayout();
}

void SenderCardsGrid::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  schedule_relayout();
}

void SenderCardsGrid::relayout() {
  if (relayout_running_) return;
  relayout_running_ = true;
  const int count = static_cast<int>(cards_.size());
  while (grid_->count() > 0) delete grid_->takeAt(0);
  // Every row and column that was given a stretch lies within the grid's counts. Resetting
  // beyond them would add rows and columns at each pass, for every later pass to walk.
  for (int row = 0; row < grid_->rowCount(); ++row) grid_->setRowStretch(row, 0);
  for (int column = 0; column < grid_->columnCount(); ++column) {
    grid_->setColumnStretch(column, 0);
    grid_->setColumnMinimumWidth(column, 0);
  }
  const int usable = usable_width();
  const int columns = columns_for_width(usable);
  const int width = card_width_for(usable, columns);
  const int rows = (count + columns - 1) / columns;
  for (int i = 0; i < count; ++i) {
    QWidget* card = cards_[static_cast<std::size_t>(i)];
    card->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    card->setFixedWidth(width);
    grid_->addWidget(card, i / columns, i % columns, Qt::AlignLeft | Qt::AlignTop);
  }
  grid_->setColumnStretch(std::min(count, columns), 1);
  if (count > 0) grid_->setRowStretch(rows, 1);
  relayout_running_ = false;
}

}  // namespace zorva_pj_dashboard_prototype

// The history card and the history entry row.

#include "dashboard/widgets/history_widgets.h"

#include "dashboard/widgets/dashboard_constants.h"
#include "foundation/widgets/dashboard_labels.h"
#include "tracking/state/ranged_state.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace zorva_pj_dashboard_prototype {
namespace {

using history_model::HistoryItem;
using history_model::HistorySenderGroup;

QString colour(const char* value) { return QString::fromLatin1(value); }

// The label is created without a parent, so the caller must add it to a layout, which hands it to
// the card or row. Its own tooltip is off.
ElidedLabel* line(const QString& text, int point_size, const QString& color, bool bold = false, int max_lines = 1) {
  return new ElidedLabel(text, {.point_size = point_size, .bold = bold, .color = color, .max_lines = max_lines,
                                .show_tooltip = false});
}

QString filed_count_text(int count) { return QStringLiteral("%1 déjà rangée(s)").arg(count); }
QString ignored_count_text(int count) { return QStringLiteral("%1 ignorée(s)").arg(count); }

// Keeps what follows the first bar: "a|b" gives "Compte : b", and "a|b|c" gives "Compte : b|c". A
// scope without a bar gives an empty string, which makes the card leave the line out.
QString account_line(const QString& scope) {
  const qsizetype bar = scope.indexOf(QLatin1Char('|'));
  return bar < 0 ? QString() : QStringLiteral("Compte : ") + scope.mid(bar + 1);
}

// The date is converted to local time before its day is taken: 23:30 UTC on 4 March reads 05/03 in
// a UTC+1 zone. An invalid date shows a dash.
QString last_action_line(const QDateTime& last_action_at) {
  return QStringLiteral("Dernière action : ") +
         (last_action_at.isValid() ? last_action_at.toLocalTime().toString(QStringLiteral("dd/MM/yyyy"))
                                   : QStringLiteral("—"));
}

// The folder to open is worked out from the raw entry, not from the item's destination_folder,
// which only feeds the metadata text. A null or non-object entry gives no folder, hence no folder
// button.
std::optional<QString> destination_folder(const HistoryItem& item) {
  if (item.raw_entry == nullptr || !item.raw_entry->is_object()) return std::nullopt;
  return ranged_state::ranged_destination_folder_from_entry(item.raw_entry->get_object());
}

// The pair's order matters: background first, then text. A status absent from the map would make
// at() throw.
QLabel* status_badge(const QString& text, piece_status::PieceStatus status) {
  const auto& [background, foreground] = STATUS_BADGE_STYLES.at(status);
  auto* badge = new QLabel(text);
  badge->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 6px; padding: 3px 8px; "
                                      "font-size: 11px; }")
                           .arg(background, foreground));
  // Maximum keeps the badge no wider than its text, leaving the spare width to the file name
  // beside it.
  badge->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  return badge;
}

}  // namespace

// Both rules need the object name historyCard. The selected rule wins through its extra attribute
// test, which reads the dynamic property written by set_selected.
QString history_card_stylesheet() {
  return QStringLiteral(
             "QFrame#historyCard { background: %1; border: 1px solid %2; border-radius: 10px; }"
             "QFrame#historyCard[selected=\"true\"] { background: #E8F3FF; border: 3px solid %3; }")
      .arg(colour(COLORS.card), colour(COLORS.border), colour(COLORS.primary));
}

// Builds every label once; only the selected state changes later. The body must read group_, since
// the group parameter has already been moved from.
HistoryCard::HistoryCard(HistorySenderGroup group, SelectCallback on_select, QWidget* parent)
    : QFrame(parent), group_(std::move(group)), on_select_(std::move(on_select)) {
  setObjectName(QStringLiteral("historyCard"));
  setCursor(Qt::PointingHandCursor);
  setMinimumSize(HISTORY_CARD_MIN_WIDTH, HISTORY_CARD_MIN_HEIGHT);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(15, 13, 15, 13);
  layout->setSpacing(5);
  const QString secondary = colour(COLORS.text_secondary);
  layout->addWidget(line(group_.display_name, 13, colour(COLORS.text), true, 2));
  layout->addWidget(line(group_.email, 10, secondary));
  const QString account = account_line(group_.account_scope);
  if (!account.isEmpty()) layout->addWidget(line(account, 10, secondary));
  auto* counts = new QHBoxLayout;
  counts->setSpacing(6);
  const QString ranged = group_.ranged_count != 0 ? filed_count_text(group_.ranged_count) : QString();
  const QString ignored = group_.ignored_count != 0 ? ignored_count_text(group_.ignored_count) : QString();
  // A zero count was turned into an empty text, skipped here and again in the tooltip. With 3
  // filed and 0 ignored pieces, the row holds only "3 déjà rangée(s)".
  for (const auto& [text, color] : {std::pair{ranged, COLORS.green}, std::pair{ignored, COLORS.gray}}) {
    if (text.isEmpty()) continue;
    ElidedLabel* count = line(text, 10, colour(color));
    count->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    counts->addWidget(count);
  }
  counts->addStretch(1);
  layout->addLayout(counts);
  layout->addWidget(line(last_action_line(group_.last_action_at), 10, secondary));

  QStringList tooltip;
  for (const QString& text : {group_.display_name, group_.email, ranged, ignored}) {
    if (!text.isEmpty()) tooltip << text;
  }
  setToolTip(tooltip.join(QLatin1Char('\n')));
  set_selected(false);
}

// Qt does not re-evaluate attribute selectors when a dynamic property changes, so the card is
// unpolished and polished again; without this the old border would stay.
void HistoryCard::set_selected(bool selected) {
  selected_ = selected;
  setProperty("selected", selected);
  style()->unpolish(this);
  style()->polish(this);
  update();
}

// The callback receives a reference to the card's own group, and the base handler runs afterwards,
// so the callback must not delete the card on the spot.
void HistoryCard::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && on_select_) on_select_(group_);
  QFrame::mousePressEvent(event);
}

// Filed entries can get the two open buttons; any other status is treated as ignored and can get
// only the reactivate button. A button whose callback is empty is not created.
HistoryItemRow::HistoryItemRow(HistoryItem item, HistoryItemRowOptions options, QWidget* parent)
    : QFrame(parent), item_(std::move(item)), options_(std::move(options)) {
  setObjectName(QStringLiteral("historyItemRow"));
  setCursor(is_filed() ? Qt::PointingHandCursor : Qt::ArrowCursor);
  setMinimumHeight(HISTORY_ROW_MIN_HEIGHT);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setStyleSheet(QStringLiteral("QFrame#historyItemRow { background: %1; border: 1px solid %2; border-radius: 8px; }")
                    .arg(colour(COLORS.content_bg), colour(COLORS.border)));
  setToolTip(QString());

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 8, 10, 8);
  layout->setSpacing(4);
  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  top->addWidget(line(file_name_text(), 12, colour(COLORS.text), true), 1);
  top->addWidget(status_badge(badge_text(), is_filed() ? piece_status::PieceStatus::DEJA_RANGEE
                                                       : piece_status::PieceStatus::IGNOREE));
  layout->addLayout(top);
  layout->addWidget(line(metadata_text(), 10, colour(COLORS.text_secondary), false, 2));

  if (is_filed()) {
    // The file button needs both a callback and a path found for the item.
    const QString file = history_model::ranged_file_path_from_history_item_v0(item_);
    if (!file.isEmpty() && options_.on_open_file) {
      connect(add_button(QStringLiteral("Ouvrir la pièce")), &QPushButton::clicked, this,
              [this] { options_.on_open_file(item_); });
    }
    const std::optional<QString> folder = destination_folder(item_);
    if (folder && options_.on_open_folder) {
      // The path is copied into the lambda because folder is gone when the constructor ends.
      connect(add_button(QStringLiteral("Ouvrir le dossier")), &QPushButton::clicked, this,
              [this, path = *folder] { options_.on_open_folder(path); });
    }
  } else if (options_.on_reactivate) {
    QPushButton* reactivate = add_button(QStringLiteral("Réactiver"));
    reactivate->setEnabled(options_.reactivate_enabled);
    if (!options_.reactivate_tooltip.isEmpty()) reactivate->setToolTip(options_.reactivate_tooltip);
    connect(reactivate, &QPushButton::clicked, this, [this] { options_.on_reactivate(item_); });
  }
  // The buttons appear in the order of the add_button calls; a row without buttons gets no action
  // line.
  if (!buttons_.isEmpty()) {
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    for (QPushButton* button : buttons_) actions->addWidget(button);
    actions->addStretch(1);
    layout->addLayout(actions);
  }
}

QString HistoryItemRow::file_name_text() const {
  return item_.original_filename.isEmpty() ? QStringLiteral("Pièce jointe") : item_.original_filename;
}

QString HistoryItemRow::badge_text() const {
  return is_filed() ? QStringLiteral("Déjà rangée") : QStringLiteral("Ignorée");
}

// The two dates are always present, and the folder part only when it is known.
QString HistoryItemRow::metadata_text() const {
  QStringList parts{QStringLiteral("Mail : ") + history_model::format_history_date_display_v0(item_.mail_date),
                    QStringLiteral("Action : ") + history_model::format_history_date_display_v0(item_.action_date)};
  if (!item_.destination_folder.isEmpty()) parts << QStringLiteral("Dossier : ") + item_.destination_folder;
  return parts.join(QStringLiteral("  ·  "));
}

// Looks up the exact displayed text, so changing a label in the constructor also changes the key
// callers must pass.
QPushButton* HistoryItemRow::button(const QString& text) const {
  for (QPushButton* candidate : buttons_) {
    if (candidate->text() == text) return candidate;
  }
  return nullptr;
}

// The row owns the button as its parent, while buttons_ only points to it. The disabled rule is
// appended last so that it prevails over an equally specific colour rule in the given style.
QPushButton* HistoryItemRow::add_button(const QString& text) {
  auto* added = new QPushButton(text, this);
  // A refused reactivation must look unavailable whatever the given style.
  added->setStyleSheet(options_.button_style + QStringLiteral("QPushButton:disabled { color: %1; }").arg(colour(COLORS.gray)));
  buttons_ << added;
  return added;
}

// Double-clicking opens filed entries only. Unlike the file button, it does not check for a path
// first, so on_open_file must cope with an item that has none.
void HistoryItemRow::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && is_filed() && options_.on_open_file) options_.on_open_file(item_);
  QFrame::mouseDoubleClickEvent(event);
}

}  // namespace zorva_pj_dashboard_prototype

// The row of one attachment in the action panel.

#include "dashboard/widgets/attachment_row.h"

#include "dashboard/widgets/dashboard_constants.h"
#include "dashboard/widgets/dashboard_fonts.h"
#include "foundation/widgets/dashboard_labels.h"
#include "filing/helpers/exact_document_grouping_v0.h"
#include "tracking/state/ranged_state.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace zorva_pj_dashboard_prototype {
namespace {

using piece_status::PieceStatus;

// Builds and runs the visual row of one attachment, together with the style sheets it needs. The
// constructor reads the attachment's status once to fix the checkbox, the pill and the ignore
// button, and connects them to the given callbacks. The row keeps a reference to the caller's
// attachment, so a tick in the checkbox is written straight into it. The full name and metadata
// are kept apart from the labels, which show versions shortened to the current width after the
// first layout, on show and on resize. Hovering works through a dynamic property that the
// container's style sheet tests.
constexpr int ACTION_BUTTON_HEIGHT = 26;
constexpr int ACTION_SPACING = 6;
// Row margins, checkbox and tag with their spacing: what the text column leaves to the others.
constexpr int ROW_TEXT_RESERVE = 106;
constexpr int MIN_ELIDE_WIDTH = 40;

// Only the pixel size is changed on the font make_label gave, so its other font attributes carry
// over.
QLabel* secondary_line(const QString& text, QWidget* parent) {
  QLabel* label = make_label(text, {.color = COLORS.text_secondary}, parent);
  QFont font = label->font();
  font.setPixelSize(11);
  label->setFont(font);
  return label;
}

// A widget's width once a layout or a caller gave it one; 0 for the size Qt gives a new child.
int given_width(const QWidget& widget) { return widget.testAttribute(Qt::WA_Resized) ? widget.width() : 0; }

// The tone names are shared by the tag's "tone" property and the selectors built in
// attachment_row_stylesheet, so a new name needs a rule there and a colour in ext_color. The test
// ignores case: "PDF" gives red, while "jpeg" is not listed and gives gray.
QString tone_of(const QString& extension) {
  const QString lowered = extension.toLower();
  if (lowered == QLatin1String("pdf")) return QStringLiteral("red");
  if (lowered == QLatin1String("jpg") || lowered == QLatin1String("docx")) return QStringLiteral("primary");
  if (lowered == QLatin1String("png")) return QStringLiteral("bright");
  return QStringLiteral("gray");
}

}  // namespace

// The hover and disabled rules repeat the base colours, so a pill without an action looks the same
// as one that can be clicked. Each status passed in needs an entry in STATUS_BADGE_STYLES.
QString status_badge_button_stylesheet(PieceStatus status) {
  const auto& [background, text] = STATUS_BADGE_STYLES.at(status);
  return QStringLiteral(
             "QPushButton { background: %1; color: %2; border: none; border-radius: 6px; font-size: 11px; "
             "font-weight: 600; padding: 0px; }"
             "QPushButton:hover { background: %1; color: %2; }"
             "QPushButton:disabled { background: %1; color: %2; }")
      .arg(background, text);
}

QString ignore_action_button_stylesheet() {
  return QStringLiteral(
             "QPushButton { background: #E8ECF1; color: %1; border: 1px solid %2; border-radius: 6px; "
             "font-size: 10px; font-weight: 600; padding: 0px 6px; }"
             "QPushButton:hover { background: #DDE3EA; }")
      .arg(QString::fromLatin1(COLORS.text_secondary), QString::fromLatin1(COLORS.border));
}

QFont attachment_title_font_v0() {
  QFont font(first_available_font_family(attachment_title_font_families()));
  font.setPointSize(12);
  font.setWeight(QFont::DemiBold);
  font.setHintingPreference(QFont::PreferDefaultHinting);
  // Combining the two enumerators with | yields an integer, so the cast back to StyleStrategy is
  // required.
  font.setStyleStrategy(QFont::StyleStrategy(QFont::PreferDefault | QFont::PreferQuality));
  return font;
}

QString attachment_context_menu_stylesheet_v0() {
  return QStringLiteral(
             "QMenu { background: #FFFFFF; color: %1; border: 1px solid %2; }"
             "QMenu::item { padding: 6px 20px 6px 12px; background: transparent; color: %1; }"
             "QMenu::item:selected, QMenu::item:hover { background: %3; color: #FFFFFF; }"
             "QMenu::item:disabled { color: %4; background: transparent; }")
      .arg(QString::fromLatin1(COLORS.text), QString::fromLatin1(COLORS.border), QString::fromLatin1(COLORS.primary),
           QString::fromLatin1(COLORS.gray));
}

// Goes through tone_of so that the colour and the tone name cannot disagree about an extension.
QString ext_color(const QString& extension) {
  const QString tone = tone_of(extension);
  if (tone == QLatin1String("red")) return QString::fromLatin1(COLORS.red);
  if (tone == QLatin1String("primary")) return QString::fromLatin1(COLORS.primary);
  if (tone == QLatin1String("bright")) return QString::fromLatin1(COLORS.bright);
  return QString::fromLatin1(COLORS.gray);
}

QString attachment_row_stylesheet() {
  QString sheet = QStringLiteral(
                      "QFrame#attachmentRow { background: %1; border: 1px solid %2; border-radius: 8px; }"
                      "QFrame#attachmentRow[hovered=\"true\"] { background: #EEF4FB; border: 1px solid #C5D8F0; }"
                      "QLabel#attachmentExtTag { color: #FFFFFF; font-weight: bold; font-size: 9px; "
                      "border-radius: 5px; background: %3; }")
                      .arg(QString::fromLatin1(COLORS.card), QString::fromLatin1(COLORS.border),
                           QString::fromLatin1(COLORS.gray));
  // One extension stands for each tone: docx shares the "primary" tone with jpg and so needs no
  // entry, and gray is already the background of the base tag rule. The attribute selector is more
  // specific than that base rule, so it wins.
  for (const QString& extension : {QStringLiteral("pdf"), QStringLiteral("jpg"), QStringLiteral("png")}) {
    sheet += QStringLiteral("QLabel#attachmentExtTag[tone=\"%1\"] { background: %2; }")
                 .arg(tone_of(extension), ext_color(extension));
  }
  return sheet;
}

// The status is read once here, so the pill, the ignore button and the name's colour do not follow
// a later change of status; that takes a new row. The attachment must outlive the row, since only
// a reference is kept.
AttachmentRow::AttachmentRow(attachment_records::Attachment& attachment, const QString& sender_name,
                             std::function<void()> on_toggle, AttachmentAction on_double_click,
                             std::function<void(const QString&)> on_copy, AttachmentRowActions actions,
                             QWidget* parent)
    : QFrame(parent), attachment_(attachment), full_name_(attachment.full_name()), on_toggle_(std::move(on_toggle)),
      on_double_click_(std::move(on_double_click)), on_copy_(std::move(on_copy)), actions_(std::move(actions)) {
  const PieceStatus status = attachment_.status;
  const bool ignored = status == PieceStatus::IGNOREE;
  // The ignore button needs both a piece still to be filed and a callback. The flag is kept
  // because the width computed in elide_texts depends on it as well.
  has_ignore_button_ = status == PieceStatus::A_RANGER && static_cast<bool>(actions_.on_ignore_action);
  metadata_ = QStringLiteral("%1  ·  %2 Ko  ·  %3")
                  .arg(sender_name)
                  .arg(attachment_.size_kb)
                  .arg(attachment_records::format_relative_datetime(attachment_.received_at));
  if (!attachment_.pending_note.isEmpty()) metadata_ += QStringLiteral("  ·  ") + attachment_.pending_note;

  setObjectName(QStringLiteral("attachmentRow"));
  setMinimumHeight(64);
  setMinimumWidth(0);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
  setToolTip(QString());
  // The labels may show shortened text, so the complete name and metadata are given to assistive
  // tools here.
  setAccessibleName(full_name_);
  setAccessibleDescription(metadata_);
  set_hovered(false);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(10, 8, 10, 8);
  layout->setSpacing(8);

  checkbox_ = new QCheckBox(this);
  if (ignored) {
    // Clears the flag on the caller's own attachment, so an ignored piece does not stay selected
    // from before.
    attachment_.selected = false;
    checkbox_->setChecked(false);
    checkbox_->setEnabled(false);
  } else {
    checkbox_->setChecked(attachment_.selected);
  }
  // Connected after the initial state is set; otherwise building a row for a selected attachment
  // would call on_toggle_.
  connect(checkbox_, &QCheckBox::toggled, this, &AttachmentRow::on_checkbox_toggled);
  layout->addWidget(checkbox_, 0, Qt::AlignTop);

  auto* tag = new QLabel(attachment_.extension.toUpper(), this);
  tag->setObjectName(QStringLiteral("attachmentExtTag"));
  // Set before the tag is first shown, so the style sheet sees it when it polishes the label; the
  // property does not change afterwards, so no new polish is needed.
  tag->setProperty("tone", tone_of(attachment_.extension));
  tag->setFixedSize(42, 24);
  tag->setAlignment(Qt::AlignCenter);
  layout->addWidget(tag, 0, Qt::AlignTop);

  text_column_ = new QWidget(this);
  text_column_->setMinimumWidth(0);
  auto* text_layout = new QVBoxLayout(text_column_);
  text_layout->setContentsMargins(0, 0, 0, 0);
  text_layout->setSpacing(2);
  name_label_ = make_label(full_name_, {.color = ignored ? COLORS.text_secondary : COLORS.text}, text_column_);
  name_label_->setFont(attachment_title_font_v0());
  // The Ignored policy and the zero minimum width stop a long name from widening the row: the
  // layout decides the width and elide_texts fits the text to it.
  name_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  name_label_->setMinimumWidth(0);
  name_label_->setAccessibleName(full_name_);
  text_layout->addWidget(name_label_);
  // A count of 1 means a single copy and adds no line.
  if (attachment_.exact_group_count > 1) {
    QLabel* copies = secondary_line(exact_document_grouping_v0::format_recu_x_fois_v0(attachment_.exact_group_count),
                                    text_column_);
    copies->setToolTip(QStringLiteral("Document reçu %1 fois (occurrences strictement identiques)")
                           .arg(attachment_.exact_group_count));
    text_layout->addWidget(copies);
  }
  metadata_label_ = secondary_line(metadata_, text_column_);
  metadata_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  metadata_label_->setMinimumWidth(0);
  metadata_label_->setAccessibleDescription(metadata_);
  text_layout->addWidget(metadata_label_);
  layout->addWidget(text_column_, 1);

  auto* actions_box = new QWidget(this);
  actions_box->setObjectName(QStringLiteral("attachmentActions"));
  // 122 + 6 + 62 = 190 pixels with the ignore button, 122 without. The reserve in elide_texts adds
  // up the same parts, so both have to change together.
  actions_box->setFixedWidth(has_ignore_button_ ? STATUS_PILL_WIDTH + ACTION_SPACING + IGNORE_BTN_WIDTH
                                                : STATUS_PILL_WIDTH);
  auto* actions_layout = new QHBoxLayout(actions_box);
  actions_layout->setContentsMargins(0, 0, 0, 0);
  actions_layout->setSpacing(ACTION_SPACING);
  auto* pill = new QPushButton(piece_status::piece_status_text(status), actions_box);
  pill->setObjectName(QStringLiteral("attachmentStatusPill"));
  pill->setFixedSize(STATUS_PILL_WIDTH, ACTION_BUTTON_HEIGHT);
  pill->setStyleSheet(status_badge_button_stylesheet(status));
  // Turns the pill into a working button. The inner lambda captures its own copy of the action,
  // because the reference parameter ends with this call, and it hands the callback the caller's
  // attachment itself.
  const auto offer = [this, pill](const AttachmentAction& action, const QString& tooltip) {
    pill->setCursor(Qt::PointingHandCursor);
    pill->setToolTip(tooltip);
    connect(pill, &QPushButton::clicked, this, [this, action] { action(attachment_); });
  };
  // At most one action is attached. The status callback serves both a piece to be filed and one
  // already filed, with only the tooltip differing. A status whose callback was not given falls to
  // the last branch, where the pill is a disabled label.
  if (ignored && actions_.on_reactivate_action) {
    offer(actions_.on_reactivate_action, QStringLiteral("Réactiver cette pièce."));
  } else if (status == PieceStatus::A_RANGER && actions_.on_status_action) {
    offer(actions_.on_status_action, QStringLiteral("Ranger cette pièce seule."));
  } else if (status == PieceStatus::DEJA_RANGEE && actions_.on_status_action) {
    offer(actions_.on_status_action, QStringLiteral("Ouvrir le dossier de destination."));
  } else {
    pill->setEnabled(false);
    pill->setToolTip(piece_status::piece_status_text(status));
  }
  actions_layout->addWidget(pill);
  if (has_ignore_button_) {
    auto* ignore = new QPushButton(QStringLiteral("Ignorer"), actions_box);
    ignore->setObjectName(QStringLiteral("attachmentIgnoreButton"));
    ignore->setFixedSize(IGNORE_BTN_WIDTH, ACTION_BUTTON_HEIGHT);
    ignore->setStyleSheet(ignore_action_button_stylesheet());
    ignore->setToolTip(QStringLiteral(
        "Masquer cette pièce du suivi local Zorva. Le mail et la pièce jointe ne sont pas modifiés."));
    connect(ignore, &QPushButton::clicked, this, [this] { actions_.on_ignore_action(attachment_); });
    actions_layout->addWidget(ignore);
  }
  layout->addWidget(actions_box, 0, Qt::AlignVCenter);

  // The timer is a member that also has the row as its parent. Members are destroyed before the
  // QObject base deletes its children, and the timer leaves the child list at that point, so it is
  // not deleted twice.
  elide_timer_.setParent(this);
  elide_timer_.setSingleShot(true);
  // A zero interval runs elide_texts once control is back in the event loop, when the layout has
  // had a chance to give the widgets their widths.
  elide_timer_.setInterval(0);
  connect(&elide_timer_, &QTimer::timeout, this, &AttachmentRow::elide_texts);
  elide_timer_.start();
}

// Takes the first usable width: the text column's, then the name label's, then an estimate from
// the row. The first two count only once a real size was set, since a new child's default size
// says nothing about the layout. The text is always cut from the stored full strings, not from
// what the labels show, so widening the row brings hidden characters back.
void AttachmentRow::elide_texts() {
  if (!qt_object_is_valid_v0(name_label_) || !qt_object_is_valid_v0(metadata_label_)) return;
  int width = 0;
  if (qt_object_is_valid_v0(text_column_) && given_width(*text_column_) > 0) {
    width = given_width(*text_column_);
  } else if (given_width(*name_label_) > 0) {
    width = given_width(*name_label_);
  } else if (this->width() > 0) {
    // Example: a 600-pixel row with the ignore button reserves 106 + 122 + 6 + 62 = 296 and leaves
    // 304 for the text. At 250 pixels the difference is -46, so the minimum of 40 applies.
    const int reserve =
        ROW_TEXT_RESERVE + STATUS_PILL_WIDTH + (has_ignore_button_ ? ACTION_SPACING + IGNORE_BTN_WIDTH : 0);
    width = std::max(MIN_ELIDE_WIDTH, this->width() - reserve);
  }
  width = std::max(MIN_ELIDE_WIDTH, width);
  // Cutting in the middle keeps the start of the name and its extension visible; the metadata is
  // cut at the right, which keeps the sender.
  name_label_->setText(name_label_->fontMetrics().elidedText(full_name_, Qt::ElideMiddle, width));
  metadata_label_->setText(metadata_label_->fontMetrics().elidedText(metadata_, Qt::ElideRight, width));
}

// Changing a dynamic property does not make Qt evaluate the style sheet again, so the row is
// unpolished and polished to pick up the [hovered="true"] rule.
void AttachmentRow::set_hovered(bool hovered) {
  setProperty("hovered", hovered);
  style()->unpolish(this);
  style()->polish(this);
  update();
}

// An ignored attachment cannot be ticked, even if its status changed after the row was built with
// an enabled checkbox. The blocker keeps setChecked(false) from entering this slot again, and
// on_toggle_ is not called because the selection stays empty.
void AttachmentRow::on_checkbox_toggled(bool checked) {
  if (attachment_.status == PieceStatus::IGNOREE) {
    const QSignalBlocker blocker(checkbox_);
    checkbox_->setChecked(false);
    attachment_.selected = false;
    return;
  }
  attachment_.selected = checked;
  if (on_toggle_) on_toggle_();
}

// Being filed is not enough: the piece must also count as filed by hand, and the callback must be
// given.
bool AttachmentRow::offers_restore() const {
  return attachment_.status == PieceStatus::DEJA_RANGEE && actions_.on_restore_to_range &&
         ranged_state::is_attachment_manual_ranged_v0(attachment_records::fields_of(attachment_));
}

// contextMenuEvent recognises the chosen entry by these exact texts, so a label changed here has
// to be changed there too. An entry appears only when its callback exists, which is why the menu
// code calls those two without testing them.
QStringList AttachmentRow::context_menu_entries() const {
  QStringList entries{QStringLiteral("Copier")};
  if (attachment_.status == PieceStatus::A_RANGER && actions_.on_mark_already_ranged) {
    entries << QStringLiteral("Marquer comme déjà rangée");
  }
  if (offers_restore()) entries << QStringLiteral("Remettre à ranger");
  return entries;
}

void AttachmentRow::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  // Called directly instead of through the timer, so the text follows the width while the user is
  // resizing.
  elide_texts();
}

void AttachmentRow::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  // Restarting the single-shot timer replaces a pending run, so a show soon after construction
  // leads to one pass, not two.
  elide_timer_.start();
}

void AttachmentRow::enterEvent(QEnterEvent* event) {
  set_hovered(true);
  QFrame::enterEvent(event);
}

void AttachmentRow::leaveEvent(QEvent* event) {
  set_hovered(false);
  QFrame::leaveEvent(event);
}

void AttachmentRow::mouseDoubleClickEvent(QMouseEvent* event) {
  // Runs for every status, including ignored pieces; the callback gets the caller's own
  // attachment, not a copy.
  if (on_double_click_) on_double_click_(attachment_);
  QFrame::mouseDoubleClickEvent(event);
}

void AttachmentRow::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.setStyleSheet(attachment_context_menu_stylesheet_v0());
  const QStringList entries = context_menu_entries();
  for (const QString& entry : entries) menu.addAction(entry);
  // The window may replace its attachments while the menu is open: the action gets a copy.
  attachment_records::Attachment piece = attachment_;
  // exec runs its own event loop until the menu closes, so other code can change the window's data
  // in the meantime. After it returns, the code uses the copy and the row's own full_name_ instead
  // of attachment_.
  QAction* chosen = menu.exec(event->globalPos());
  // Null means the menu was closed without a choice.
  if (chosen == nullptr) return;
  const QString text = chosen->text();
  if (text == QStringLiteral("Copier")) {
    if (on_copy_) on_copy_(full_name_);
  } else if (text == QStringLiteral("Marquer comme déjà rangée")) {
    actions_.on_mark_already_ranged(piece);
  } else if (text == QStringLiteral("Remettre à ranger")) {
    actions_.on_restore_to_range(piece);
  }
}

}  // namespace zorva_pj_dashboard_prototype

// The radio button painted as Qt paints it, its label elided to the room beside the indicator.
#include "foundation/widgets/eliding_radio_button.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace {

const QString ELLIPSIS = QStringLiteral("…");

}  // namespace

ElidingRadioButton::ElidingRadioButton(const QString& text, QWidget* parent) : QRadioButton(text, parent) {
  // Qt's radio button never shrinks below its whole label.
  QSizePolicy policy = sizePolicy();
  policy.setHorizontalPolicy(QSizePolicy::Preferred);
  setSizePolicy(policy);
}

QString ElidingRadioButton::shown_text() const {
  QStyleOptionButton option;
  initStyleOption(&option);
  const QRect contents = style()->subElementRect(QStyle::SE_RadioButtonContents, &option, this);
  return fontMetrics().elidedText(text(), Qt::ElideRight, contents.width());
}

QSize ElidingRadioButton::minimumSizeHint() const {
  QSize hint = sizeHint();
  hint.setWidth(hint.width() - fontMetrics().horizontalAdvance(text()) + fontMetrics().horizontalAdvance(ELLIPSIS));
  return hint;
}

void ElidingRadioButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  option.text = shown_text();
  painter.drawControl(QStyle::CE_RadioButton, option);
}

void ElidingRadioButton::resizeEvent(QResizeEvent* event) {
  QRadioButton::resizeEvent(event);
  update_tooltip();
}

void ElidingRadioButton::update_tooltip() { setToolTip(shown_text() == text() ? QString() : text()); }

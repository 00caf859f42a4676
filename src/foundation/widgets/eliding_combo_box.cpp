// The combo box painted as Qt paints it, its label elided to the text field.
#include "foundation/widgets/eliding_combo_box.h"

#include <QEvent>
#include <QStyleOptionComboBox>
#include <QStylePainter>

// Paints the closed label cut to the width the current style gives the edit field, so frame, arrow
// and padding are already taken off. Painting and tooltip both go through shown_text(), so they
// agree on whether the text was cut. A change of text, size, font or style can alter that answer,
// and each of them refreshes the tooltip.
ElidingComboBox::ElidingComboBox(QWidget* parent) : QComboBox(parent) {
  connect(this, &QComboBox::currentTextChanged, this, &ElidingComboBox::update_tooltip);
}

QString ElidingComboBox::shown_text() const {
  QStyleOptionComboBox option;
  initStyleOption(&option);
  const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
  return fontMetrics().elidedText(currentText(), Qt::ElideRight, field.width());
}

void ElidingComboBox::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  painter.setPen(palette().color(QPalette::Text));
  QStyleOptionComboBox option;
  initStyleOption(&option);
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  if (!isEditable()) option.currentText = shown_text();
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void ElidingComboBox::resizeEvent(QResizeEvent* event) {
  QComboBox::resizeEvent(event);
  update_tooltip();
}

void ElidingComboBox::changeEvent(QEvent* event) {
  QComboBox::changeEvent(event);
  // A style sheet's font size arrives as a font change.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) update_tooltip();
}

// Uncut text clears the tooltip. This overwrites whatever tooltip a caller has set on the box, at
// the next refresh.
void ElidingComboBox::update_tooltip() { setToolTip(shown_text() == currentText() ? QString() : currentText()); }

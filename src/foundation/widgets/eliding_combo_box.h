#pragma once
// A closed combo box whose current text, when wider than its field, is cut with an ellipsis and
// shown whole in the tooltip, instead of being clipped mid-letter.

#include <QComboBox>

class ElidingComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit ElidingComboBox(QWidget* parent = nullptr);

  // The current text as painted in the field.
  QString shown_text() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void update_tooltip();
};

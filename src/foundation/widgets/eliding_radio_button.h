#pragma once
// A radio button whose label, when wider than the button, is cut with an ellipsis and shown whole
// in the tooltip, so that a narrow form shrinks it instead of clipping it.

#include <QRadioButton>

class ElidingRadioButton : public QRadioButton {
  Q_OBJECT

 public:
  explicit ElidingRadioButton(const QString& text, QWidget* parent = nullptr);

  // The label as painted beside the indicator.
  QString shown_text() const;
  // Wide enough for the indicator and an ellipsis.
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void update_tooltip();
};

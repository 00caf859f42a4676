/*
 * Shows filing warnings in a modal box that renders its text literally, and supplies that function
 * as the default warning callback.
 */
#include "filing/widgets/filing_notices.h"

#include <QMessageBox>

namespace filing_notices {

void show_plain_text_warning(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

FilingNotices qt_filing_notices() { return {.warning = show_plain_text_warning}; }

}  // namespace filing_notices

#pragma once
// The warnings the filing dialogs show; by default Qt's message boxes, every text shown as
// plain text since names come from mail and from the firm's folders.

#include <QString>

#include <functional>

class QWidget;

namespace filing_notices {

struct FilingNotices {
  std::function<void(QWidget* parent, const QString& title, const QString& text)> warning;
};

// A modal warning box with its text as plain text.
void show_plain_text_warning(QWidget* parent, const QString& title, const QString& text);
FilingNotices qt_filing_notices();

}  // namespace filing_notices

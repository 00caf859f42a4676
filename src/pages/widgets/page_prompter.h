#pragma once
// The message boxes of the client folders and search pages, behind one replaceable prompter so
// that tests read what would be shown.

#include <QString>

#include <functional>

class QWidget;

namespace page_prompter {

struct Prompter {
  std::function<void(QWidget* parent, const QString& title, const QString& text)> information{};
  std::function<void(QWidget* parent, const QString& title, const QString& text)> warning{};
};

// Modal QMessageBox information and warning boxes; texts shown as plain text (names come from
// disk).
Prompter message_box_prompter();

// Shows the box through the prompter; a prompter that is missing or fails shows nothing.
void show_information(const Prompter& prompter, QWidget* parent, const QString& title, const QString& text);
void show_warning(const Prompter& prompter, QWidget* parent, const QString& title, const QString& text);

// The type name of the exception being handled, for trace lines: never its message.
QString current_error_type();

}  // namespace page_prompter

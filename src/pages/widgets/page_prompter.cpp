// The message boxes of the hosted pages.

#include "pages/widgets/page_prompter.h"

#include "foundation/zorva_logging.h"

#include <QMessageBox>

#include <exception>

namespace page_prompter {

namespace {

// Puts a page's messages on screen through whichever Prompter the page holds. show_information and
// show_warning each pick one callback and hand it to show_through, which absorbs a missing or
// throwing one; the callbacks of message_box_prompter end here, where exec() blocks until the box
// is closed.
void show_box(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
  // Without this, Qt guesses the format, and a folder named "<b>x</b>" would show as a bold x.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace

Prompter message_box_prompter() {
  return {.information = [](QWidget* parent, const QString& title,
                            const QString& text) { show_box(QMessageBox::Information, parent, title, text); },
          .warning = [](QWidget* parent, const QString& title, const QString& text) {
            show_box(QMessageBox::Warning, parent, title, text);
          }};
}

namespace {

void show_through(const std::function<void(QWidget*, const QString&, const QString&)>& box, QWidget* parent,
                  const QString& title, const QString& text) {
  try {
    if (box) box(parent, title, text);
  } catch (...) {
    // A box that cannot be shown leaves the page as it is.
  }
}

}  // namespace

void show_information(const Prompter& prompter, QWidget* parent, const QString& title, const QString& text) {
  show_through(prompter.information, parent, title, text);
}

void show_warning(const Prompter& prompter, QWidget* parent, const QString& title, const QString& text) {
  show_through(prompter.warning, parent, title, text);
}

QString current_error_type() {
  try {
    // Rethrows the exception in flight to sort it by type; outside a catch block this would end in
    // std::terminate.
    throw;
  } catch (const std::exception& error) {
    return zorva_logging::log_error_from(error).type_name;
  } catch (...) {
    return QStringLiteral("unknown");
  }
}

}  // namespace page_prompter

/*
 * Thin wrappers over Qt's modal message boxes; each one blocks its caller until the user dismisses
 * the box.
 */
#include "installers/widgets/installation_prompts.h"

#include <QMessageBox>

namespace installation_prompts {

void show_information_box(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::information(parent, title, text);
}

void show_warning_box(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::warning(parent, title, text);
}

bool ask_yes_no_box(QWidget* parent, const QString& title, const QString& text) {
  // Comparing with Yes makes every other way out, such as Escape, count as a refusal.
  return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
         QMessageBox::Yes;
}

}  // namespace installation_prompts

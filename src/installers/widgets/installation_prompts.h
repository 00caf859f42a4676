#pragma once
// The message boxes of the installation windows, behind replaceable callables so that tests
// read what would be shown and answer the questions.

#include <QString>

#include <functional>

class QWidget;

namespace installation_prompts {

using MessageBox = std::function<void(QWidget* parent, const QString& title, const QString& text)>;
// Yes / No with No as the default; true for Yes.
using YesNoQuestion = std::function<bool(QWidget* parent, const QString& title, const QString& text)>;

void show_information_box(QWidget* parent, const QString& title, const QString& text);
void show_warning_box(QWidget* parent, const QString& title, const QString& text);
bool ask_yes_no_box(QWidget* parent, const QString& title, const QString& text);

struct Prompts {
  MessageBox information = show_information_box;
  MessageBox warning = show_warning_box;
  YesNoQuestion ask_yes_no = ask_yes_no_box;
};

}  // namespace installation_prompts

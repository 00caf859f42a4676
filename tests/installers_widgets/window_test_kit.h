#pragma once
// What the installation window suites share: the action bar's shown buttons, a recorder of the
// boxes a window would show (answering its questions as told), and screenshots.

#include "installers/widgets/installation_prompts.h"
#include "toolbox/frame/toolbox_dialog_base.h"

#include <QCoreApplication>
#include <QDir>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace window_test_kit {

// The action bar's buttons not hidden, by text, in their order, once the bar has laid them out
// (a button it moves to another row is shown again on a later turn of the event loop).
inline QStringList shown_actions(toolbox_dialog_base::ToolDialogBase& window) {
  QTest::qWait(10);
  QStringList texts;
  for (QPushButton* button : window.action_bar()->buttons())
    if (!button->isHidden()) texts << button->text();
  return texts;
}

struct Box {
  QString kind;  // "information", "warning", "question"
  QString title;
  QString text;
};

struct BoxRecorder {
  QList<Box> boxes;
  bool answer_yes = true;

  QStringList texts(const QString& kind) const {
    QStringList found;
    for (const Box& box : boxes)
      if (box.kind == kind) found << box.text;
    return found;
  }
};

inline installation_prompts::Prompts recording_prompts(const std::shared_ptr<BoxRecorder>& recorder) {
  return {
      .information = [recorder](QWidget*, const QString& title,
                                const QString& text) { recorder->boxes.append({"information", title, text}); },
      .warning = [recorder](QWidget*, const QString& title,
                            const QString& text) { recorder->boxes.append({"warning", title, text}); },
      .ask_yes_no = [recorder](QWidget*, const QString& title, const QString& text) {
        recorder->boxes.append({"question", title, text});
        return recorder->answer_yes;
      },
  };
}

// After the pending layouts (the action bar lays itself out on the next turn).
inline void save_screenshot(QWidget& widget, const QString& name) {
  QTest::qWait(50);
  const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots/installers_widgets");
  QDir().mkpath(folder);
  QVERIFY(widget.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
}

}  // namespace window_test_kit

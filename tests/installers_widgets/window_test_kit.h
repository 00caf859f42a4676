#pragma once
// What the installation window suites add to the tool windows' kit: the boxes a window shows
// through the recorder, the action bar read once laid out, and screenshots of their own.

#include "toolbox_widgets/tool_window_test_kit.h"
#include "installers/widgets/installation_window_kit.h"
#include "screenshots.h"

#include <memory>

namespace window_test_kit {

using tool_window_test_kit::Recorder;

inline installation_window_kit::Prompts recording_prompts(const std::shared_ptr<Recorder>& recorder) {
  const toolbox_tool_window_kit::ToolWindowCollaborators recording =
      tool_window_test_kit::window_args(recorder).collaborators;
  return {.information = recording.information, .warning = recording.warning, .ask_yes_no = recording.ask_yes_no};
}

// The action bar's buttons not hidden, once the bar has laid them out (a button it moves to
// another row is shown again on a later turn of the event loop).
inline QStringList shown_actions(toolbox_dialog_base::ToolDialogBase& window) {
  tool_window_test_kit::run_deferred_steps();
  return tool_window_test_kit::shown_actions(window);
}

// After the pending layouts (the action bar lays itself out on the next turn).
inline void save_screenshot(QWidget& widget, const QString& name) {
  tool_window_test_kit::run_deferred_steps();
  QVERIFY(test_screenshots::save_screenshot(widget, QStringLiteral("installers_widgets"), name));
}

}  // namespace window_test_kit

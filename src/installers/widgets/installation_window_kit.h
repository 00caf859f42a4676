#pragma once
// What the LibreOffice and Ghostscript installation windows share inside their frame: the way
// they open, the install button's look, the stage area (a bold stage title, a message, the
// consent lines, a busy bar), the action buttons, the stage tables, the manager's run on the job
// thread, the boxes they show, and the technical details that grow line by line.

#include "installers/widgets/installation_run_worker.h"
#include "toolbox/frame/toolbox_dialog_base.h"
#include "toolbox/frame/toolbox_dialog_base_job_thread.h"
#include "toolbox/widgets/toolbox_tool_window_kit.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <utility>

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace installation_window_kit {

// The LibreOffice window's install button always; the Ghostscript one's without a primary style.
inline const QString INSTALL_BUTTON_QSS = QStringLiteral(
    "QPushButton { background: #168BFF; color: #FFFFFF; border: none; border-radius: 8px; padding: 8px 18px; "
    "font-weight: 600; }"
    "QPushButton:hover { background: #0F7AE5; }"
    "QPushButton:disabled { background: #B8C7DA; color: #F0F4F8; }");

struct StageArea {
  QLabel* title = nullptr;    // bold, "Analyse en cours…" at first
  QLabel* message = nullptr;  // secondary, empty at first
  QFrame* consent = nullptr;  // borderless, its lines secondary
  QProgressBar* busy = nullptr;  // indeterminate, hidden
};

// Appends the stage area to the window's tool zone.
StageArea add_stage_area(QVBoxLayout* layout, const QStringList& consent_lines);

// An installation window opens window-modal, without the frame's status line, with the
// technical-details toggle shown.
void prepare_window(toolbox_dialog_base::ToolDialogBase& window);

// The lines appended to the window's technical details after a line feed (the lines alone when
// there were none).
void append_technical_details(toolbox_dialog_base::ToolDialogBase& window, const QString& lines);

// The action buttons, in the bar with the orders 10 (install), 20 (cancel), 30 (retry), 40 (check
// again, only with a text) and 50 (the official page); all hidden but the install button.
struct ButtonTexts {
  QString install;
  QString cancel;
  QString retry;
  QString recheck{};
  QString page;
};
struct InstallationButtons {
  QPushButton* install = nullptr;
  QPushButton* cancel = nullptr;
  QPushButton* retry = nullptr;
  QPushButton* recheck = nullptr;
  QPushButton* page = nullptr;
};
InstallationButtons add_installation_buttons(toolbox_dialog_base::ToolDialogBase& window, const ButtonTexts& texts);

// The stage area and the buttons of an installation window, read by its accessors.
class InstallationWindowParts {
 public:
  QLabel* message_label() const { return area_.message; }
  QFrame* consent_frame() const { return area_.consent; }
  QProgressBar* busy_bar() const { return area_.busy; }
  QPushButton* install_button() const { return buttons_.install; }
  QPushButton* cancel_button() const { return buttons_.cancel; }
  QPushButton* retry_button() const { return buttons_.retry; }
  QPushButton* page_button() const { return buttons_.page; }

 protected:
  StageArea area_;
  InstallationButtons buttons_;
};

// Whether a stage is in a table of stages.
template <typename Stage, std::size_t N>
bool one_of(const std::array<Stage, N>& stages, Stage stage) {
  return std::find(stages.begin(), stages.end(), stage) != stages.end();
}

// A stage's title in a table of titles, or the fallback.
template <typename Stage, std::size_t N>
QString title_of(const std::array<std::pair<Stage, const char*>, N>& titles, Stage stage, const QString& fallback) {
  for (const auto& [member, title] : titles)
    if (member == stage) return QString::fromUtf8(title);
  return fallback;
}

// The given manager, or a new one with its default collaborators, released on its own thread
// whichever side lets it go last.
template <typename Manager>
std::shared_ptr<Manager> manager_or_default(std::shared_ptr<Manager> given) {
  if (given) return given;
  return {new Manager, [](Manager* manager) { manager->deleteLater(); }};
}

// One run of the manager on the window's job thread; its result reaches `on_finished` on the
// window's thread.
template <typename Window>
void start_run(toolbox_dialog_base::ToolJobThread& job, Window* window, std::function<QVariant()> run,
               void (Window::*on_finished)(const QVariant&)) {
  auto* worker = new installation_run_worker::InstallationRunWorker(std::move(run));
  QObject::connect(worker, &installation_run_worker::InstallationRunWorker::finished_with_result, window, on_finished);
  job.start(worker);
}

struct Prompts {
  toolbox_tool_window_kit::MessageBox information = toolbox_tool_window_kit::show_information_box;
  toolbox_tool_window_kit::MessageBox warning = toolbox_tool_window_kit::show_warning_box;
  toolbox_tool_window_kit::YesNoQuestion ask_yes_no = toolbox_tool_window_kit::ask_yes_no_box;
};

}  // namespace installation_window_kit

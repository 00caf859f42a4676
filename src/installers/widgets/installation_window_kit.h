#pragma once
// What the LibreOffice and Ghostscript installation windows share inside their frame: the install
// button's look, the stage area (a bold stage title, a message, the consent lines, a busy bar),
// the boxes they show, and the technical details that grow line by line.

#include "toolbox/widgets/toolbox_tool_window_kit.h"

#include <QString>
#include <QStringList>

class QFrame;
class QLabel;
class QProgressBar;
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

// The details with the lines appended after a line feed (the lines alone when there were none).
QString with_lines(const QString& details, const QString& lines);

struct Prompts {
  toolbox_tool_window_kit::MessageBox information = toolbox_tool_window_kit::show_information_box;
  toolbox_tool_window_kit::MessageBox warning = toolbox_tool_window_kit::show_warning_box;
  toolbox_tool_window_kit::YesNoQuestion ask_yes_no = toolbox_tool_window_kit::ask_yes_no_box;
};

}  // namespace installation_window_kit

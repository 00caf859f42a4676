#pragma once
// Style sheets shared by the toolbox dialogs, the tool cards, the main window and the local search
// page: a primary (filled blue) and a secondary (white, blue outline) push button, and the combo
// boxes with their drop-down lists. Button rules are scoped by object name, so a styled button
// never restyles its neighbours.

#include <QString>

class QPushButton;

namespace toolbox_ux_styles {

inline constexpr char TOOLBOX_PRIMARY_BTN_OBJECT_NAME[] = "toolboxPrimaryAction";
inline constexpr char TOOLBOX_SECONDARY_BTN_OBJECT_NAME[] = "toolboxSecondaryAction";

QString toolbox_primary_btn_style(bool large = false);
// The primary sheet's disabled state alone (pale blue, near-white text), for buttons of that
// object name that take another sheet for their other states.
QString toolbox_primary_disabled_qss();
// Object name, pointing-hand cursor, minimum height 36 and the primary sheet; no button, nothing.
void apply_toolbox_primary_button(QPushButton* button, bool large = false);

QString toolbox_secondary_btn_style();
// Object name, pointing-hand cursor, minimum height 32 and the secondary sheet; no button, nothing.
void apply_toolbox_secondary_button(QPushButton* button);

QString zorva_combo_popup_qss();
// The combo box sheet followed by the drop-down list sheet.
QString zorva_combo_qss();
// The drop-down button and its triangle arrow alone, for lists styled otherwise.
QString zorva_combo_arrow_qss();

}  // namespace toolbox_ux_styles

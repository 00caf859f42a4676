// The window's style sheets.

#include "dashboard/widgets/dashboard_styles.h"

#include "dashboard/widgets/dashboard_constants.h"
#include "foundation/widgets/toolbox_ux_styles.h"

namespace zorva_pj_dashboard_prototype {

// The palette colours are C strings, converted and then filled into %1 to %4 in a single arg call.
// Focus changes the border's colour but keeps its 1px width, so the typed text does not shift.
QString input_style() {
  return QStringLiteral(
             "QLineEdit { background: %1; border: 1px solid %2; border-radius: 8px; padding: 8px 12px; "
             "font-size: 13px; color: %3; }"
             "QLineEdit:focus { border: 1px solid %4; }")
      .arg(QString::fromLatin1(COLORS.content_bg), QString::fromLatin1(COLORS.border), QString::fromLatin1(COLORS.text),
           QString::fromLatin1(COLORS.primary));
}

QString combo_style() { return toolbox_ux_styles::zorva_combo_qss(); }

QString history_period_combo_style() { return toolbox_ux_styles::zorva_combo_qss(); }

// The popup rules are rewritten to be set on the list itself: "QComboBox QAbstractItemView"
// becomes "QAbstractItemView", so a match no longer depends on a combo box above the list. The
// replacement is exact; a selector spelled otherwise stays as it is.
QString history_period_combo_view_style() {
  QString sheet = toolbox_ux_styles::zorva_combo_popup_qss();
  sheet.replace(QStringLiteral("QComboBox QAbstractItemView"), QStringLiteral("QAbstractItemView"));
  return sheet;
}

// The large form changes only the padding. The pressed rule must stay after the hover rule: a
// button under the mouse matches both while pressed, and the later of two equally specific rules
// wins.
QString primary_btn_style(bool large) {
  return QStringLiteral(
             "QPushButton { background: %1; color: #FFFFFF; border: none; border-radius: 8px; padding: %2; "
             "font-size: 13px; font-weight: 600; }"
             "QPushButton:hover { background: %3; }"
             "QPushButton:pressed { background: #0E6FCC; }")
      .arg(QString::fromLatin1(COLORS.primary), large ? QStringLiteral("12px 20px") : QStringLiteral("8px 16px"),
           QString::fromLatin1(COLORS.bright));
}

QString secondary_btn_style() {
  return QStringLiteral(
             "QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 8px; padding: 10px 16px; "
             "font-size: 13px; }"
             "QPushButton:hover { background: #E8EEF6; border: 1px solid %4; }")
      .arg(QString::fromLatin1(COLORS.content_bg), QString::fromLatin1(COLORS.text), QString::fromLatin1(COLORS.border),
           QString::fromLatin1(COLORS.primary));
}

}  // namespace zorva_pj_dashboard_prototype

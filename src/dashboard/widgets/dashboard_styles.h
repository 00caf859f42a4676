#pragma once
// The window's style sheets, callable without a window and handed to the hosted pages: the
// filter field, the selectors, the history period list, the primary and secondary buttons.

#include <QString>

namespace zorva_pj_dashboard_prototype {

QString input_style();
QString combo_style();
QString history_period_combo_style();
// The period selector's drop-down list, set on the list widget itself.
QString history_period_combo_view_style();
QString primary_btn_style(bool large = false);
QString secondary_btn_style();

}  // namespace zorva_pj_dashboard_prototype

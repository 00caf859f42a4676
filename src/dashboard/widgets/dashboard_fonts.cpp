// The dashboard's font families.

#include "dashboard/widgets/dashboard_fonts.h"

#include <QFontDatabase>

namespace zorva_pj_dashboard_prototype {

const QStringList& attachment_title_font_families() {
#ifdef Q_OS_WIN
  static const QStringList families = SENDER_CARD_FONT_FAMILIES;
#else
  static const QStringList families = APPLICATION_FONT_FAMILIES;
#endif
  return families;
}

bool font_database_has_family(const QString& family) { return QFontDatabase::hasFamily(family); }

QString first_available_font_family(const QStringList& families, const FontFamilyProbe& has_family) {
  for (const QString& family : families) {
    if (has_family(family)) return family;
  }
  return QStringLiteral("Arial");
}

QFont dashboard_font(const QStringList& families, int point_size, bool bold) {
  QFont font(first_available_font_family(families));
  font.setPointSize(point_size);
  font.setBold(bold);
  return font;
}

}  // namespace zorva_pj_dashboard_prototype

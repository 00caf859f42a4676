// The dashboard's font families.

#include "dashboard/widgets/dashboard_fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QMutex>
#include <QPointer>

namespace zorva_pj_dashboard_prototype {

const QStringList& attachment_title_font_families() {
#ifdef Q_OS_WIN
  static const QStringList families = SENDER_CARD_FONT_FAMILIES;
#else
  static const QStringList families = APPLICATION_FONT_FAMILIES;
#endif
  return families;
}

bool font_database_has_family(const QString& family) {
  // Each question goes to fontconfig's substitution, far slower than the labels it is asked for;
  // the answer only changes with the application's font database, so it is kept until then.
  static QMutex mutex;
  static QHash<QString, bool> known;
  static QPointer<QGuiApplication> watched;
  const QMutexLocker lock(&mutex);
  if (watched != qGuiApp) {
    known.clear();
    watched = qGuiApp;
    if (qGuiApp != nullptr) {
      QObject::connect(qGuiApp, &QGuiApplication::fontDatabaseChanged, qGuiApp, [] {
        const QMutexLocker reset(&mutex);
        known.clear();
      });
    }
  }
  const auto found = known.constFind(family);
  if (found != known.constEnd()) return *found;
  const bool present = QFontDatabase::hasFamily(family);
  known.insert(family, present);
  return present;
}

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

#pragma once
// The dashboard's font families. A list of families means the first one the system's font
// database has, else "Arial" alone: fontconfig substitutes a missing first family instead of
// letting Qt fall back to the next one, so a list is never handed to QFont as it stands.

#include <QFont>
#include <QString>
#include <QStringList>

#include <functional>

namespace zorva_pj_dashboard_prototype {

inline const QStringList APPLICATION_FONT_FAMILIES{QStringLiteral("Helvetica Neue"), QStringLiteral("Arial")};
inline const QStringList SENDER_CARD_FONT_FAMILIES{QStringLiteral("Segoe UI"), QStringLiteral("Arial"),
                                                   QStringLiteral("Helvetica Neue")};
// "Segoe UI", "Arial", "Helvetica Neue" on Windows; "Helvetica Neue", "Arial" elsewhere.
const QStringList& attachment_title_font_families();

using FontFamilyProbe = std::function<bool(const QString& family)>;
bool font_database_has_family(const QString& family);

// The first listed family the probe knows; "Arial" when it knows none.
QString first_available_font_family(const QStringList& families,
                                    const FontFamilyProbe& has_family = font_database_has_family);

// A font of the first available family of the list, in that size and weight.
QFont dashboard_font(const QStringList& families, int point_size, bool bold = false);

}  // namespace zorva_pj_dashboard_prototype

#pragma once
// Screenshots of the window suites, saved as PNGs beside the test programs for a reader to look at.

#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace test_screenshots {

// Saves the widget as shown, once the pending layouts have run, as
// screenshots/<area>/<name>.png beside the test program.
inline bool save_screenshot(QWidget& widget, const QString& area, const QString& name) {
  QCoreApplication::processEvents();
  const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots/") + area;
  QDir().mkpath(folder);
  return widget.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace test_screenshots

#pragma once
// What the settings suites share: the files as bytes, the stored tracking settings, the
// dialog's buttons by text, a template with one saved name, and the settings dialog driven
// once the window has opened it modally.

#include "pieces_fixture.h"

#include "dashboard/settings_dialog.h"
#include "filing/client_folder_template_model.h"
#include "tracking/tracking_settings.h"

#include <QApplication>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <functional>

namespace settings_fixture {

using namespace pieces_fixture;
using settings_dialog::ZorvaSettingsDialog;

inline const QString TRACKING_FILE = QStringLiteral("tracking_settings.json");
inline const QString TEMPLATE_FILE = QString::fromLatin1(client_folder_template_model::TEMPLATE_FILE_NAME);
inline const QString GEOMETRY_KEY = QStringLiteral("window_geometry/window/settings/geometry");
inline const QDateTime FIXED_NOW(QDate(2026, 3, 20), QTime(14, 5, 9));

inline QByteArray file_bytes(const QString& filename) {
  QFile file(zorva_storage_runtime::production_path_for(filename));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes the bytes as another program would, behind the store's back.
inline void write_bytes(const QString& filename, const QByteArray& bytes) {
  const QString path = zorva_storage_runtime::production_path_for(filename);
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// Stored tracking settings with the given members, the cache forgotten.
inline void store_tracking_settings(const boost::json::object& members) {
  boost::json::object settings{{"version", 1}, {"mode", "from_date"}};
  for (const auto& member : members) settings[member.key()] = member.value();
  tracking_fixture::write_document(TRACKING_FILE, settings);
  tracking_settings::reset_tracking_settings_cache_v0();
}

inline QString stored_text(const QString& filename, std::string_view key) {
  const boost::json::object document = tracking_fixture::stored_document(filename);
  const boost::json::value* value = document.if_contains(key);
  return value != nullptr && value->is_string() ? QString::fromStdString(std::string(value->get_string())) : QString();
}

// The text of the pieces page's "Suivi depuis" label.
inline QString tracking_since_text(const QWidget& window) {
  for (const QLabel* label : window.findChildren<QLabel*>()) {
    if (label->text().startsWith(QStringLiteral("Suivi depuis"))) return label->text();
  }
  return {};
}

// The saved template "Courriers" (file and the model's kept copy).
inline void store_template() { client_folder_template_model::set_template_subfolders_v0({QStringLiteral("Courriers")}); }

inline QPushButton* button(QWidget& parent, const QString& text) {
  for (QPushButton* candidate : parent.findChildren<QPushButton*>()) {
    if (candidate->text() == text) return candidate;
  }
  return nullptr;
}

inline void click(QWidget& parent, const QString& text) {
  QPushButton* found = button(parent, text);
  QVERIFY2(found != nullptr, qPrintable(text));
  found->click();
}

// Adds a name to the template panel's draft through its own button, the text input answered.
inline void add_template_name(ZorvaSettingsDialog& dialog, const QString& name) {
  QTimer::singleShot(0, [name] {
    auto* input = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    if (input == nullptr) return;
    input->setTextValue(name);
    input->accept();
  });
  click(*dialog.template_panel(), QStringLiteral("+ Ajouter un sous-dossier"));
}

// Runs `act` on the settings dialog as soon as it is the active modal window; the number of
// dialogs met so far.
class SettingsDialogDriver {
 public:
  explicit SettingsDialogDriver(std::function<void(ZorvaSettingsDialog&)> act) : act_(std::move(act)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* dialog = qobject_cast<ZorvaSettingsDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr || dialog == last_) return;
      last_ = dialog;
      ++opened_;
      act_(*dialog);
    });
    timer_.start();
  }
  int opened() const { return opened_; }

 private:
  std::function<void(ZorvaSettingsDialog&)> act_;
  QTimer timer_;
  QPointer<ZorvaSettingsDialog> last_;
  int opened_ = 0;
};

}  // namespace settings_fixture

#pragma once
// What the add-account wizard suites share: reaching the wizard's widgets by name, choosing a
// provider row, typing into the pages and reading the registry file.

#include "account_entries.h"
#include "google_stand_in.h"
#include "screenshots.h"

#include "foundation/zorva_storage_runtime.h"
#include "mail/accounts/json_value_text.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "mail/widgets/setup_wizard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace wizard_fixture {

using mail_accounts_settings_ui::MailAccountSetupWizard;

inline QString registry_path() {
  return zorva_storage_runtime::write_path_for_managed_file(mail_accounts_registry::REGISTRY_FILE_NAME);
}

inline QByteArray registry_bytes() {
  QFile file(registry_path());
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QString text_of(const boost::json::object& entry, const char* key) {
  const auto* value = entry.if_contains(key);
  return value ? json_value_text::value_text(*value) : QString();
}
inline QString text_of(const mail_accounts_registry::MailAccount& account, const char* key) {
  return account_entries::field_of(account, key);
}

// Saves the wizard as shown into screenshots/setup_wizard beside the test program.
inline bool save_screenshot(QWidget& wizard, const QString& name) {
  return test_screenshots::save_screenshot(wizard, QStringLiteral("setup_wizard"), name);
}

// A fresh HOME and data home for a sign-in suite, with the Google client file written into it and
// named by GMAIL_CREDENTIALS_PATH; empty when the file could not be written.
inline std::unique_ptr<QTemporaryDir> fresh_sign_in_home(test_support::GoogleStandIn& google) {
  auto home = std::make_unique<QTemporaryDir>();
  qputenv("HOME", home->path().toUtf8());
  qputenv("XDG_DATA_HOME", home->filePath(QStringLiteral("data")).toUtf8());
  const QString client = home->filePath(QStringLiteral("client.json"));
  if (!google.write_client_file(client)) return nullptr;
  qputenv("GMAIL_CREDENTIALS_PATH", client.toUtf8());
  return home;
}

class Driver {
 public:
  explicit Driver(MailAccountSetupWizard& wizard) : wizard_(wizard) {}

  template <typename T = QWidget>
  T* child(const char* name) const {
    return wizard_.findChild<T*>(QString::fromLatin1(name));
  }
  // A named widget of one page (the test and sign-in pages share their line names).
  template <typename T = QLabel>
  T* on_page(int page, const char* name) const {
    return wizard_.findChild<QStackedWidget*>()->widget(page)->findChild<T*>(QString::fromLatin1(name));
  }
  QPushButton* next() const { return child<QPushButton>("next_button"); }
  QPushButton* back() const { return child<QPushButton>("back_button"); }
  QListWidget* list() const { return child<QListWidget>("provider_list"); }

  void click(QAbstractButton* button) const { QTest::mouseClick(button, Qt::LeftButton); }
  void click_next() const { click(next()); }

  // The list row whose provider label is `label`, -1 when none.
  int row_of(const QString& label) const {
    for (int row = 0; row < list()->count(); ++row) {
      QWidget* widget = list()->itemWidget(list()->item(row));
      if (!widget) continue;
      const auto labels = widget->findChildren<QLabel*>();
      if (!labels.isEmpty() && labels.first()->text() == label) return row;
    }
    return -1;
  }

  // From the welcome page: the provider page, the row of `label`, then "Suivant".
  bool choose(const QString& label) const {
    if (wizard_.current_page() == MailAccountSetupWizard::PAGE_WELCOME) click_next();
    const int row = row_of(label);
    if (row < 0) return false;
    list()->setCurrentRow(row);
    click_next();
    return true;
  }

  // Types the text key by key; a character outside ASCII goes as a key event carrying its text.
  void type(const char* name, const QString& text) const {
    auto* edit = child<QLineEdit>(name);
    edit->clear();
    for (const QChar character : text) {
      if (character.unicode() < 0x80) {
        QTest::keyClick(edit, static_cast<char>(character.unicode()));
      } else {
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(character), Qt::NoModifier);
      }
    }
  }

  QString error_on(int page, const char* name = "error_line") const { return on_page(page, name)->text(); }

 private:
  MailAccountSetupWizard& wizard_;
};

}  // namespace wizard_fixture

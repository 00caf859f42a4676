#pragma once
// The "Comptes mail" settings tab: one card per registered account with its connection and scan
// state, the connection test, the scan activation, the active-account choice, the reconnection,
// the changes, the disconnection, the removal and the erasure of its local data, and the
// add-account wizard. Every display is rebuilt from the registry; the host hears of each change.

#include "mail/accounts/mail_account.h"
#include "mail/widgets/settings_styles.h"
#include "mail/widgets/settings_workers.h"
#include "mail/widgets/setup_wizard.h"

#include <QFrame>
#include <QString>
#include <QWidget>

#include <boost/json.hpp>

#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace mail_accounts_settings_ui {

using mail_accounts_registry::MailAccount;

class MailAccountReconnectProgressDialog;

// What the tab asks of the main window after a connection.
class MailAccountsSettingsHost {
 public:
  virtual ~MailAccountsSettingsHost() = default;
  // The post-connection step of one account (source "settings" here); true when it took it over.
  virtual bool finalize_mail_account_bootstrap_v0(const QString& account_id, const QString& source) = 0;
  // The post-connection step of the active account when it is ready; false otherwise.
  virtual bool ensure_post_connection_bootstrap_v0() = 0;
  // Forgets that the account's post-connection step already ran, so that it runs again.
  virtual void forget_bootstrapped_refresh_id(const QString& account_id) = 0;
};

// After a disconnection ("disconnect") or a removal ("remove").
struct AccountLifecycleEvent {
  QString action{};
  QString account_id{};
  QString fallback_account_id{};  // the active account after the change, empty when none
  bool was_active = false;
};

// After the erasure of one account's local data.
struct LocalDataErasedEvent {
  QString action = QStringLiteral("erase_local_data");
  QString account_id;
  bool was_active = false;
};

struct MailAccountsSettingsCallbacks {
  std::function<void()> on_registry_changed = {};
  std::function<void(const AccountLifecycleEvent& event)> on_account_lifecycle_v0 = {};
  std::function<void(const LocalDataErasedEvent& event)> on_local_data_erased_v0 = {};
};

// The card's actions, each given the card's copy of its entry.
struct AccountCardActions {
  using Action = std::function<void(const MailAccount& entry)>;
  Action test, set_active, activate_scan, reconnect, modify, disconnect, remove, erase_local_data;
};

class MailAccountCardV0 : public QFrame {
  Q_OBJECT

 public:
  MailAccountCardV0(MailAccount entry, bool is_active, const Palette& colors, AccountCardActions actions,
                    QWidget* parent = nullptr);

  QString account_id() const;
  const MailAccount& entry() const { return entry_; }
  bool is_active() const { return is_active_; }

  void set_testing(bool testing);
  void set_activating_scan(bool activating);
  void show_feedback(const QString& text, bool success);
  QString feedback() const;

 private:
  QLabel* line(const QString& text, const char* role);
  QPushButton* button(const QString& text, const char* kind, const AccountCardActions::Action& action);
  QString activation_text() const;
  bool activation_offered() const;

  const MailAccount entry_;
  const bool is_active_;
  const Palette& colors_;
  const QString provider_;
  QLabel* feedback_ = nullptr;
  QPushButton* test_button_ = nullptr;
  QPushButton* activation_button_ = nullptr;
  QPushButton* set_active_button_ = nullptr;
  QPushButton* reconnect_button_ = nullptr;
  QPushButton* modify_button_ = nullptr;
  QPushButton* disconnect_button_ = nullptr;
  QPushButton* remove_button_ = nullptr;
  QPushButton* erase_button_ = nullptr;
};

class MailAccountsSettingsPanel : public QWidget {
  Q_OBJECT

 public:
  MailAccountsSettingsPanel(const ColorPalette& colors, MailAccountsSettingsCallbacks callbacks,
                            MailAccountsSettingsHost* host_window, QWidget* parent = nullptr,
                            MailSettingsServices services = {});
  ~MailAccountsSettingsPanel() override;

  void refresh_accounts();
  const std::vector<MailAccountCardV0*>& cards() const { return cards_; }
  MailAccountCardV0* card_for(const QString& account_id) const;
  // The tab runs no test, activation or reconnection.
  bool is_idle() const;
  // Lets every running worker go (waited for as long as the tab waits), so that a late result
  // reaches nothing; the settings dialog calls it when it closes.
  void release_workers();

 private:
  // ----- cards, tests, activation, active account, wizard (accounts_tab.cpp)
  void guarded(const std::function<void()>& operation);
  void show_feedback_after_rebuild(const QString& account_id, const QString& text, bool success);
  void registry_changed() const;
  void test_connection(const MailAccount& entry);
  void start_oauth_test(const MailAccount& entry, bool microsoft);
  void on_oauth_test_finished(const QString& account_id, bool microsoft, bool success, const QString& code);
  void activate_scan(const MailAccount& entry);
  void on_activation_finished(const QString& account_id, const QString& kind, const char* tag, bool success,
                              const QString& text);
  void set_active_account(const MailAccount& entry);
  void open_wizard();

  // ----- reconnection and changes (account_dialogs.cpp)
  void reconnect_account(const MailAccount& entry);
  void start_oauth_reconnect(const QString& account_id, bool microsoft);
  void on_oauth_reconnect_finished(const QString& account_id, bool microsoft, bool success, const QString& text);
  void on_gmail_reconnect_url_ready(const QString& url);
  void finish_reconnect_ui(const QString& account_id, bool success, const QString& text);
  void trigger_w4a4_after_gmail_reconnect_v0(const QString& account_id);
  void modify_account(const MailAccount& entry);

  // ----- disconnection, removal, erasure (account_removal.cpp)
  void disconnect_account(const MailAccount& entry);
  void remove_account(const MailAccount& entry);
  void detach_account(const MailAccount& entry, bool remove);
  void erase_local_data(const MailAccount& entry);

  const OwnedPalette palette_;
  const Palette& colors_;
  const ColorPalette colour_table_;
  const MailAccountsSettingsCallbacks callbacks_;
  MailAccountsSettingsHost* const host_;
  const MailSettingsServices services_;

  std::vector<MailAccountCardV0*> cards_;
  QString testing_account_id_, activating_account_id_, reconnecting_account_id_;
  zorva_qt_managed_task::ManagedTaskSlots test_slots_, activation_slots_, reconnect_slots_;
  MailAccountReconnectProgressDialog* progress_ = nullptr;

  QStackedWidget* pages_ = nullptr;
  QLabel* count_line_ = nullptr;
  QVBoxLayout* column_ = nullptr;
};

}  // namespace mail_accounts_settings_ui

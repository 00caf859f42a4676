/*
 * Gives the tab tests a known registry, a recording host and scripted boxes. A test saves
 * accounts, installs Boxes into the services, then calls show_panel(), which wires the Recorder to
 * the tab as both callbacks and host. From then on a click leaves its trace in the recorder's log
 * and in the list of boxes shown, and tests compare those in order. The recorder and the boxes are
 * captured by pointer, so they must outlive the tab.
 */
#pragma once
// What the settings tab suites share: a registry holding accounts in every state, a host window
// stand-in and callbacks writing one log, the boxes answered by the test, and reaching a card's
// buttons and lines.

#include "wizard_fixture.h"

#include "mail/accounts/mail_accounts_registry.h"
#include "mail/widgets/accounts_tab.h"

#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>
#include <set>

namespace tab_fixture {

using mail_accounts_settings_ui::AccountLifecycleEvent;
using mail_accounts_settings_ui::LocalDataErasedEvent;
using mail_accounts_settings_ui::MailAccountCardV0;
using mail_accounts_settings_ui::MailAccountsSettingsCallbacks;
using mail_accounts_settings_ui::MailAccountsSettingsHost;
using mail_accounts_settings_ui::MailAccountsSettingsPanel;
using mail_accounts_settings_ui::MailSettingsServices;

// Each id is the provider, a colon and the address; tests that change an account's address rebuild
// its id in the same form.
inline const QString IMAP_ID = QStringLiteral("imap:avocat@example.test");
inline const QString GMAIL_ID = QStringLiteral("gmail:associe@example.test");
inline const QString MICROSOFT_ID = QStringLiteral("microsoft:stagiaire@example.test");
inline const QString PROTON_ID = QStringLiteral("proton:greffe@example.test");
inline const QString YAHOO_ID = QStringLiteral("yahoo:secretariat@example.test");
inline const QString DISABLED_ID = QStringLiteral("imap:ancien@example.test");

// The six accounts: an active ready IMAP account on `imap_port`, a Gmail account needing
// reconnection, a Microsoft account waiting for its activation, a Proton Mail Bridge account, a
// guided Yahoo account and a disabled one.
inline boost::json::array six_accounts(int imap_port = 993) {
  // The order is part of the contract: tests patch single entries by index, with 0 the IMAP
  // account, 1 Gmail, 2 Microsoft and 3 Proton.
  return boost::json::array{
      {{"account_id", IMAP_ID.toStdString()}, {"provider", "imap"}, {"provider_preset", "generic"},
       {"email", "avocat@example.test"}, {"display_name", "Cabinet principal"}, {"username", "avocat@example.test"},
       {"imap_host", "127.0.0.1"}, {"imap_port", imap_port}, {"imap_ssl", true}, {"enabled", true},
       {"connection_status", "connected"}, {"scan_status", "ready"},
       {"last_successful_connection_at", "2024-05-02T10:15:00"}},
      {{"account_id", GMAIL_ID.toStdString()}, {"provider", "gmail"}, {"email", "associe@example.test"},
       {"enabled", true}, {"connection_status", "needs_reauthentication"}, {"scan_status", "ready"},
       {"last_error_code", "authentication_failed"}},
      {{"account_id", MICROSOFT_ID.toStdString()}, {"provider", "microsoft"}, {"email", "stagiaire@example.test"},
       {"enabled", true}, {"connection_status", "connected"}, {"scan_status", "pending_activation"}},
      {{"account_id", PROTON_ID.toStdString()}, {"provider", "proton"}, {"email", "greffe@example.test"},
       {"username", "greffe@example.test"}, {"imap_host", "127.0.0.1"}, {"imap_port", 1143}, {"imap_ssl", false},
       {"enabled", true}, {"connection_status", "connected"}, {"scan_status", "ready"}},
      {{"account_id", YAHOO_ID.toStdString()}, {"provider", "yahoo"}, {"email", "secretariat@example.test"},
       {"enabled", true}, {"connection_status", "connected"}, {"scan_status", "ready"}},
      {{"account_id", DISABLED_ID.toStdString()}, {"provider", "imap"}, {"email", "ancien@example.test"},
       {"enabled", false}, {"connection_status", "disconnected"}, {"scan_status", "ready"}}};
}

inline void save_accounts(const boost::json::array& accounts, const QString& active_id) {
  // Writes a whole registry rather than merging into the one on disk. The active id is stored as
  // given, without checking that it is among the accounts.
  mail_accounts_registry::save_registry(boost::json::object{
      {"version", 1}, {"active_account_id", active_id.toStdString()}, {"accounts", accounts}});
}

// The host window's stand-in and the three callbacks, all writing `log`; "changed" tells
// whether the cards were rebuilt since `mark_cards()` when the tab reported the change.
class Recorder final : public MailAccountsSettingsHost {
 public:
  QStringList log;
  // Ids whose finalize step was accepted and not forgotten since; a test may fill it beforehand to
  // stand for an account already started.
  QSet<QString> bootstrapped;
  std::vector<AccountLifecycleEvent> lifecycle_events;
  std::vector<LocalDataErasedEvent> erased_events;
  // Not owned, and null until show_panel() sets it.
  MailAccountsSettingsPanel* panel = nullptr;

  // Accepts an account once. A second call for the same id is declined and logged as such until
  // forget_bootstrapped_refresh_id() removes it, which makes a missing forget visible in the log.
  bool finalize_mail_account_bootstrap_v0(const QString& account_id, const QString& source) override {
    if (bootstrapped.contains(account_id)) {
      log << QStringLiteral("finalize declined %1").arg(account_id);
      return false;
    }
    bootstrapped.insert(account_id);
    log << QStringLiteral("finalize %1 %2").arg(account_id, source);
    return true;
  }
  // Logs the call and reports that nothing was started.
  bool ensure_post_connection_bootstrap_v0() override {
    log << QStringLiteral("ensure");
    return false;
  }
  void forget_bootstrapped_refresh_id(const QString& account_id) override {
    bootstrapped.remove(account_id);
    log << QStringLiteral("forget %1").arg(account_id);
  }

  // Replaces the earlier marks with the cards now in the panel; without a panel the set is just
  // emptied.
  void mark_cards() {
    marked_.clear();
    if (panel)
      for (MailAccountCardV0* card : panel->cards()) marked_.insert(card);
  }

  // The callbacks hold this recorder's address, so it must stay in place while a tab uses them.
  // Assigning a new Recorder to the same variable keeps that address valid.
  MailAccountsSettingsCallbacks callbacks() {
    // A tab that reports the change before replacing its cards logs "changed, cards not rebuilt",
    // so comparing the log with "changed" also checks that order.
    return {.on_registry_changed = [this] { log << (rebuilt() ? QStringLiteral("changed") : QStringLiteral("changed, cards not rebuilt")); },
            .on_account_lifecycle_v0 =
                [this](const AccountLifecycleEvent& event) {
                  lifecycle_events.push_back(event);
                  log << QStringLiteral("lifecycle %1 %2").arg(event.action, event.account_id);
                },
            .on_local_data_erased_v0 =
                [this](const LocalDataErasedEvent& event) {
                  erased_events.push_back(event);
                  log << QStringLiteral("erased %1").arg(event.account_id);
                }};
  }

 private:
  // One surviving marked card is enough to say no. Without a panel, or with no cards left, the
  // answer is yes.
  bool rebuilt() const {
    if (!panel) return true;
    for (MailAccountCardV0* card : panel->cards())
      if (marked_.count(card)) return false;
    return true;
  }
  std::set<MailAccountCardV0*> marked_;
};

// The boxes of the tab answered by the test: every box shown is logged as "title|text".
struct Boxes {
  QStringList shown;
  bool accept_questions = true;
  // By default a dialog is refused without being shown, as if the user had cancelled it.
  std::function<int(QDialog&)> run_dialog = [](QDialog&) { return int(QDialog::Rejected); };

  // The handlers point back to this object and read its members when a box appears, so
  // accept_questions and run_dialog can still be changed after the tab is built.
  void install(MailSettingsServices& services) {
    services.prompts.question = [this](QWidget*, const QString& title, const QString& text, const QString& accept) {
      // A question is logged in three parts, the last being the text of its accept button.
      shown << QStringLiteral("%1|%2|%3").arg(title, text, accept);
      return accept_questions;
    };
    services.prompts.information = [this](QWidget*, const QString& title, const QString& text) {
      shown << title + QLatin1Char('|') + text;
    };
    services.prompts.warning = [this](QWidget*, const QString& title, const QString& text) {
      shown << title + QLatin1Char('|') + text;
    };
    services.prompts.run_dialog = [this](QDialog& dialog) {
      // Logged before the dialog runs, so a dialog that ends with an error is listed too.
      shown << QStringLiteral("dialog|") + dialog.windowTitle();
      return run_dialog(dialog);
    };
  }
};

// The tab over the registry, its callbacks and host the recorder, shown, its cards marked.
inline std::unique_ptr<MailAccountsSettingsPanel> show_panel(Recorder& recorder, const MailSettingsServices& services) {
  auto tab = std::make_unique<MailAccountsSettingsPanel>(mail_accounts_settings_ui::ColorPalette{},
                                                         recorder.callbacks(), &recorder, nullptr, services);
  // Has to come before mark_cards(), which marks nothing while the panel is null.
  recorder.panel = tab.get();
  tab->resize(900, 900);
  tab->show();
  recorder.mark_cards();
  return tab;
}

// Finds a button by its exact text, and gives null when the card has none.
inline QPushButton* button(QWidget* card, const QString& text) {
  for (QPushButton* candidate : card->findChildren<QPushButton*>())
    if (candidate->text() == text) return candidate;
  return nullptr;
}

// Gathers the texts of the card's labels at any depth, leaving out empty ones; hidden labels are
// not filtered out.
inline QStringList lines(QWidget* card) {
  QStringList texts;
  for (QLabel* label : card->findChildren<QLabel*>())
    if (!label->text().isEmpty()) texts << label->text();
  return texts;
}

}  // namespace tab_fixture

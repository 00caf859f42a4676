#pragma once
// What the account and refresh suites share: a registry of several accounts, pieces of each, a
// stand-in wizard that registers an account through the real registry, and the console lines.

#include "pieces_fixture.h"
#include "output_capture.h"
#include "test_support.h"

#include "foundation/zorva_qt_managed_task.h"
#include "mail/accounts/mail_account_identity.h"
#include "tracking/state/pending_queue.h"

#include <QSignalSpy>
#include <QThread>

#include <cstdio>

namespace refresh_fixture {

using namespace pieces_fixture;

inline const QString GMAIL_ID = QStringLiteral("gmail:associe@example.test");
inline const QString PENDING_IMAP_ID = QStringLiteral("imap:secretariat@example.test");
inline const QString IMAP_ID = QStringLiteral("imap:avocat@example.test");
inline const QString DISABLED_ID = QStringLiteral("imap:ancien@example.test");

inline boost::json::object imap_entry(const QString& email, const QString& scan_status, bool enabled = true) {
  return {{"provider", "imap"},     {"email", email.toStdString()},          {"imap_host", "127.0.0.2"},
          {"imap_port", 993},       {"imap_ssl", true},                      {"enabled", enabled},
          {"scan_status", scan_status.toStdString()}};
}

inline boost::json::object gmail_entry() {
  return {{"provider", "gmail"}, {"email", "associe@example.test"}, {"scan_status", "ready"}};
}

inline void write_accounts(const std::vector<boost::json::object>& entries, const QString& active_id) {
  boost::json::array accounts;
  for (const boost::json::object& entry : entries) accounts.push_back(entry);
  mail_accounts_registry::save_registry(
      boost::json::object{{"version", 1}, {"active_account_id", active_id.toStdString()}, {"accounts", accounts}});
}

// A ready Gmail account (active), an IMAP account waiting for its activation, a ready IMAP
// account and a disabled one.
inline void write_four_accounts(const QString& active_id = GMAIL_ID) {
  write_accounts({gmail_entry(), imap_entry(QStringLiteral("secretariat@example.test"), QStringLiteral("pending_activation")),
                  imap_entry(QStringLiteral("avocat@example.test"), QStringLiteral("ready")),
                  imap_entry(QStringLiteral("ancien@example.test"), QStringLiteral("ready"), false)},
                 active_id);
}

// A piece of the given account from the given sender.
inline ScannedAttachment piece_of(const QString& account_id, const QString& message_id, const QString& filename,
                                  const QString& from_email) {
  return sample_records::scanned_in(account_id, piece(message_id, filename, QStringLiteral("pdf"), from_email).mail);
}

// Stores the pieces in the pending queue, as an earlier refresh left them.
inline void store_pending(const std::vector<ScannedAttachment>& pieces) {
  for (const ScannedAttachment& item : pieces) QVERIFY(pending_queue::register_attachment_pending_v0(item));
}

// Empty state and settings, the four accounts with Gmail active, one stored piece of Gmail's.
inline void reset_with_four_accounts() {
  reset_pieces_state();
  write_four_accounts();
  store_pending({piece_of(GMAIL_ID, "21", "convocation", "greffe@tribunal.test")});
}

// The add-account wizard as the window opens it: records each opening; with an entry to
// register, appends it ready and active through the registry and calls the account-added callback.
struct StandInWizard {
  int openings = 0;
  std::optional<boost::json::object> to_register;

  WizardOpener opener() {
    return [this](QWidget*, const mail_accounts_settings_ui::ColorPalette&, const std::function<void()>& on_added) {
      ++openings;
      if (!to_register) return;
      boost::json::object registry = mail_accounts_registry::registry_data();
      boost::json::object entry = *std::exchange(to_register, std::nullopt);
      entry["scan_status"] = "ready";
      registry["accounts"].as_array().push_back(entry);
      registry["active_account_id"] = mail_account_identity::build_account_id(
          tracked_record::entry_text(entry, "provider"), tracked_record::entry_text(entry, "email")).toStdString();
      mail_accounts_registry::save_registry(registry);
      on_added();
    };
  }
};

// Captures the console lines; what the test's own report wrote meanwhile is given back when it failed.
class ConsoleCapture {
 public:
  ~ConsoleCapture() {
    const QByteArray written = capture_.finish();
    if (QTest::currentTestFailed()) std::fwrite(written.constData(), 1, static_cast<size_t>(written.size()), stdout);
  }
  QStringList lines() { return QString::fromUtf8(capture_.output()).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
  QByteArray errors() { return capture_.errors(); }

 private:
  test_support::OutputCapture capture_;
};

struct Harness {
  Recorder recorder;
  RefreshRecorder& refreshes = recorder.refreshes;
  StandInWizard wizard;

  DashboardWindowCollaborators made() {
    DashboardWindowCollaborators made = collaborators(recorder);
    made.wizard_opener = wizard.opener();
    return made;
  }
};

inline QString active_id() {
  const std::optional<mail_accounts_registry::MailAccount> active = mail_accounts_registry::get_active_account();
  return active ? active->account_id : QString();
}

// Waits until the window's last refresh thread has ended and its release has run. The window
// ends a refresh a little before its thread ends, and refuses a manual refresh asked meanwhile
// as one still running.
inline void wait_for_refresh_thread_end(PJDashboardWindow& window) {
  const QList<QThread*> threads = window.findChildren<QThread*>(
      QString::fromLatin1(zorva_qt_managed_task::QT_TASK_MAIL_REFRESH), Qt::FindDirectChildrenOnly);
  QVERIFY(!threads.isEmpty());
  QThread* last = threads.back();
  QSignalSpy ended(last, &QThread::finished);
  QVERIFY(last->isFinished() || ended.wait());
  // Once its finish is over, the release it queued runs on the next turn.
  QVERIFY(last->wait());
  QVERIFY(test_support::run_queued_turns(1));
}

// Shows the window and answers its start-up refresh with nothing new.
inline void settle_start(PJDashboardWindow& window, RefreshRecorder& refreshes) {
  window.show();
  QTRY_COMPARE(refreshes.count(), 1);
  refreshes.answer({});
  QTRY_VERIFY(!window.mail_refresh_running());
  wait_for_refresh_thread_end(window);
}

// The addresses of the sender cards shown, in alphabetical order.
inline QStringList sorted_addresses(const PJDashboardWindow& window) {
  QStringList addresses = card_addresses(window);
  addresses.sort();
  return addresses;
}

inline QString strip_text(const PJDashboardWindow& window) { return window.analysis_status_label()->text(); }

}  // namespace refresh_fixture

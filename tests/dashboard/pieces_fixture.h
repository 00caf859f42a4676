#pragma once
// What the pieces suites share: registry fixtures, scan items of the fixture account, and the
// rows and cards the page shows now (once the ones a re-render replaced are deleted).

#include "tracking/tracking_fixture.h"
#include "frame_fixture.h"

#include "dashboard/widgets/dashboard_constants.h"
#include "dashboard/widgets/attachment_row.h"
#include "foundation/widgets/dashboard_labels.h"
#include "dashboard/widgets/sender_cards_grid.h"
#include "mail/accounts/mail_accounts_registry.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>

namespace pieces_fixture {

using namespace frame_fixture;
using attachment_records::Attachment;
using attachment_records::PieceStatus;
using attachment_records::ScannedAttachment;
using attachment_records::Sender;

inline const QString ACCOUNT_ID = QStringLiteral("imap:avocat@example.test");

enum class Registry { NONE, NOT_READY, READY };

// No account; the fixture account waiting for its activation; the fixture account ready and active.
inline void write_registry(Registry kind, const QString& host = QStringLiteral("127.0.0.2"), int port = 993,
                           bool ssl = true) {
  boost::json::array accounts;
  if (kind != Registry::NONE) {
    accounts.push_back({{"provider", "imap"},
                        {"email", "avocat@example.test"},
                        {"imap_host", host.toStdString()},
                        {"imap_port", port},
                        {"imap_ssl", ssl},
                        {"scan_status", kind == Registry::READY ? "ready" : "pending_activation"}});
  }
  mail_accounts_registry::save_registry(boost::json::object{
      {"version", 1}, {"active_account_id", kind == Registry::READY ? ACCOUNT_ID.toStdString() : ""}, {"accounts", accounts}});
}

// Empty state files and settings store, the fixture account ready and active.
inline void reset_pieces_state() {
  tracking_fixture::reset_state();
  QSettings(SETTINGS_ORG, SETTINGS_APP).clear();
  write_registry(Registry::READY);
}

// A piece of the fixture account from the given sender.
inline ScannedAttachment piece(const QString& message_id, const QString& filename, const QString& ext,
                               const QString& from_email = QStringLiteral("durand@cabinet.test"),
                               PieceStatus status = PieceStatus::A_RANGER) {
  ScannedAttachment item = tracking_fixture::scan_item(message_id, filename, ext, from_email);
  item.mail.from_name = from_email.section(QLatin1Char('@'), 0, 0);
  item.status = status;
  return item;
}

inline QList<AttachmentRow*> shown_rows(const PJDashboardWindow& window) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return window.attachment_list_container()->findChildren<AttachmentRow*>();
}

inline QStringList shown_row_names(const PJDashboardWindow& window) {
  QStringList names;
  for (const AttachmentRow* row : shown_rows(window)) names.append(row->full_name());
  return names;
}

inline QStringList card_addresses(const PJDashboardWindow& window) {
  QStringList addresses;
  for (const Sender* sender : window.filtered_senders()) addresses.append(sender->email);
  return addresses;
}

inline QString counter(const PJDashboardWindow& window, const QString& key) {
  return window.counter_cards().at(key)->value();
}

// Sets the pieces filter as the user types it.
inline void type_filter(PJDashboardWindow& window, const QString& text) { window.search_input()->setText(text); }

}  // namespace pieces_fixture

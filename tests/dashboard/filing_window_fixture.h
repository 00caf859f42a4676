#pragma once
// What the window's filing suites share: the fixture account's pieces as a refresh leaves them
// (scanned from the private Dovecot, the sender's pending entries written), a window showing
// them with the sender's card active, a shown piece by name, and the wait for a modal window.

#include "pieces_fixture.h"

#include "dovecot_server.h"
#include "pdf_factory.h"
#include "test_support.h"

#include "mail/connectors/scan/mail_scan_readonly_adapter.h"
#include "tracking/account_scopes.h"
#include "tracking/state/pending_queue.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

namespace filing_window_fixture {

using namespace pieces_fixture;

// Empty state files and settings store, the fixture account ready on the Dovecot and active.
inline void reset_for_dovecot(int tls_port) {
  reset_pieces_state();
  write_registry(Registry::READY, test_support::DovecotServer::HOST, tls_port, true);
  account_scopes::set_active_account_scope_v0(QStringLiteral("imap|avocat@example.test"));
}

// The bytes of a one-page PDF showing the text; empty when it could not be made.
inline QByteArray text_pdf(const char* text) {
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("made.pdf"));
  return pdf_factory::write_text_pdf(path, {text}) ? test_support::read_file(path) : QByteArray();
}

inline std::vector<ScannedAttachment> scan_as_a_refresh(const mail_scan_readonly_adapter::ConnectorEnvironment& environment,
                                                        const QString& sender) {
  const std::optional<mail_accounts_registry::MailAccount> account = mail_accounts_registry::get_account_by_id(ACCOUNT_ID);
  if (!account) return {};
  const auto identity = mail_account_identity::resolve_scan_account_identity_from_account(*account);
  std::vector<ScannedAttachment> scan;
  for (const auto& item : mail_scan_readonly_adapter::scan_mailbox_attachments_readonly_for_account_v0(
                              *account, {.max_messages = 200, .environment = environment})
                              .items) {
    scan.push_back(attachment_records::readonly_item_to_scanned_attachment(item, {.scan_identity = identity}));
    if (item.from_email == sender) pending_queue::register_attachment_pending_v0(scan.back());
  }
  return scan;
}

inline std::unique_ptr<PJDashboardWindow> window_showing(DashboardWindowCollaborators made,
                                                         const std::vector<ScannedAttachment>& scan,
                                                         const QString& sender, const QString& cabinet_root) {
  auto window = std::make_unique<PJDashboardWindow>(DashboardWindowOptions{.collaborators = std::move(made)});
  window->resize(1300, 800);
  window->show();
  window->pieces_model().set_displaying_real_data(true);
  window->reload_senders_from_scan_results(scan);
  window->refresh_all();
  if (const Sender* shown = find_sender_by_email(window->senders(), sender)) window->on_sender_selected(*shown);
  window->save_cabinet_root_folder(cabinet_root);
  return window;
}

// The active sender's piece of that full name.
inline Attachment shown_piece(const PJDashboardWindow& window, const QString& full_name) {
  for (const Attachment& attachment : window.active_sender()->attachments) {
    if (attachment.full_name() == full_name) return attachment;
  }
  qFatal("no piece %s", qPrintable(full_name));
}

// Polls for a visible top-level widget of that type (and title, when given); runs `act` on it once.
template <typename Widget>
void when_shown(const std::function<void(Widget&)>& act, const QString& title = {}) {
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, act, title] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* widget = qobject_cast<Widget*>(top);
      if (widget == nullptr || !widget->isVisible() || (!title.isEmpty() && widget->windowTitle() != title)) continue;
      timer->stop();
      timer->deleteLater();
      act(*widget);
      return;
    }
  });
  timer->start(20);
}

}  // namespace filing_window_fixture

#pragma once
// The real refresh worker whose mailbox scan is a recording stand-in: each refresh the window
// starts is recorded, and its scan waits, on the worker thread, until the test answers it
// (pieces, or an error) or the window cancels it.

#include "dashboard/dashboard_window_collaborators.h"
#include "mail/accounts/mail_account_identity.h"
#include "tracking/tracked_record.h"

#include <QHash>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace frame_fixture {

using attachment_records::ScannedAttachment;
using zorva_pj_dashboard_prototype::RefreshWorkerFactory;

// The answer to one scan: its pieces, or a failure.
struct ScanAnswer {
  std::vector<ScannedAttachment> pieces = {};
  QString result_account_id = {};  // the scanned account's id when empty
  QString error = {};              // a reported failure (the runtime family) with this text
  bool unexpected = false;         // a failure outside the runtime family
};

struct RefreshRequest {
  QString account_id;
  int max_mails = 0;
  QString start_date;
};

// Request i's scan returns the i-th answer; a scan waits until it has its answer, the window
// cancels it, or 60 seconds have gone by.
class RefreshRecorder {
 public:
  RefreshWorkerFactory factory() {
    return [shared = shared_](const mail_accounts_registry::MailAccount& account, int max_mails, const QString& start_date) {
      const QString account_id = account.account_id;
      int index = 0;
      {
        const std::lock_guard lock(shared->mutex);
        index = static_cast<int>(shared->requests.size());
        shared->requests.push_back({account_id, max_mails, start_date});
      }
      mail_refresh_preparation::RefreshCollaborators scan_only;
      scan_only.scan = [shared, index](const mail_accounts_registry::MailAccount& entry, const mail_scan_readonly_adapter::ScanOptions& options) {
        return answer_scan(*shared, index, entry, options);
      };
      scan_only.source_check = [](const mail_accounts_registry::MailAccount&, const QStringList&,
                                  const mail_scan_readonly_adapter::SourceCheckOptions&) {
        return QHash<QString, mail_scan_readonly_adapter::ReadonlyMessageSourceCheckResult>();
      };
      scan_only.fetch = [](const ScannedAttachment&) -> QString { throw std::runtime_error("pas de réseau ici"); };
      return new mail_refresh_workers::MailRefreshScanWorker(account, max_mails, start_date, scan_only);
    };
  }

  int count() const {
    const std::lock_guard lock(shared_->mutex);
    return static_cast<int>(shared_->requests.size());
  }
  RefreshRequest request(int index) const {
    const std::lock_guard lock(shared_->mutex);
    return shared_->requests.at(static_cast<size_t>(index));
  }
  // Answers the next request not answered yet.
  void answer(ScanAnswer answer) {
    const std::lock_guard lock(shared_->mutex);
    shared_->answers.emplace(shared_->next_answer++, std::move(answer));
    shared_->changed.notify_all();
  }

 private:
  struct Shared {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<RefreshRequest> requests;
    std::map<int, ScanAnswer> answers;
    int next_answer = 0;
  };

  static mail_scan_readonly_adapter::ScanResult answer_scan(Shared& shared, int index, const mail_accounts_registry::MailAccount& entry,
                                                            const mail_scan_readonly_adapter::ScanOptions& options) {
    const std::atomic<bool>* cancelled = options.environment.engine.cancelled;
    std::unique_lock lock(shared.mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!shared.answers.contains(index)) {
      if ((cancelled != nullptr && cancelled->load()) || std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error("Analyse annulée.");
      }
      shared.changed.wait_for(lock, std::chrono::milliseconds(20));
    }
    const ScanAnswer answer = shared.answers.at(index);
    lock.unlock();
    if (answer.unexpected) throw std::logic_error("état impossible");
    if (!answer.error.isEmpty()) throw std::runtime_error(answer.error.toStdString());
    QList<mail_scan_readonly_adapter::ReadonlyScannedAttachment> items;
    for (const ScannedAttachment& item : answer.pieces) items.append(attachment_records::scanned_attachment_to_readonly_item(item));
    const QString account_id = entry.account_id;
    return {items, *mail_account_identity::build_scan_context_from_account(entry),
            answer.result_account_id.isEmpty() ? account_id : answer.result_account_id};
  }

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace frame_fixture

#pragma once
// What the ignore and marks suites share: a fetch that serves set bytes, records the pieces it
// was asked for in order and can be held until released; a window whose ignore jobs run the
// real worker behind that fetch; the rows and stored documents the suites look at.

#include "pieces_fixture.h"

#include "tracking/state/ignored_state.h"
#include "tracking/state/pending_queue.h"

#include <QCryptographicHash>
#include <QMutex>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWaitCondition>

#include <stdexcept>

namespace ignore_fixture {

using namespace pieces_fixture;

inline QString sha_of(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A piece whose content digest is already known: the digest of `bytes`.
inline ScannedAttachment piece_with_digest(const QString& message_id, const QString& filename, const QByteArray& bytes) {
  ScannedAttachment item = piece(message_id, filename, QStringLiteral("pdf"));
  item.content_sha256 = sha_of(bytes);
  return item;
}

inline Attachment display_of(const ScannedAttachment& item) { return attachment_records::scanned_attachment_to_attachment(item); }

class GatedFetch {
 public:
  void set_bytes(const QString& message_id, const QByteArray& bytes) {
    const QMutexLocker lock(&mutex_);
    bytes_[message_id] = bytes;
  }
  // While closed, every fetch waits after recording its piece.
  void close() {
    const QMutexLocker lock(&mutex_);
    closed_ = true;
  }
  void open() {
    const QMutexLocker lock(&mutex_);
    closed_ = false;
    opened_.wakeAll();
  }
  // Message ids in the order they were asked for.
  QStringList asked() const {
    const QMutexLocker lock(&mutex_);
    return asked_;
  }
  content_digests::AttachmentFetch fetch() {
    return [this](const ScannedAttachment& item) {
      QByteArray bytes;
      int call = 0;
      {
        QMutexLocker lock(&mutex_);
        asked_ << item.mail.message_id;
        call = static_cast<int>(asked_.size());
        while (closed_) opened_.wait(&mutex_);
        if (!bytes_.contains(item.mail.message_id)) throw std::runtime_error("Pièce jointe introuvable.");
        bytes = bytes_.value(item.mail.message_id);
      }
      const QString path = folder_.filePath(QStringLiteral("fetched-%1.bin").arg(call));
      QFile file(path);
      if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("écriture impossible");
      file.write(bytes);
      return path;
    };
  }

 private:
  mutable QMutex mutex_;
  QWaitCondition opened_;
  bool closed_ = false;
  QStringList asked_;
  QHash<QString, QByteArray> bytes_;
  QTemporaryDir folder_;
};

// The collaborators of the main-window suites, the ignore jobs on the real worker behind `fetch`;
// `workers` counts the jobs started.
inline DashboardWindowCollaborators ignore_collaborators(Recorder& recorder, GatedFetch& fetch, int& workers) {
  DashboardWindowCollaborators made = collaborators(recorder);
  made.ignore_worker_factory = [&fetch, &workers](const boost::json::object& job) {
    ++workers;
    return new mail_refresh_workers::IgnoreContentRuleWorkerV0(job, fetch.fetch());
  };
  return made;
}

// The window's view of a scan as a refresh leaves it: the pieces to file (or in error) in the
// pending queue.
inline void show_scan(PJDashboardWindow& window, const std::vector<ScannedAttachment>& scan) {
  window.pieces_model().set_displaying_real_data(true);
  window.reload_senders_from_scan_results(scan);
  for (const ScannedAttachment& item : window.scan_results()) pending_queue::register_attachment_pending_v0(item);
  window.refresh_all();
}

// Waits until no ignore job runs nor waits.
inline bool jobs_done(const PJDashboardWindow& window) {
  return QTest::qWaitFor([&] { return !window.ignore_v2_job_running() && window.ignore_v2_queued_count() == 0; }, 30000);
}

inline AttachmentRow* row_named(const PJDashboardWindow& window, const QString& full_name) {
  for (AttachmentRow* row : shown_rows(window)) {
    if (row->full_name() == full_name) return row;
  }
  return nullptr;
}

// The window's own row of that message: the piece itself, or the row standing for its copies.
inline Attachment* displayed(PJDashboardWindow& window, const QString& message_id) {
  for (Sender& sender : window.senders()) {
    for (Attachment& attachment : sender.attachments) {
      if (attachment.message_id == message_id) return &attachment;
      for (const Attachment& copy : attachment.exact_group_members) {
        if (copy.message_id == message_id) return &attachment;
      }
    }
  }
  return nullptr;
}

// Clicks the row's button with that text (its status pill, or "Ignorer"), as the user does;
// false when the row or an enabled button is missing.
inline bool click_row_button(const PJDashboardWindow& window, const QString& full_name, const QString& text) {
  AttachmentRow* row = row_named(window, full_name);
  if (row == nullptr) return false;
  for (QPushButton* button : row->findChildren<QPushButton*>()) {
    if (button->text() == text && button->isEnabled()) {
      button->click();
      return true;
    }
  }
  return false;
}

inline bool click_ignore(const PJDashboardWindow& window, const QString& full_name) {
  return click_row_button(window, full_name, QStringLiteral("Ignorer"));
}

// The status of each scan result by message id.
inline QHash<QString, PieceStatus> scan_statuses(const PJDashboardWindow& window) {
  QHash<QString, PieceStatus> statuses;
  for (const ScannedAttachment& item : window.scan_results()) statuses.insert(item.mail.message_id, item.status);
  return statuses;
}

// The status of each displayed piece and copy by message id.
inline QHash<QString, PieceStatus> shown_statuses(PJDashboardWindow& window) {
  QHash<QString, PieceStatus> statuses;
  window.pieces_model().for_each_displayed_piece([&](Attachment& piece) { statuses.insert(piece.message_id, piece.status); });
  return statuses;
}

// Message ids of the pending entries as stored.
inline QStringList pending_message_ids() {
  QStringList ids;
  for (const auto& item : tracking_fixture::stored_map(tracking_fixture::PENDING_FILE, "items")) {
    const boost::json::value& entry = item.value();
    const boost::json::value* source = entry.as_object().if_contains("source");
    const boost::json::value* id = source != nullptr && source->is_object() ? source->as_object().if_contains("message_id")
                                                                          : entry.as_object().if_contains("message_id");
    if (id != nullptr && id->is_string()) ids << QString::fromUtf8(id->as_string().c_str());
  }
  ids.sort();
  return ids;
}

inline QByteArray file_bytes(const QString& filename) {
  QFile file(zorva_storage_runtime::production_path_for(filename));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Another process adds an entry of its own to the stored document, after this one read it.
inline boost::json::object rewrite_by_another_process(const QString& filename) {
  boost::json::object document = tracking_fixture::stored_document(filename);
  if (!document.contains("version")) document["version"] = 1;
  boost::json::value& items = document["items"];
  if (!items.is_object()) items = boost::json::object{};
  items.as_object()["autre-processus"] = boost::json::object{{"status", "ignored"}, {"original_filename", "autre.pdf"}};
  tracking_fixture::write_document(filename, document);
  return tracking_fixture::stored_document(filename);
}

}  // namespace ignore_fixture

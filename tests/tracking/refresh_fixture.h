#pragma once
// What the refresh and ignore-job suites share: a fetch stand-in that writes the bytes given
// for each message into a new file and counts its calls, and the maps the window builds for
// an ignore job and its peers.

#include "tracking/attachment_records.h"
#include "tracking/content_digests.h"
#include "tracking/record_fields.h"

#include <QAtomicInt>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <boost/json.hpp>

#include <stdexcept>

namespace refresh_fixture {

class CountingFetch {
 public:
  // A message without bytes fails as a fetch does when its part cannot be found.
  void set_bytes(const QString& message_id, const QByteArray& bytes) { bytes_[message_id] = bytes; }
  int calls() const { return calls_.loadRelaxed(); }
  content_digests::AttachmentFetch fetch() {
    return [this](const attachment_records::ScannedAttachment& item) {
      const int call = calls_.fetchAndAddRelaxed(1) + 1;
      if (!bytes_.contains(item.mail.message_id)) throw std::runtime_error("Pièce jointe introuvable.");
      const QString path = folder_.filePath(QStringLiteral("fetched-%1.bin").arg(call));
      QFile file(path);
      if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("écriture impossible");
      file.write(bytes_.value(item.mail.message_id));
      return path;
    };
  }
  // Files left behind by the digest computation.
  int files_left() const { return static_cast<int>(QDir(folder_.path()).entryList(QDir::Files).size()); }

 private:
  QTemporaryDir folder_;
  QHash<QString, QByteArray> bytes_;
  QAtomicInt calls_;
};

// The window's map of a piece: its fields, `sender` its address, `status` its display text.
inline boost::json::object piece_map(const attachment_records::ScannedAttachment& item) {
  return {{"provider", item.mail.provider.toStdString()},
          {"mailbox", item.mail.mailbox.toStdString()},
          {"message_id", item.mail.message_id.toStdString()},
          {"attachment_id", item.mail.attachment_id.toStdString()},
          {"from_name", item.mail.from_name.toStdString()},
          {"from_email", item.mail.from_email.toStdString()},
          {"sender", item.mail.from_email.toStdString()},
          {"received_at", record_fields::iso_datetime_text(item.received_at()).toStdString()},
          {"subject", item.mail.subject.toStdString()},
          {"filename", item.mail.filename.toStdString()},
          {"file_ext", item.mail.file_ext.toStdString()},
          {"size_kb", item.mail.size_kb},
          {"status", piece_status::piece_status_text(item.status).toStdString()},
          {"mime_type", item.mail.mime_type.toStdString()},
          {"declared_size_bytes", item.mail.declared_size_bytes},
          {"disposition", item.mail.disposition.toStdString()},
          {"account_scope", item.account_scope.toStdString()},
          {"legacy_scope", item.legacy_scope.toStdString()},
          {"uidvalidity", item.mail.uidvalidity.toStdString()},
          {"folder", item.mail.folder.toStdString()},
          {"content_sha256", item.content_sha256.toStdString()}};
}

// The ignore job of `item` with the pieces the window holds as peers.
inline boost::json::object ignore_job(const attachment_records::ScannedAttachment& item,
                                      const std::vector<attachment_records::ScannedAttachment>& peers) {
  boost::json::object job = piece_map(item);
  job["status"] = "IGNOREE";
  job["sender_name"] = item.mail.from_name.toStdString();
  boost::json::array list;
  for (const auto& peer : peers) list.push_back(piece_map(peer));
  job["peers"] = std::move(list);
  return job;
}

}  // namespace refresh_fixture

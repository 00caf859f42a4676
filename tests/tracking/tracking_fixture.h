#pragma once
// What the tracking suites share: an empty state folder with forgotten caches before each
// test, the number of saves of a state file (each save over an existing file leaves one
// backup), the documents as stored, records of one account, and a worker thread to run on.

#include "tracking/account_scopes.h"
#include "tracking/attachment_records.h"
#include "tracking/state/filed_run_set.h"
#include "tracking/state/state_store.h"
#include "sample_records.h"
#include "foundation/zorva_json_text.h"
#include "foundation/zorva_storage_runtime.h"

#include <QDir>
#include <QFile>
#include <QDateTime>
#include <QFileInfo>

#include <boost/json.hpp>

#include <thread>

namespace tracking_fixture {

inline const QString FILED_FILE = QStringLiteral("ranged_attachments_state.json");
inline const QString IGNORED_FILE = QStringLiteral("ignored_attachments_state.json");
inline const QString PENDING_FILE = QStringLiteral("pending_attachments_state.json");
inline const QString ACCOUNT_SCOPE = QStringLiteral("imap|avocat@example.test");

inline QString state_dir() { return QFileInfo(zorva_storage_runtime::production_path_for(FILED_FILE)).path(); }

// Empty state folder, caches forgotten, run set emptied, the account of ACCOUNT_SCOPE active.
inline void reset_state() {
  QDir(state_dir()).removeRecursively();
  state_store::with_state([](state_store::StateAccess& access) {
    for (const auto file : {state_store::StateFile::FILED, state_store::StateFile::IGNORED,
                            state_store::StateFile::PENDING, state_store::StateFile::TRACKING}) {
      access.reset(file);
    }
  });
  account_scopes::set_active_account_scope_v0(ACCOUNT_SCOPE);
  filed_run_set::session_filed_clear();
}

inline int save_count(const QString& filename) {
  return static_cast<int>(
      QDir(state_dir() + QStringLiteral("/backups")).entryList({filename + QStringLiteral(".*.bak")}, QDir::Files).size());
}

inline boost::json::object stored_document(const QString& filename) {
  QFile file(zorva_storage_runtime::production_path_for(filename));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return zorva_json_text::parse_strict(file.readAll()).as_object();
}

inline void write_document(const QString& filename, const boost::json::object& document) {
  const QString path = zorva_storage_runtime::production_path_for(filename);
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  file.open(QIODevice::WriteOnly | QIODevice::Truncate);
  file.write(zorva_json_text::dumps(document));
}

inline boost::json::object stored_map(const QString& filename, std::string_view name) {
  const boost::json::object document = stored_document(filename);
  const boost::json::value* map = document.if_contains(name);
  return map != nullptr && map->is_object() ? map->get_object() : boost::json::object{};
}

// A scanned attachment of the account of ACCOUNT_SCOPE.
inline attachment_records::ScannedAttachment scan_item(const QString& message_id, const QString& filename,
                                                       const QString& file_ext,
                                                       const QString& from_email = QStringLiteral("logo@cabinet.test")) {
  return sample_records::scanned_in(
      QStringLiteral("imap:avocat@example.test"),
      {.message_id = message_id,
       .attachment_id = message_id + QStringLiteral("|2"),
       .from_name = QStringLiteral("Cabinet Logo"),
       .from_email = from_email,
       .received_at = QDateTime(QDate(2026, 12, 1), QTime(9, 30), Qt::LocalTime).addSecs(message_id.toInt() * 60),
       .subject = QStringLiteral("Courrier ") + message_id,
       .filename = filename,
       .file_ext = file_ext,
       .size_kb = 12});
}

template <typename Fn>
void on_worker(Fn&& fn) {
  std::thread worker(std::forward<Fn>(fn));
  worker.join();
}

// The clock the pending queue's tests stamp entries with: a fixed local time, so that the
// carry-over note's date does not follow the calendar.
inline QDateTime fixed_local_time() { return QDateTime(QDate(2025, 3, 14), QTime(9, 30)); }
inline const QString FIXED_NOTE = QStringLiteral("Détectée précédemment · depuis le 14/03/2025");

}  // namespace tracking_fixture

/*
 * The state modules first write a handful of entries to disk; the JSON is then read back, padded
 * with altered copies of a map's first entry and written straight to the file. That second pass
 * goes round state_store, so its caches are reset before and after. seed_state_files begins by
 * deleting the folder that holds the state files, so the caller must already have redirected
 * storage to a disposable one.
 */
#pragma once
// State files of a given size for the benchmarks: a few real entries written through the state
// modules from scan pieces, then copies of them (identity fields changed) up to the sizes asked.

#include "foundation/zorva_json_text.h"
#include "foundation/zorva_storage_runtime.h"
#include "tracking/account_scopes.h"
#include "tracking/attachment_records.h"
#include "tracking/state/ignored_state.h"
#include "tracking/state/pending_queue.h"
#include "tracking/state/filed_run_set.h"
#include "tracking/state/ranged_state.h"
#include "tracking/state/state_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <boost/json.hpp>

#include <map>
#include <vector>

namespace bench_state_seed {

namespace json = boost::json;
using state_store::StateFile;

inline const std::map<StateFile, QString>& files() {
  static const std::map<StateFile, QString> names{{StateFile::FILED, "ranged_attachments_state.json"},
                                                  {StateFile::IGNORED, "ignored_attachments_state.json"},
                                                  {StateFile::PENDING, "pending_attachments_state.json"}};
  return names;
}

inline QString production_path(StateFile file) { return zorva_storage_runtime::production_path_for(files().at(file)); }

inline json::object stored(StateFile file) {
  QFile in(production_path(file));
  in.open(QIODevice::ReadOnly);
  return zorva_json_text::parse_strict(in.readAll()).as_object();
}

inline void store(StateFile file, const json::object& document) {
  QFile out(production_path(file));
  out.open(QIODevice::WriteOnly | QIODevice::Truncate);
  out.write(zorva_json_text::dumps(document));
}

// `count` copies of the map's first entry under new keys, with their identity fields changed.
inline void fill_map(json::object& document, std::string_view map_name, int count, const std::string& prefix) {
  json::object& map = document[map_name].as_object();
  // A copy, not a reference, because inserting into the map can move its entries. The map must
  // hold at least one entry, since begin() is read unchecked.
  const json::object model = map.begin()->value().as_object();
  for (int index = 0; index < count; ++index) {
    const std::string n = prefix + std::to_string(index);
    json::object entry = model;
    // Only fields the model has are changed, which lets one loop serve items and rules alike: copy
    // 3 of the filed items gets filed-3-fingerprint.
    for (const char* field : {"fingerprint", "match_key", "filename", "original_filename", "full_name", "rule_id"}) {
      if (entry.contains(field)) entry[field] = n + "-" + field;
    }
    if (entry.contains("sender")) entry["sender"] = n + "@autre-exemple.fr";
    if (auto* source = entry.if_contains("source"); source && source->is_object()) {
      // Four copies share a mail, as parts 2 to 5: index 5 becomes message 50001, attachment
      // 50001|3. These ids stay clear of the recorded scan's 1001 to 1200.
      source->as_object()["message_id"] = std::to_string(50000 + index / 4);
      source->as_object()["attachment_id"] = std::to_string(50000 + index / 4) + "|" + std::to_string(2 + index % 4);
    }
    // A second call with the same prefix would overwrite these keys instead of adding entries.
    map[n] = std::move(entry);
  }
}

// Piece `index` of the mailbox's IMAP account, from client `sender`, one mail every ten minutes.
inline attachment_records::ScannedAttachment piece(int index, int sender, const QString& mailbox) {
  attachment_records::ScannedAttachment item;
  item.mail.provider = QStringLiteral("imap");
  item.mail.mailbox = mailbox;
  // Each piece is a mail of its own with one attachment: index 6 gives 1006|2, received at 09:00.
  item.mail.message_id = QString::number(1000 + index);
  item.mail.attachment_id = item.mail.message_id + QStringLiteral("|2");
  item.mail.from_name = QStringLiteral("Client %1").arg(sender);
  item.mail.from_email = QStringLiteral("client%1@exemple.fr").arg(sender);
  item.mail.received_at = QDateTime(QDate(2026, 11, 1), QTime(8, 0)).addSecs(index * 600);
  item.mail.subject = QStringLiteral("Dossier ") + item.mail.message_id;
  item.mail.filename = QStringLiteral("piece-%1").arg(index);
  item.mail.file_ext = QStringLiteral("pdf");
  item.mail.size_kb = 40;
  item.account_scope = QStringLiteral("imap:") + mailbox;
  item.legacy_scope = QStringLiteral("imap|") + mailbox;
  return item;
}

// Totals to reach, real entries included, not numbers of copies.
struct Sizes {
  int filed = 0;
  int ignored = 0;  // each with its content rule
  int pending = 0;
};

// Empty state folder and caches, the scope active; every twelfth piece filed, the next one
// ignored by content (`content_sha`), the next one pending; then the copies; caches forgotten.
inline void seed_state_files(const std::vector<attachment_records::ScannedAttachment>& items, const QString& scope,
                             const QString& content_sha, const Sizes& sizes) {
  QDir(QFileInfo(production_path(StateFile::FILED)).path()).removeRecursively();
  const auto forget = [] {
    state_store::with_state([](state_store::StateAccess& access) {
      for (const auto& [file, name] : files()) access.reset(file);
    });
  };
  // Entries cached for an earlier size would otherwise outlive the deleted files.
  forget();
  account_scopes::set_active_account_scope_v0(scope);
  // The sum on the left avoids size() - 2, which would wrap round on a very short list. With 600
  // items the index runs from 0 to 588, so 50 rounds. Fewer than three items register nothing and
  // leave fill_map without a model.
  for (std::size_t index = 0; index + 2 < items.size(); index += 12) {
    ranged_state::register_attachment_ranged_v0(attachment_records::fields_of(items[index]),
                                                {.final_pdf_name = items[index].mail.filename + ".pdf",
                                                 .sender = items[index].mail.from_email});
    attachment_records::ScannedAttachment ignored = items[index + 1];
    ignored.content_sha256 = content_sha;
    ignored_state::register_attachment_ignored_v0(ignored, {.sender = ignored.mail.from_email});
    pending_queue::register_attachment_pending_v0(items[index + 2]);
  }
  filed_run_set::session_filed_clear();

  // Read from disk, so the registrations above must have reached the file. With 50 filed entries
  // and 2,000 asked, 1,950 copies are added; a target already reached adds none.
  json::object ranged = stored(StateFile::FILED);
  fill_map(ranged, "items", sizes.filed - static_cast<int>(ranged["items"].as_object().size()), "filed-");
  store(StateFile::FILED, ranged);
  json::object ignored = stored(StateFile::IGNORED);
  const int ignored_now = static_cast<int>(ignored["items"].as_object().size());
  fill_map(ignored, "items", sizes.ignored - ignored_now, "ignored-");
  // Rules get as many copies as items do, 4,950 when 50 of 5,000 are registered, on top of those
  // already there.
  fill_map(ignored, "content_rules", sizes.ignored - ignored_now, "rule-");
  store(StateFile::IGNORED, ignored);
  json::object pending = stored(StateFile::PENDING);
  fill_map(pending, "items", sizes.pending - static_cast<int>(pending["items"].as_object().size()), "pending-");
  store(StateFile::PENDING, pending);
  // The caches still date from the registrations; without this reset the next load could miss the
  // padded files.
  forget();
}

}  // namespace bench_state_seed

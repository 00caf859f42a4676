#pragma once
// Grouping, for display only, of attachments that are strictly the same document: same
// account scope, same sender, same original file name and same content digest. The key is
// the one of the ignore rules by content, so that a group and a rule name one document.
//
// The operations read the attachments through accessor functions. The collapse also needs
// the record to carry `attachment_id`, `content_sha256`, `exact_group_count` and
// `exact_group_members` (a list of records of the same type).

#include <QHash>
#include <QString>

#include <functional>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace exact_document_grouping_v0 {

QString normalize_sender_token_v0(const QString& value);

QString exact_document_group_key_v0(const QString& account_scope, const QString& sender,
                                    const QString& original_filename, const QString& content_sha256);

// Scope, normalised sender and file name non-empty, and a digest of at least 32 characters.
bool exact_document_identity_ready_v0(const QString& account_scope, const QString& sender,
                                      const QString& original_filename, const QString& content_sha256);

// "reçu {n} fois" for a count of 2 or more; empty otherwise.
QString format_recu_x_fois_v0(std::optional<int> count);

struct BucketKey {
  QString account_scope;  // trimmed
  QString sender;         // normalised
  QString original_filename;
  bool operator==(const BucketKey&) const = default;
};

template <typename T>
struct CandidateBucket {
  BucketKey key;
  std::vector<T*> items;  // in input order
};

template <typename T>
using TextOf = std::function<QString(const T&)>;

// Buckets of the items sharing (trimmed scope, normalised sender, file name), in order of
// their first item; items with an empty part are in no bucket.
template <typename T>
std::vector<CandidateBucket<T>> candidate_filename_buckets_v0(std::vector<T>& items, const TextOf<T>& scope_of,
                                                              const TextOf<T>& sender_of,
                                                              const TextOf<T>& filename_of) {
  std::vector<CandidateBucket<T>> buckets;
  QHash<QString, std::size_t> bucket_of_key;
  for (T& item : items) {
    BucketKey key{scope_of(item).trimmed(), normalize_sender_token_v0(sender_of(item)), filename_of(item)};
    if (key.account_scope.isEmpty() || key.sender.isEmpty() || key.original_filename.isEmpty()) continue;
    // The three texts never hold a NUL character, which makes the joined text unambiguous.
    const QString lookup = key.account_scope + QChar(0) + key.sender + QChar(0) + key.original_filename;
    const auto found = bucket_of_key.constFind(lookup);
    if (found == bucket_of_key.constEnd()) {
      bucket_of_key.insert(lookup, buckets.size());
      buckets.push_back({std::move(key), {&item}});
    } else {
      buckets[found.value()].items.push_back(&item);
    }
  }
  return buckets;
}

template <typename T>
struct CollapseAccessors {
  TextOf<T> scope_of;
  TextOf<T> sender_of;
  TextOf<T> filename_of;
  TextOf<T> digest_of;
  std::function<double(const T&)> received_seconds_of;  // 0 when the time is missing
};

// One row per exact document, at the place of its first member: the member received last
// (ties: the greater attachment id, then the earliest) with the group's digest, members and
// count. Attachments without a usable identity stay alone with a count of 1. The records of
// `attachments` are updated in place; the returned list holds the rows.
template <typename T>
std::vector<T> collapse_exact_document_attachments_v0(std::vector<T>& attachments, const CollapseAccessors<T>& read) {
  struct Group {
    QString digest;
    std::vector<std::size_t> members;
  };
  constexpr std::size_t alone = static_cast<std::size_t>(-1);
  std::vector<Group> groups;
  QHash<QString, std::size_t> group_of_key;
  std::vector<std::size_t> group_of_item(attachments.size(), alone);
  std::vector<QString> digest_of_item(attachments.size());

  for (std::size_t index = 0; index < attachments.size(); ++index) {
    const T& item = attachments[index];
    const QString scope = read.scope_of(item).trimmed();
    const QString sender = read.sender_of(item);
    const QString filename = read.filename_of(item);
    const QString digest = read.digest_of(item).trimmed().toLower();
    digest_of_item[index] = digest;
    if (!exact_document_identity_ready_v0(scope, sender, filename, digest)) continue;
    const QString key = exact_document_group_key_v0(scope, sender, filename, digest);
    auto found = group_of_key.constFind(key);
    if (found == group_of_key.constEnd()) {
      found = group_of_key.insert(key, groups.size());
      groups.push_back({digest, {}});
    }
    groups[found.value()].members.push_back(index);
    group_of_item[index] = found.value();
  }

  std::vector<T> rows;
  std::vector<bool> group_emitted(groups.size(), false);
  for (std::size_t index = 0; index < attachments.size(); ++index) {
    T& item = attachments[index];
    const std::size_t group_index = group_of_item[index];
    if (group_index == alone) {
      item.exact_group_count = 1;
      item.content_sha256 = digest_of_item[index];
      item.exact_group_members = {};
      T member = item;
      item.exact_group_members.push_back(std::move(member));
      rows.push_back(item);
      continue;
    }
    if (group_emitted[group_index]) continue;
    group_emitted[group_index] = true;
    const Group& group = groups[group_index];
    std::size_t best = group.members.front();
    for (const std::size_t candidate : group.members) {
      const auto candidate_rank =
          std::make_pair(read.received_seconds_of(attachments[candidate]), QString(attachments[candidate].attachment_id));
      const auto best_rank =
          std::make_pair(read.received_seconds_of(attachments[best]), QString(attachments[best].attachment_id));
      if (best_rank < candidate_rank) best = candidate;
    }
    std::vector<T> members;
    members.reserve(group.members.size());
    for (const std::size_t member : group.members) members.push_back(attachments[member]);
    T& representative = attachments[best];
    representative.content_sha256 = group.digest;
    representative.exact_group_count = static_cast<int>(members.size());
    representative.exact_group_members = std::move(members);
    rows.push_back(representative);
  }
  return rows;
}

}  // namespace exact_document_grouping_v0

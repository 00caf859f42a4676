#pragma once
// The keys of one attachment, computed once from its fields where the scan (or the pending
// queue) hands it to tracking: the fingerprint, the match key with its own sender and name,
// and, when the attachment names its account, its scope token and identity aliases.

#include <QString>
#include <QStringList>

namespace attachment_keys {

struct AttachmentKeys {
  QString fingerprint{};
  QString match_key{};
  QString sender{};  // the normalised sender of the match key
  // Empty when the attachment does not name its account: its token then follows the active
  // scope, and neither it nor the aliases are kept.
  QString scope{};
  QStringList aliases{};
};

}  // namespace attachment_keys

#pragma once
// The keys of one attachment, computed once from its fields where the scan (or the pending
// queue) hands it to tracking: the fingerprint, the match key with its own sender and parts,
// the ids and scope its digest is learnt under, and, when the attachment names its account, its
// scope token and identity aliases. A record without keys gives the same view computed from its
// fields at each lookup (attachment_identity::attachment_keys_of).

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace attachment_keys {

// The account written into state entries: its older scope form, provider and mailbox.
struct AccountMetadata {
  QString account_scope;  // older form
  QString provider;
  QString mailbox;
};

struct AttachmentKeys {
  QString fingerprint{};
  QString match_key{};
  QString sender{};  // the normalised sender of the match key
  // The other parts of the match key: the original file name as matching reads it and its
  // normalised form, the mail date as the fingerprint writes it, the size text.
  QString original_filename{};
  QString name{};
  QString date{};
  QString size{};
  // The ids that make the identity stable, trimmed, and the older scope form a digest learnt by
  // ids belongs to: none when the record names no account (the active scope's then), empty
  // when the account it names is not reliable.
  QString message_id{};
  QString attachment_id{};
  std::optional<QString> digest_scope{};
  // The account a pending entry of the record is stamped with; none when the record names no
  // account, the active scope's being stamped then. Kept where the scan hands the record over.
  std::optional<AccountMetadata> stamped_account{};
  // Empty when the attachment does not name its account: its token then follows the active
  // scope, and neither it nor the aliases are kept; the alias's part after the token is.
  QString scope{};
  QStringList aliases{};
  QString identity_suffix{};
  // The keys of the record with its file names as earlier versions read them, when that
  // reading differs (attachment_identity::record_as_read_before_windows_1252).
  std::shared_ptr<const AttachmentKeys> earlier{};
};

}  // namespace attachment_keys

// Display grouping of attachments that are strictly the same document.
#include "filing/helpers/exact_document_grouping_v0.h"

#include "tracking/keys/tracking_match_keys.h"

namespace exact_document_grouping_v0 {

// Decides whether an attachment can be identified as an exact document and builds its group key
// and repeat label. Sender normalisation and the key come from tracking_match_keys, so grouping
// follows any change made there. The key function does no checking, so
// exact_document_identity_ready_v0 has to be asked first.
QString normalize_sender_token_v0(const QString& value) {
  return tracking_match_keys::normalize_sender_for_match_v0(value);
}

QString exact_document_group_key_v0(const QString& account_scope, const QString& sender,
                                    const QString& original_filename, const QString& content_sha256) {
  return tracking_match_keys::exact_document_key(account_scope, sender, original_filename, content_sha256);
}

bool exact_document_identity_ready_v0(const QString& account_scope, const QString& sender,
                                      const QString& original_filename, const QString& content_sha256) {
  // Only the length is judged, not the characters; a missing digest has length 0 and fails.
  const QString digest = content_sha256.trimmed().toLower();
  return !account_scope.trimmed().isEmpty() && !normalize_sender_token_v0(sender).isEmpty() &&
         !original_filename.isEmpty() && digest.size() >= 32;
}

QString format_recu_x_fois_v0(std::optional<int> count) {
  if (!count || *count < 2) return {};
  return QStringLiteral("reçu %1 fois").arg(*count);
}

}  // namespace exact_document_grouping_v0

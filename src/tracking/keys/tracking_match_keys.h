#pragma once
// The sender normalisation and the exact-document key that the tracking state and the
// filing grouping share, so that a group of identical documents and an ignore rule by
// content always name the same document with the same key.

#include <QString>

namespace tracking_match_keys {

// The address part of a sender text, lower-cased: parsed as a mail address header value,
// else the address after "mailto:", else the first address-like run, else the whole text
// lower-cased. Empty for an empty text.
QString normalize_sender_for_match_v0(const QString& value);

// SHA-256 (64 lower-case hex digits) of "scope|sender|file name|digest" in UTF-8: the scope
// trimmed, the sender normalised, the file name exactly as given, the digest trimmed and
// lower-cased.
QString exact_document_key(const QString& account_scope, const QString& sender, const QString& original_filename,
                              const QString& content_sha256);

}  // namespace tracking_match_keys

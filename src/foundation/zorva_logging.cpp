// The event log: redaction of fields, the line format and the one stream handler.
#include "foundation/zorva_logging.h"

#include "foundation/zorva_json_text.h"
#include "foundation/zorva_logging_stream.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QLatin1String>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#endif

namespace zorva_logging {
namespace {

using Words = std::initializer_list<QLatin1String>;

// The lists below are compared with text that has been trimmed and put in lower case, so an entry
// with a capital letter would match nothing.
const Words KNOWN_PROVIDERS = {QLatin1String("gmail"), QLatin1String("microsoft"), QLatin1String("imap"),
                               QLatin1String("proton")};

// Being listed here is half of the drop rule: is_dropped_secret() also asks for one of its second
// conditions. looks_sensitive() reads the same list again for keys that got past it.
const Words ALWAYS_DROPPED_KEYS = {
    QLatin1String("access_token"), QLatin1String("body"),          QLatin1String("credentials"),
    QLatin1String("password"),     QLatin1String("payload"),       QLatin1String("proton_bridge_pass"),
    QLatin1String("query"),        QLatin1String("refresh_token"), QLatin1String("search_query"),
    QLatin1String("secret"),       QLatin1String("subject"),       QLatin1String("token")};

// Exact keys whose values are logged as a short hash. A key ending in "_hash" takes the same route
// without being listed, so a new identifier key without that ending has to be added here.
const Words HASHED_KEYS = {
    QLatin1String("account_hash"),    QLatin1String("account_id"),      QLatin1String("account_scope"),
    QLatin1String("active_account"),  QLatin1String("attachment_id"),   QLatin1String("bridge_username"),
    QLatin1String("email"),           QLatin1String("email_hash"),      QLatin1String("from_account"),
    QLatin1String("from_hash"),       QLatin1String("identity"),        QLatin1String("login"),
    QLatin1String("machine_id"),      QLatin1String("machine_id_hash"), QLatin1String("mailbox"),
    QLatin1String("message_id"),      QLatin1String("message_id_hash"), QLatin1String("next_account"),
    QLatin1String("previous_account"), QLatin1String("to_account"),     QLatin1String("to_hash"),
    QLatin1String("uid"),             QLatin1String("uid_hash"),        QLatin1String("username")};

// This is an exemption from looks_sensitive(), not a complete list of what may be logged: a key in
// neither group still reaches the log with its text cut to 120 characters.
const Words ALLOWED_KEYS = {
    QLatin1String("action"),      QLatin1String("automatic"),     QLatin1String("category"),
    QLatin1String("count"),       QLatin1String("destination"),   QLatin1String("detail"),
    QLatin1String("duration_ms"), QLatin1String("endpoint"),      QLatin1String("error"),
    QLatin1String("error_code"),  QLatin1String("error_detail"),  QLatin1String("ext"),
    QLatin1String("file_ext"),    QLatin1String("from_hash"),     QLatin1String("from_provider"),
    QLatin1String("generation"),  QLatin1String("limit"),         QLatin1String("mode"),
    QLatin1String("name"),        QLatin1String("operation"),     QLatin1String("phase"),
    QLatin1String("provider"),    QLatin1String("reason"),        QLatin1String("records"),
    QLatin1String("requests"),    QLatin1String("resource"),      QLatin1String("result"),
    QLatin1String("seconds"),     QLatin1String("source"),        QLatin1String("state"),
    QLatin1String("status"),      QLatin1String("task"),          QLatin1String("thread"),
    QLatin1String("to_hash"),     QLatin1String("to_provider")};

// Read near the end of sanitize_field(), so a key listed here may already have been turned into a
// hash, an extension or a path marker. "proton_bridge_user" has no rule of its own and depends on
// this list.
const Words SENSITIVE_KEYS = {
    QLatin1String("access_token"),     QLatin1String("account_id"),         QLatin1String("account_scope"),
    QLatin1String("active_account"),   QLatin1String("address"),            QLatin1String("body"),
    QLatin1String("bridge_username"),  QLatin1String("client"),             QLatin1String("client_name"),
    QLatin1String("credentials"),      QLatin1String("display_name"),       QLatin1String("email"),
    QLatin1String("file_path"),        QLatin1String("filename"),           QLatin1String("from_account"),
    QLatin1String("identity"),         QLatin1String("login"),              QLatin1String("machine_id"),
    QLatin1String("mailbox"),          QLatin1String("message_id"),         QLatin1String("next_account"),
    QLatin1String("password"),         QLatin1String("path"),               QLatin1String("payload"),
    QLatin1String("previous_account"), QLatin1String("proton_bridge_pass"), QLatin1String("proton_bridge_user"),
    QLatin1String("query"),            QLatin1String("refresh_token"),      QLatin1String("search_query"),
    QLatin1String("secret"),           QLatin1String("subject"),            QLatin1String("to_account"),
    QLatin1String("token"),            QLatin1String("uid"),                QLatin1String("username")};

// Matched anywhere inside a key, which covers compound names: "token_count" is in no exact list,
// yet it is stopped here because it contains "token".
const Words SENSITIVE_KEY_PARTS = {
    QLatin1String("password"),   QLatin1String("secret"),       QLatin1String("token"),
    QLatin1String("credential"), QLatin1String("email"),        QLatin1String("username"),
    QLatin1String("machine_id"), QLatin1String("message_id"),   QLatin1String("file_path"),
    QLatin1String("payload"),    QLatin1String("subject"),      QLatin1String("body"),
    QLatin1String("search_query"), QLatin1String("account_id"), QLatin1String("account_scope"),
    QLatin1String("bridge_username")};

// Parts of a key that mark mail content or a secret (the first test of the drop rule).
const Words CONTENT_KEY_PARTS = {QLatin1String("password"), QLatin1String("secret"),  QLatin1String("credential"),
                                 QLatin1String("payload"),  QLatin1String("subject"), QLatin1String("body"),
                                 QLatin1String("search_query")};

const Words ERROR_FIELD_KEYS = {QLatin1String("error"), QLatin1String("error_code"), QLatin1String("error_detail")};

const Words DROPPED_CONTENT_KEYS = {QLatin1String("subject"),      QLatin1String("body"),
                                    QLatin1String("payload"),      QLatin1String("credentials"),
                                    QLatin1String("query"),        QLatin1String("search_query"),
                                    QLatin1String("access_token"), QLatin1String("refresh_token")};

// Of these values nothing but a file extension is logged, and nothing at all when there is no
// extension.
const Words FILE_NAME_KEYS = {QLatin1String("filename"), QLatin1String("file_name"), QLatin1String("display_name"),
                              QLatin1String("client"), QLatin1String("client_name")};

const Words PROVIDER_KEYS = {QLatin1String("provider"), QLatin1String("from_provider"), QLatin1String("to_provider")};

// These keys get the type and message treatment when the value is a LogError. A plain text under
// the same key goes through the general rules instead.
const Words ERROR_OBJECT_KEYS = {QLatin1String("error"), QLatin1String("exc"), QLatin1String("exception")};

// Hashed whatever the value looks like. HASHED_KEYS is tested earlier and takes the other names in
// this list, so "address" is the one that arrives at this test.
const Words ADDRESS_KEYS = {QLatin1String("email"),   QLatin1String("address"), QLatin1String("username"),
                            QLatin1String("mailbox"), QLatin1String("login"),   QLatin1String("bridge_username"),
                            QLatin1String("identity")};

const Words SELF_HASH_KEYS = {QLatin1String("from_hash"), QLatin1String("to_hash"), QLatin1String("account_hash")};

bool is_one_of(const QString& text, Words words) {
  return std::any_of(words.begin(), words.end(), [&](QLatin1String word) { return text == word; });
}

// Plain substring test with no word boundaries, so "body" is also found inside a longer word.
bool contains_any(const QString& text, Words parts) {
  return std::any_of(parts.begin(), parts.end(), [&](QLatin1String part) { return text.contains(part); });
}

// Patterns are compiled once; a compiled QRegularExpression is shared read-only by all threads.
QRegularExpression compiled(const QString& pattern) {
  // Unicode properties make \s and \b follow Unicode, so a no-break space also counts as white
  // space in the patterns below.
  QRegularExpression expression(pattern, QRegularExpression::CaseInsensitiveOption |
                                             QRegularExpression::UseUnicodePropertiesOption);
  // Compiles the pattern now instead of at a first match, while the static initialisation of the
  // caller still makes other threads wait.
  expression.optimize();
  return expression;
}

// Finds an address anywhere in a text. At least one dot followed by a letter is required after the
// "@", so "bob@localhost" is not a match.
const QRegularExpression& mail_address_pattern() {
  static const QRegularExpression pattern = compiled(QStringLiteral(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{1,})"));
  return pattern;
}

// Built from the pattern above so that the two cannot drift apart; anchoring makes the whole text
// have to be one address.
const QRegularExpression& whole_mail_address_pattern() {
  static const QRegularExpression pattern =
      compiled(QRegularExpression::anchoredPattern(mail_address_pattern().pattern()));
  return pattern;
}

// Group 1 is the provider name, which scrub_identities() keeps. The id runs up to white space, a
// comma, a semicolon or a bar, so in "imap:abc, retry" the match is "imap:abc".
const QRegularExpression& account_id_pattern() {
  static const QRegularExpression pattern = compiled(QStringLiteral(R"(\b(gmail|microsoft|imap|proton):[^\s,;|]+)"));
  return pattern;
}

// Starts at any slash that is followed by a non-space character and runs to the next white space.
// In a web address the match begins at the two slashes, which leaves the scheme and its colon in
// the text.
const QRegularExpression& path_in_text_pattern() {
  static const QRegularExpression pattern = compiled(QStringLiteral(R"(/\S+)"));
  return pattern;
}

// A secret word, then ":", "=" or a space alone ("Bearer abc123"), then the value.
const QRegularExpression& secret_in_text_pattern() {
  // Group 1 is the secret word, put back by the replacement in scrub_error_message(); the value is
  // the single run of non-space characters after it.
  static const QRegularExpression pattern =
      compiled(QStringLiteral(R"((password|token|secret|bearer)(?:\s*[:=]\s*|\s+)\S+)"));
  return pattern;
}

// An Authorization header's whole value, whatever its scheme.
const QRegularExpression& authorization_header_pattern() {
  // Takes the rest of the line because the value can be several words, and stops at a line break
  // so that the lines after it stay readable.
  static const QRegularExpression pattern = compiled(QStringLiteral(R"(\bauthorization\s*:[^\r\n]*)"));
  return pattern;
}

// Account ids become "<provider>:<redacted>", then mail addresses "<email>".
QString scrub_identities(const QString& text) {
  // The result is built by hand because the provider must be lowered, which a replacement pattern
  // cannot do: "GMAIL:abc, retry" keeps ", retry" and starts with "gmail:". A second pass over
  // scrubbed text changes nothing, so write_event() can safely run this over fields that were
  // scrubbed before.
  QString scrubbed;
  qsizetype copied = 0;
  QRegularExpressionMatchIterator matches = account_id_pattern().globalMatch(text);
  while (matches.hasNext()) {
    const QRegularExpressionMatch match = matches.next();
    // Copies the text between the previous match and this one; copied marks how much of the input
    // has been dealt with.
    scrubbed += QStringView(text).mid(copied, match.capturedStart() - copied);
    scrubbed += match.captured(1).toLower() + QStringLiteral(":<redacted>");
    copied = match.capturedEnd();
  }
  // The tail after the last match, or the whole text when there was no match.
  scrubbed += QStringView(text).mid(copied);
  return scrubbed.replace(mail_address_pattern(), QStringLiteral("<email>"));
}

bool holds_identity(const QString& text) {
  return mail_address_pattern().match(text).hasMatch() || account_id_pattern().match(text).hasMatch();
}

// Offset just past the code point starting at index (a surrogate pair is one character).
qsizetype next_character(const QString& text, qsizetype index) {
  // The bounds check comes before the look at the next unit, so a high surrogate at the end of the
  // text is not read past. A lone surrogate counts as one character.
  const bool pair = text[index].isHighSurrogate() && index + 1 < text.size() && text[index + 1].isLowSurrogate();
  return index + (pair ? 2 : 1);
}

// Counts code points, not UTF-16 units: a letter followed by an emoji outside the basic plane has
// size 3 and count 2.
qsizetype character_count(const QString& text) {
  qsizetype count = 0;
  for (qsizetype i = 0; i < text.size(); i = next_character(text, i)) ++count;
  return count;
}

// Moves by whole characters, so the cut never falls inside a surrogate pair. A count of zero or
// less gives an empty text, and a count beyond the end gives all of it.
QString first_characters(const QString& text, qsizetype count) {
  qsizetype end = 0;
  for (qsizetype kept = 0; kept < count && end < text.size(); ++kept) end = next_character(text, end);
  return text.left(end);
}

// A text longer than limit characters keeps its first limit - 3 followed by "...".
QString cut_text(const QString& text, qsizetype limit) {
  // A text exactly at the limit is left alone. With a limit of 120, a text of 121 characters
  // becomes 117 characters and three dots, again 120. The limit must be at least 3 for the result
  // to stay within it.
  if (character_count(text) <= limit) return text;
  return first_characters(text, limit - 3) + QStringLiteral("...");
}

// Python's text of a float: "1.5", "2.0", "1e+16", "nan", "inf".
QString float_text(double value) {
  // NaN and the infinities are answered here because append_float_repr() throws for them, and the
  // exception would cost the whole log line.
  if (std::isnan(value)) return QStringLiteral("nan");
  if (std::isinf(value)) return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
  QByteArray text;
  zorva_json_text::append_float_repr(text, value);
  return QString::fromLatin1(text);
}

// Uses Python's spelling for flags and floats. An error object gives its message without its type
// name, and an absent value gives an empty text.
QString text_of(const LogValue& value) {
  const LogValue::Storage& stored = value.storage();
  if (const auto* flag = std::get_if<bool>(&stored)) return *flag ? QStringLiteral("True") : QStringLiteral("False");
  if (const auto* number = std::get_if<std::int64_t>(&stored)) return QString::number(*number);
  if (const auto* real = std::get_if<double>(&stored)) return float_text(*real);
  if (const auto* text = std::get_if<QString>(&stored)) return *text;
  if (const auto* error = std::get_if<LogError>(&stored)) return error->message;
  return {};
}

// Absent, false, zero and the empty text count as no value (an error object always counts).
bool is_empty_value(const LogValue& value) {
  // The test serves the hash rules alone. A "uid" of 0 therefore gives no field, while "count"
  // with 0 is written as "count=0", since other fields go by their text.
  const LogValue::Storage& stored = value.storage();
  if (std::holds_alternative<std::monostate>(stored)) return true;
  if (const auto* flag = std::get_if<bool>(&stored)) return !*flag;
  if (const auto* number = std::get_if<std::int64_t>(&stored)) return *number == 0;
  if (const auto* real = std::get_if<double>(&stored)) return *real == 0.0;
  if (const auto* text = std::get_if<QString>(&stored)) return text->isEmpty();
  return false;
}

// The first 10 hex digits of the SHA-256 of the UTF-8 text. Equal texts give equal hashes, so
// events can be matched up, but letter case and outer spaces count as differences.
QString short_hash(const QString& text) {
  return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(10));
}

bool is_ascii_letter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// An empty text passes, so the caller has to rule that out first.
bool is_hex_text(const QString& text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
  });
}

// A slash in the middle is not enough, so "24/7" is kept as text, but a single backslash anywhere
// is. The drive form needs three characters, as in "C:/", and the size is checked before they are
// read.
bool looks_like_path(const QString& text) {
  if (text.isEmpty()) return false;
  const bool drive = text.size() >= 3 && is_ascii_letter(text[0]) && text[1] == u':' &&
                     (text[2] == u'/' || text[2] == u'\\');
  return text.startsWith(u'~') || text.startsWith(u'/') || text.contains(u'\\') || drive ||
         text.contains(QLatin1String("/Users/")) || text.contains(QLatin1String("/Library/")) ||
         text.contains(QLatin1String("Application Support"));
}

bool looks_like_mail_address(const QString& value) {
  const QString text = value.trimmed();
  if (text.isEmpty()) return false;
  // Catches account ids and "mailto:" forms, including those whose host has no dot and which the
  // address pattern would miss.
  if (text.contains(u'@') && text.contains(u':')) return true;
  // A text with spaces is searched for an address inside it, while a single word must be an
  // address as a whole. A single word in brackets with an address inside fails here and is caught
  // later by holds_identity().
  if (text.contains(u' ')) return mail_address_pattern().match(text).hasMatch();
  return whole_mail_address_pattern().match(text).hasMatch();
}

bool looks_sensitive(const QString& key) {
  return key.isEmpty() || is_one_of(key, SENSITIVE_KEYS) || is_one_of(key, ALWAYS_DROPPED_KEYS) ||
         contains_any(key, SENSITIVE_KEY_PARTS);
}

// Keys whose values are secrets or mail content are dropped before any other rule.
bool is_dropped_secret(const QString& key) {
  // Both halves must hold. "subject_line" passes this one through "subject" but none of the
  // conditions below, so it goes on to the later rules, where looks_sensitive() recognises the
  // same part.
  const bool content_key = is_one_of(key, ALWAYS_DROPPED_KEYS) || contains_any(key, CONTENT_KEY_PARTS);
  if (!content_key || is_one_of(key, ERROR_FIELD_KEYS)) return false;
  return key.contains(QLatin1String("password")) || key.contains(QLatin1String("secret")) ||
         key.endsWith(QLatin1String("token")) || is_one_of(key, DROPPED_CONTENT_KEYS);
}

QString extension_of(const QString& value) {
  // Backslashes are turned into slashes first so that one search finds the file name in both path
  // styles: "C:\docs\Report.PDF" gives "pdf".
  QString name = value.trimmed().replace(u'\\', u'/');
  // Without a slash lastIndexOf() returns -1, and adding 1 keeps the whole name.
  name = name.mid(name.lastIndexOf(u'/') + 1);
  const qsizetype dot = name.lastIndexOf(u'.');
  if (dot < 0) return {};
  // A name that ends in a dot gives an empty extension, which sanitize_field() leaves out. The
  // limit of 16 keeps a long tail after the last dot from being logged in full.
  return first_characters(name.mid(dot + 1).toLower(), 16);
}

// Returns the size of the text when nothing is found, so callers can cut at the result without a
// special case.
qsizetype first_index_of_any(const QString& text, qsizetype from, QLatin1String characters) {
  for (qsizetype i = from; i < text.size(); ++i) {
    if (characters.contains(text[i])) return i;
  }
  return text.size();
}

// Scheme, host and path of a URL (sign-in parts, query and fragment left out); without a scheme
// and a host, the text before any query or fragment; "url" for a text that cannot be read.
QString sanitize_url(const QString& value) {
  const QString text = value.trimmed();
  if (text.isEmpty()) return text;
  QString scheme;
  QString rest = text;
  const qsizetype colon = text.indexOf(u':');
  const QString scheme_characters = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
  // A missing colon gives -1, and left() with a negative length would return the whole text; the
  // clamp makes the candidate empty instead.
  const QString scheme_candidate = text.left(std::max<qsizetype>(colon, 0));
  // A scheme starts with a letter and continues with the characters listed above. "host:993/a"
  // also passes, with "host" as its scheme, but it has no authority and so ends in the fallback
  // below.
  if (colon > 0 && is_ascii_letter(text[0]) &&
      std::all_of(scheme_candidate.begin(), scheme_candidate.end(),
                  [&](QChar c) { return scheme_characters.contains(c); })) {
    scheme = scheme_candidate.toLower();
    rest = text.mid(colon + 1);
  }
  QString authority;
  if (rest.startsWith(QLatin1String("//"))) {
    // The search starts after the two slashes; otherwise it would stop at the first of them and
    // leave the authority empty.
    const qsizetype end = first_index_of_any(rest, 2, QLatin1String("/?#"));
    authority = rest.mid(2, end - 2);
    rest = rest.mid(end);
    // An opening bracket without its closing one, or the reverse, is a broken IPv6 host.
    if (authority.contains(u'[') != authority.contains(u']')) return QStringLiteral("url");
  }
  if (!scheme.isEmpty() && !authority.isEmpty()) {
    // Uses the last "@" because a password may contain one: "u:p@q@host:8080" gives "host:8080".
    // Without an "@" the index is -1 and the whole authority is kept, port included.
    const QString host = authority.mid(authority.lastIndexOf(u'@') + 1);
    return scheme + QStringLiteral("://") + host + rest.left(first_index_of_any(rest, 0, QLatin1String("?#")));
  }
  // Works on the full text again, not on rest, so whatever was split off as a scheme is still
  // there: "host:993/a?x=1" gives "host:993/a".
  const QString before_query = text.left(text.indexOf(u'?') < 0 ? text.size() : text.indexOf(u'?'));
  return before_query.left(before_query.indexOf(u'#') < 0 ? before_query.size() : before_query.indexOf(u'#'));
}

// Replaces all matches before cutting. A cut made first could leave half an address or half a
// secret that no pattern recognises any more, and the markers can make the text longer than it
// was.
QString scrub_error_message(const QString& message) {
  QString text = message;
  text.replace(path_in_text_pattern(), QStringLiteral("<path>"));
  text = scrub_identities(text);
  text.replace(authorization_header_pattern(), QStringLiteral("authorization: <redacted>"));
  // The secret word stays as it was written and the separator becomes "=", so the reader can still
  // see what kind of value was removed.
  text.replace(secret_in_text_pattern(), QStringLiteral("\\1=<redacted>"));
  return cut_text(text, 160);
}

// Orders texts by Unicode code point (UTF-16 order differs above the surrogate range).
struct CodePointLess {
  // Moves surrogates above the rest of the 16-bit range: 0xE000 to 0xFFFF map to 0xD800 to 0xF7FF,
  // and 0xD800 to 0xDFFF map to 0xF800 to 0xFFFF. U+FF5E weighs 0xF75E and U+1F600 starts with
  // 0xD83D, which weighs 0xF83D, so the emoji sorts last, as its code point requires. No two units
  // share a weight, which keeps the map's keys distinct.
  static char32_t weight(QChar c) {
    const char16_t unit = c.unicode();
    if (unit >= 0xE000) return unit - 0x800;
    if (unit >= 0xD800) return unit + 0x2000;
    return unit;
  }
  bool operator()(const QString& left, const QString& right) const {
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(),
                                        [](QChar a, QChar b) { return weight(a) < weight(b); });
  }
};
using SanitizedFields = std::map<QString, QString, CodePointLess>;

// Chooses both the value and the name of a hashed field. Several input keys can end under one
// output name, in which case the field handled last stays in the map.
void apply_hash_rule(const QString& key, const LogValue& value, SanitizedFields& out) {
  const QString text = is_empty_value(value) ? QString() : text_of(value);
  const bool hash_key = key.endsWith(QLatin1String("_hash"));
  // A short hex value under a "_hash" key is taken to be a hash already and is kept in lower case,
  // so the 10 digits from short_hash() are not hashed again. The same text under "uid" is hashed,
  // and so is a hex text of 17 digits or more.
  if (hash_key && !text.isEmpty() && !holds_identity(text) && !looks_like_path(text) && text.size() <= 16 &&
      is_hex_text(text)) {
    out[key] = text.toLower();
    return;
  }
  const QString hash = safe_hash(value);
  // No value means no field, so the log does not show the hash of an empty text.
  if (hash.isEmpty()) return;
  if (hash_key || is_one_of(key, SELF_HASH_KEYS)) {
    out[key] = hash;
  } else if (key.contains(QLatin1String("account"))) {
    // "account_id" and "active_account" both come out as "account_hash", while "uid" below becomes
    // "uid_hash".
    out[QStringLiteral("account_hash")] = hash;
  } else {
    out[key + QStringLiteral("_hash")] = hash;
  }
}

// The redaction rules, in order; the first that applies decides the field.
void sanitize_field(const QString& key, const LogValue& value, SanitizedFields& out) {
  if (is_dropped_secret(key)) return;
  // The value is not read at all; the line merely tells that a path was involved.
  if (key == QLatin1String("path") || key == QLatin1String("file_path") || key.endsWith(QLatin1String("_path"))) {
    out[QStringLiteral("resource")] = QStringLiteral("path");
    return;
  }
  if (is_one_of(key, FILE_NAME_KEYS)) {
    const QString extension = extension_of(text_of(value));
    if (!extension.isEmpty()) out[QStringLiteral("ext")] = extension;
    return;
  }
  // Both keys are written as "endpoint", so an event that carries the two shows the later one.
  if (key == QLatin1String("url") || key == QLatin1String("endpoint")) {
    out[QStringLiteral("endpoint")] = sanitize_url(text_of(value));
    return;
  }
  if (is_one_of(key, PROVIDER_KEYS)) {
    out[key] = normalize_log_provider(text_of(value));
    return;
  }
  // Comes before the tests on the value so that the key decides the output name: an address under
  // "message_id" becomes "message_id_hash", not "email_hash".
  if (is_one_of(key, HASHED_KEYS) || key.endsWith(QLatin1String("_hash"))) {
    apply_hash_rule(key, value, out);
    return;
  }
  // Must come before text_of() is used, since that would reduce the error to its message and lose
  // the type name. One input field gives two output fields here.
  const auto* error = std::get_if<LogError>(&value.storage());
  if (error && is_one_of(key, ERROR_OBJECT_KEYS)) {
    out[QStringLiteral("error")] = error->type_name;
    out[QStringLiteral("error_detail")] = scrub_error_message(error->message);
    return;
  }
  const QString text = text_of(value);
  // From here on the value counts as well as the key, so an address passed under a harmless key
  // such as "detail" is still hashed.
  if (looks_like_mail_address(text) || is_one_of(key, ADDRESS_KEYS)) {
    const QString hash = safe_hash(value);
    if (!hash.isEmpty()) out[QStringLiteral("email_hash")] = hash;
    return;
  }
  if (looks_like_path(text)) {
    out[QStringLiteral("resource")] = QStringLiteral("path");
    return;
  }
  if (!is_one_of(key, ALLOWED_KEYS) && looks_sensitive(key)) return;
  // Catches what the address test lets through, such as "gmail:abc", which has no "@". The whole
  // text is hashed, not just the matching part.
  if (holds_identity(text)) {
    out[QStringLiteral("value_hash")] = short_hash(text);
    return;
  }
  // A name with a slash or backslash in the middle is not a path to looks_like_path(), yet it may
  // hold folder names, so it is left out.
  if (key == QLatin1String("name") && (text.contains(u'/') || text.contains(u'\\'))) return;
  out[key] = cut_text(text, 120);
}

// Keys are normalised before the rules see them, so " Password " is dropped like "password".
// Fields are handled in the given order and a later one replaces an earlier one with the same
// output key; the result is sorted by key.
SanitizedFields sanitize(const Fields& fields) {
  SanitizedFields out;
  for (const Field& field : fields) {
    const QString key = field.key.trimmed().toLower();
    if (!key.isEmpty()) sanitize_field(key, field.value, out);
  }
  return out;
}


// The stream handler: each line is written whole under its lock. It is set up once, on the first
// event of the process, by a function-local static (safe when threads log their first events together).
class SafeStreamHandler {
 public:
  void write_line(const QByteArray& line) {
    // Held until the write returns, so lines from different threads cannot mix.
    const std::lock_guard<std::mutex> lock(mutex_);
    write_to_standard_error(line);
  }

 private:
  std::mutex mutex_;
};

SafeStreamHandler& stream_handler() {
  static SafeStreamHandler handler;
  return handler;
}

// Builds one line, for example "[SYNC] action=start count=3 mode=full". The function is noexcept,
// so an exception that escaped the catch would end the process; the price is that the event is
// lost without a trace.
void write_event(const QString& category, const QString& action, const Fields& fields) noexcept {
  try {
    Fields payload = fields;
    // An "action" field given by the caller takes precedence over the action argument. The
    // argument is otherwise added as a field, so that it passes through the same redaction rules.
    const bool has_action_field =
        std::any_of(payload.begin(), payload.end(), [](const Field& field) { return field.key == u"action"; });
    if (!action.isEmpty() && !has_action_field) payload.push_back({QStringLiteral("action"), action});
    SanitizedFields sanitized = sanitize(payload);
    QString token;
    if (const auto found = sanitized.find(QStringLiteral("action")); found != sanitized.end()) {
      token = found->second;
      // Removed from the map so that the action stands first on the line and is not repeated among
      // the sorted fields.
      sanitized.erase(found);
    }
    // An "action" field with an empty value falls back to the argument.
    if (token.isEmpty()) token = action;
    token = token.trimmed();

    const QString title = category.trimmed().toUpper();
    QString line = u'[' + (title.isEmpty() ? QStringLiteral("APP") : title) + u']';
    // Escaping keeps one event on one line: a line break inside a value would otherwise look like
    // the start of another event.
    if (!token.isEmpty()) line += QStringLiteral(" action=") + escape_control_characters(token);
    for (const auto& [key, value] : sanitized) {
      if (!value.isEmpty()) line += u' ' + key + u'=' + escape_control_characters(value);
    }
    // A last pass over the finished line also covers the category, which did not go through
    // sanitize(). The line break is added afterwards as part of the same write.
    stream_handler().write_line(scrub_identities(line).toUtf8() + '\n');
  } catch (...) {
    // Logging never interrupts its caller.
  }
}

QString demangled_type_name(const std::type_info& type) {
#if __has_include(<cxxabi.h>)
  int status = 0;
  // The returned buffer is allocated with malloc and belongs to the caller, so it is copied into a
  // QString and then released with free. When demangling fails, the raw name below is used.
  char* readable = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  if (status == 0 && readable) {
    const QString name = QString::fromUtf8(readable);
    std::free(readable);
    return name;
  }
#endif
  return QString::fromUtf8(type.name());
}

// The name without its namespaces, classes or a "class " prefix ("a::b::DiskError" gives "DiskError").
QString unqualified_name(const QString& name) {
  // Depth counts open angle brackets and parentheses, and separators inside them are ignored:
  // "a::Box<b::Item>" gives "Box<b::Item>", and "(anonymous namespace)::DiskError" gives
  // "DiskError" despite the space inside the parentheses.
  int depth = 0;
  qsizetype start = 0;
  for (qsizetype i = 0; i < name.size(); ++i) {
    const QChar c = name[i];
    if (c == u'<' || c == u'(') ++depth;
    if (c == u'>' || c == u')') --depth;
    if (depth != 0) continue;
    if (c == u' ') start = i + 1;
    if (c == u':' && i + 1 < name.size() && name[i + 1] == u':') start = i + 2;
  }
  return name.mid(start);
}

}  // namespace

QString escape_control_characters(const QString& value) {
  const auto is_control = [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; };
  // The usual text has no control characters and is returned without building a new one.
  if (std::none_of(value.begin(), value.end(), is_control)) return value;
  QString escaped;
  for (QChar c : value) {
    if (c == u'\r') {
      escaped += QLatin1String("\\r");
    } else if (c == u'\n') {
      escaped += QLatin1String("\\n");
    } else if (c == u'\t') {
      escaped += QLatin1String("\\t");
    } else if (is_control(c)) {
      // Two hex digits with a leading zero: the bell character 0x07 becomes "\x07" and escape 0x1B
      // becomes "\x1b".
      escaped += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// typeid on a reference to a polymorphic class gives the type of the actual object, so an error
// caught as std::exception is still logged under its own class name. The message is taken as it is
// and scrubbed later, in sanitize_field().
LogError log_error_from(const std::exception& error) {
  return {unqualified_name(demangled_type_name(typeid(error))), QString::fromUtf8(error.what())};
}

// Read on each call, so a change of the variable takes effect at the next event. Any value other
// than "1", apart from spaces around it, means off, as does an unset variable.
bool is_diagnostic_enabled() { return qgetenv("ZORVA_DIAGNOSTIC").trimmed() == "1"; }

QString safe_hash(const LogValue& value) { return is_empty_value(value) ? QString() : short_hash(text_of(value)); }

// "Gmail:abc" gives "gmail", and a text that names no known provider gives "unknown", so no part
// of an unexpected value reaches the log.
QString normalize_log_provider(const QString& value) {
  const QString text = value.trimmed().toLower();
  if (is_one_of(text, KNOWN_PROVIDERS)) return text;
  const qsizetype colon = text.indexOf(u':');
  if (colon >= 0 && is_one_of(text.left(colon), KNOWN_PROVIDERS)) return text.left(colon);
  return QStringLiteral("unknown");
}

// Gives the fields as sanitize() leaves them, sorted by key. Empty values are still present and
// control characters are not escaped; write_event() does both of these when it builds the line.
std::vector<std::pair<QString, QString>> sanitize_log_fields(const Fields& fields) {
  const SanitizedFields sanitized = sanitize(fields);
  return {sanitized.begin(), sanitized.end()};
}

void product_log(const QString& category, const QString& action, const Fields& fields) noexcept {
  write_event(category, action, fields);
}

void diagnostic_log(const QString& category, const QString& action, const Fields& fields) noexcept {
  // The check allocates memory and may throw, and this function is noexcept, so it needs its own
  // guard outside write_event().
  try {
    if (!is_diagnostic_enabled()) return;
  } catch (...) {
    return;
  }
  write_event(category, action, fields);
}

// Writes the same form of line as product_log(); no severity appears in it, so the category and
// action have to convey that.
void warning_log(const QString& category, const QString& action, const Fields& fields) noexcept {
  write_event(category, action, fields);
}

void error_log(const QString& category, const QString& action, const std::optional<LogError>& error,
               const Fields& fields) noexcept {
  try {
    // Works on a copy because the caller's fields are constant. The copy may throw, which is why
    // it is inside the try block.
    Fields payload = fields;
    if (error) {
      const auto is_error_field = [](const Field& field) { return field.key == u"error"; };
      const auto first = std::find_if(payload.begin(), payload.end(), is_error_field);
      if (first == payload.end()) {
        payload.push_back({QStringLiteral("error"), *error});
      } else {
        // The error object replaces the first "error" field in place and any further ones are
        // removed, so "error, count, error" becomes "error, count". Otherwise a later plain text
        // would overwrite the type name in sanitize(). The removal starts at first + 1 to spare
        // the field just set.
        first->value = *error;
        payload.erase(std::remove_if(first + 1, payload.end(), is_error_field), payload.end());
      }
    }
    write_event(category, action, payload);
  } catch (...) {
    // Logging never interrupts its caller.
  }
}

}  // namespace zorva_logging

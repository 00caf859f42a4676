// The Microsoft OAuth protocol: errors, PKCE, the authorization URL, token exchange, refresh and validity.
#include "mail/connectors/oauth/microsoft_oauth.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QUrl>

#include <openssl/rand.h>

#include <boost/json/value.hpp>

#include <charconv>
#include <cmath>

namespace microsoft_oauth {

// Builds the authorization URL, trades a code or a refresh token for a token record, and decides
// when a record must be renewed. A sign-in first makes a PKCE pair, puts the challenge in the URL,
// then sends the verifier with the returned code. Both grants go through one helper that posts the
// form and stamps the record with absolute times. Validity is later judged from that stamp alone,
// so a record must be stamped before it is checked. Nothing is kept between calls: records are
// passed in and returned.
InvalidValueError::InvalidValueError(const QString& message) : std::invalid_argument(message.toStdString()) {}
QString InvalidValueError::message() const { return QString::fromUtf8(what()); }

// Derives from InvalidValueError, so a handler that treats a mismatch differently must come before
// the one for the base class.
TokenTagMismatchError::TokenTagMismatchError()
    : InvalidValueError(QStringLiteral("HMAC invalide (données altérées ou mauvaise machine)")) {}

OAuthCancelledError::OAuthCancelledError() : std::runtime_error("Attente callback OAuth annulée") {}
// Reads what() as UTF-8, so the accented literal given to the constructor must be compiled as
// UTF-8.
QString OAuthCancelledError::message() const { return QString::fromUtf8(what()); }


QString outlook_imap_scope(const QString& outlook_resource) {
  // The resource must come without a trailing slash, or the scope would contain two.
  return outlook_resource + QStringLiteral("/IMAP.AccessAsUser.All");
}

QStringList DEFAULT_SCOPES() {
  // "offline_access" is what asks for a refresh token; without one, ensure_valid_access_token
  // cannot renew the record and a new login is needed.
  return {QStringLiteral("offline_access"), QStringLiteral("openid"), QStringLiteral("profile"), outlook_imap_scope()};
}

namespace {

QString base64url(const QByteArray& bytes) {
  // The result has no character that needs escaping in a URL. Without padding, 18 bytes give 24
  // characters, 32 give 43 and 64 give 86.
  return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString joined_scopes(const QStringList& scopes) {
  return (scopes.isEmpty() ? DEFAULT_SCOPES() : scopes).join(u' ');
}

// "expires_in" as an integer: a number or a numeric text; anything else, and negatives, 0.
qint64 expires_in_seconds(const boost::json::object& record) {
  const boost::json::value* value = record.if_contains("expires_in");
  if (value == nullptr) return 0;
  double seconds = 0;
  if (value->is_int64()) {
    seconds = static_cast<double>(value->get_int64());
  } else if (value->is_uint64()) {
    seconds = static_cast<double>(value->get_uint64());
  } else if (value->is_double()) {
    seconds = value->get_double();
  } else if (value->is_string()) {
    const std::string text = QString::fromUtf8(value->get_string().data(), value->get_string().size())
                                 .trimmed()
                                 .toStdString();
    long long parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // The whole text must be an integer: "3600" is taken, while "3600s", "12.5" and a value too
    // large for long long all give 0.
    if (error != std::errc() || end != text.data() + text.size()) return 0;
    seconds = static_cast<double>(parsed);
  }
  // Far beyond any real lifetime; keeps the sum with the current time in range.
  constexpr double MAX_SECONDS = 100.0 * 365 * 24 * 3600;
  // Also catches NaN and infinity, whose conversion to an integer is undefined. A boolean, null,
  // array or object has left seconds at 0 and ends here too.
  if (!std::isfinite(seconds) || seconds <= 0) return 0;
  return static_cast<qint64>(std::min(seconds, MAX_SECONDS));
}

// "_expires_at" as an integer; 0 when absent, empty or not a number.
qint64 expires_at(const boost::json::object& tokens) {
  const boost::json::value* value = tokens.if_contains("_expires_at");
  if (value == nullptr) return 0;
  if (value->is_int64()) return value->get_int64();
  // Clamped before the cast, since a larger unsigned value would turn negative and make the record
  // look expired.
  if (value->is_uint64()) return static_cast<qint64>(std::min<std::uint64_t>(value->get_uint64(), INT64_MAX));
  if (value->is_double() && std::isfinite(value->get_double())) return static_cast<qint64>(value->get_double());
  return 0;
}

QString text_member(const boost::json::object& record, const char* key) {
  const boost::json::value* value = record.if_contains(key);
  // A member of another type counts as missing, so a numeric "refresh_token" is treated as no
  // token.
  if (value == nullptr || !value->is_string()) return {};
  return QString::fromUtf8(value->get_string().data(), static_cast<qsizetype>(value->get_string().size()));
}

boost::json::object request_tokens(const FormFields& fields, const TokenRequestOptions& options) {
  boost::json::object record = post_form(build_token_endpoint(options.tenant, options.endpoints.authority), fields,
                                         {.ca_certificates = options.endpoints.ca_certificates});
  // The clock is read after the answer has arrived, so the stamped expiry can lie slightly later
  // than the server's. The leeway in token_is_valid absorbs short delays.
  stamp_token_record(record, options.tenant, QDateTime::currentSecsSinceEpoch());
  return record;
}

}  // namespace

QString random_urlsafe_text(int count) {
  QByteArray bytes(count, Qt::Uninitialized);
  // RAND_bytes reports success only with 1. On failure the buffer must not be used, since the text
  // serves as PKCE verifier and state and has to be unpredictable.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1)
    throw std::runtime_error("source aléatoire sûre indisponible");
  return base64url(bytes);
}

QString pkce_challenge_for(const QString& verifier) {
  // The hash covers the verifier's text as it is sent, not the random bytes behind it. The server
  // repeats this same computation on the text it receives.
  return base64url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256));
}

PkcePair generate_pkce_pair() {
  // The caller must keep the verifier until exchange_code_for_tokens; only the challenge belongs
  // in the authorization URL.
  const QString verifier = random_urlsafe_text(64);
  return {verifier, pkce_challenge_for(verifier)};
}

QString build_authorize_url(const QString& client_id, const AuthorizeUrlOptions& options) {
  if (client_id.isEmpty()) throw InvalidValueError(QStringLiteral("client_id manquant"));
  // A state generated here appears only in the returned URL. A caller that wants to match the
  // callback against it, as LoopbackOptions::expected_state does, should create the state itself
  // and pass it in.
  FormFields parameters{{QStringLiteral("client_id"), client_id},
                        {QStringLiteral("response_type"), QStringLiteral("code")},
                        {QStringLiteral("redirect_uri"), options.redirect_uri},
                        {QStringLiteral("response_mode"), QStringLiteral("query")},
                        {QStringLiteral("scope"), joined_scopes(options.scopes)},
                        {QStringLiteral("state"), options.state ? *options.state : random_urlsafe_text(18)}};
  // The challenge and its method go together, because a challenge sent without a method is read as
  // "plain" and the hashed value would then not match the verifier.
  if (options.code_challenge) {
    parameters.append({QStringLiteral("code_challenge"), *options.code_challenge});
    parameters.append({QStringLiteral("code_challenge_method"), QStringLiteral("S256")});
  }
  if (options.prompt) parameters.append({QStringLiteral("prompt"), *options.prompt});
  // The parameters are form-encoded, so the spaces between scopes become "+".
  return options.authority + u'/' + options.tenant + QString::fromLatin1(OAUTH_V2_AUTHORIZE) + u'?' +
         QString::fromLatin1(form_urlencode(parameters));
}

QString build_token_endpoint(const QString& tenant, const QString& authority) {
  return authority + u'/' + tenant + QString::fromLatin1(OAUTH_V2_TOKEN);
}

void stamp_token_record(boost::json::object& record, const QString& tenant, qint64 now_sec) {
  record["_obtained_at"] = now_sec;
  // With now_sec 1000 and "expires_in" 3600 the expiry is 4600. A missing or unusable lifetime
  // adds 0, so the record counts as expired at once and is refreshed at its next check.
  record["_expires_at"] = now_sec + expires_in_seconds(record);
  record["_tenant_used"] = tenant.toStdString();
}

boost::json::object exchange_code_for_tokens(const QString& client_id, const QString& code,
                                             const QString& code_verifier, const TokenRequestOptions& options) {
  // The redirect URI must equal the one in the authorization URL, or the server rejects the code.
  // The two come from separate options, so a caller that changes one must change the other.
  return request_tokens({{QStringLiteral("client_id"), client_id},
                         {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                         {QStringLiteral("code"), code},
                         {QStringLiteral("redirect_uri"), options.endpoints.redirect_uri},
                         {QStringLiteral("code_verifier"), code_verifier},
                         {QStringLiteral("scope"), joined_scopes(options.scopes)}},
                        options);
}

boost::json::object refresh_access_token(const QString& client_id, const QString& refresh_token,
                                         const TokenRequestOptions& options) {
  // The answer may come without a new refresh token. This function returns it as it is;
  // ensure_valid_access_token is the one that fills the gap.
  return request_tokens({{QStringLiteral("client_id"), client_id},
                         {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                         {QStringLiteral("refresh_token"), refresh_token},
                         {QStringLiteral("redirect_uri"), options.endpoints.redirect_uri},
                         {QStringLiteral("scope"), joined_scopes(options.scopes)}},
                        options);
}

bool token_is_valid(const boost::json::object& tokens, int leeway_sec) {
  // The comparison is strict: at time 1000 with a leeway of 60, an expiry of 1060 is invalid and
  // 1061 is valid. A record without "_expires_at" reads as 0 and is never valid at the default
  // leeway.
  return expires_at(tokens) > QDateTime::currentSecsSinceEpoch() + leeway_sec;
}

boost::json::object ensure_valid_access_token(const QString& client_id, const boost::json::object& tokens,
                                              const TokenRequestOptions& options) {
  // Only the expiry is looked at, not whether the record holds an access token.
  if (token_is_valid(tokens)) return tokens;
  const QString refresh_token = text_member(tokens, "refresh_token");
  if (refresh_token.isEmpty()) throw TokenEndpointError(QStringLiteral("refresh_token manquant (re-login requis)"));
  boost::json::object refreshed = refresh_access_token(client_id, refresh_token, options);
  // Without this the new record could not be renewed and its expiry would force a login. Other
  // members of the old record are not carried over, and the caller has to save the result to keep
  // a replaced refresh token.
  if (text_member(refreshed, "refresh_token").isEmpty()) refreshed["refresh_token"] = refresh_token.toStdString();
  return refreshed;
}

}  // namespace microsoft_oauth

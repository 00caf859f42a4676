/*
 * Turns the raw error text of a failed mail scan into a text to show the user and into an
 * authentication code for the account registry. Both translations trim the error and run their
 * tests in a fixed order in which the first match decides, so moving a test can change the result.
 * maybe_mark_active_account_reconnect_required_v0 takes that code and, when it calls for a new
 * sign-in, marks the active account. The last three functions use no error: they pick a fixed
 * notice by the account's provider.
 */
#include "dashboard/scan_failure_messages.h"

#include "mail/accounts/mail_accounts_registry.h"
#include "mail/connectors/gmail/mail_gmail_account_service.h"
#include "mail/connectors/microsoft/mail_microsoft_scan_service.h"

#include <QStringList>

#include <optional>

namespace scan_failure_messages {

using mail_accounts_registry::MailAccount;
namespace {

// An error equal to the Gmail message of one of these codes is shown unchanged, ahead of the
// connection and timeout tests.
const QStringList PASSED_THROUGH_GMAIL_CODES{"legacy_no_matching_token", "legacy_token_temporarily_unreachable",
                                             "legacy_token_conflict", "legacy_migration_ambiguous",
                                             "credentials_missing"};
const QStringList MICROSOFT_SCAN_CODES{"authorization_expired", "interaction_required", "authentication_failed",
                                       "token_missing",         "network_error",        "access_denied",
                                       "attachment_not_found",  "invalid_response",     "invalid_configuration",
                                       "connection_failed",     "unknown_error"};
const QStringList GMAIL_CODES_BY_MESSAGE{"legacy_no_matching_token", "legacy_token_temporarily_unreachable",
                                         "legacy_token_conflict",    "legacy_migration_ambiguous",
                                         "credentials_missing",      "authentication_failed",
                                         "identity_mismatch"};
const QStringList BARE_AUTH_CODES{"authentication_failed", "authorization_expired",    "interaction_required",
                                  "credentials_missing",   "invalid_grant",            "legacy_no_matching_token",
                                  "legacy_token_conflict"};
// Lacks the invalid_grant of BARE_AUTH_CODES: a wrapped text holding that word has already been
// given a code before this list is read.
const QStringList WRAPPED_AUTH_CODES{"authentication_failed", "authorization_expired",    "interaction_required",
                                     "credentials_missing",   "legacy_no_matching_token", "legacy_token_conflict"};
const QStringList WRAPPED_GMAIL_MESSAGE_CODES{"legacy_no_matching_token", "legacy_token_temporarily_unreachable",
                                              "legacy_token_conflict", "legacy_migration_ambiguous"};
const QStringList RECONNECTION_CODES{"identity_mismatch", "credentials_missing", "legacy_token_conflict",
                                     "legacy_no_matching_token"};

// This is the first sentence of CONNECTION_HINT, and NO_ANSWER is a piece of TIMEOUT_HINT, so
// shorter texts are recognised as well as the full hints. Reword a hint and its fragment together.
const QString CONNECTION_START = QStringLiteral("Connexion IMAP impossible.");
const QString NO_ANSWER = QStringLiteral("n'a pas répondu dans le délai prévu");

// The first code of the list whose Gmail message is the text.
std::optional<QString> gmail_code_of_message(const QStringList& codes, const QString& text) {
  // Whole texts are compared, case included, so a message with anything added does not match. If
  // two codes share a message, the earlier one in the list wins.
  for (const QString& code : codes) {
    if (mail_gmail_account_service::error_message_for_code(code) == text) return code;
  }
  return std::nullopt;
}

QString provider_of(const MailAccount& account) { return account.provider.trimmed().toLower(); }

// The text for Microsoft, for IMAP and for any other provider.
QString by_provider(const MailAccount& account, const QString& microsoft, const QString& imap,
                    const QString& other) {
  // Trimming and lower-casing make " IMAP " count as imap; an empty or unknown provider gets the
  // last text.
  const QString provider = provider_of(account);
  if (provider == QLatin1String("microsoft")) return microsoft;
  if (provider == QLatin1String("imap")) return imap;
  return other;
}

}  // namespace

QString format_imap_scan_error_message_v0(const QString& error) {
  const QString message = error.trimmed();
  if (gmail_code_of_message(PASSED_THROUGH_GMAIL_CODES, message)) return message;
  if (MICROSOFT_SCAN_CODES.contains(message)) return mail_microsoft_scan_service::scan_error_message_for_code(message);
  if (message.contains(CONNECTION_HINT) || message.startsWith(CONNECTION_START)) return CONNECTION_HINT;
  if (message.contains(TIMEOUT_HINT) || message.contains(NO_ANSWER)) return TIMEOUT_HINT;
  const QString lower = message.toLower();
  // A connection sentence anywhere in the text outranks the timeout: "Échec lecture mail readonly
  // : Connexion IMAP impossible. timed out" passes the tests above, because the sentence is not at
  // the start, and gives CONNECTION_HINT here.
  if (lower.contains(QLatin1String("timed out")) || lower.contains(QLatin1String("timeout"))) {
    return lower.contains(QLatin1String("connexion imap impossible")) ? CONNECTION_HINT : TIMEOUT_HINT;
  }
  // Removing the prefix lets the short connection sentence be tested at the start of the cause; a
  // cause that fits no test is returned as it stands. With nothing after the prefix, trimming has
  // already taken its final space, so startsWith fails and the whole text is returned.
  if (message.startsWith(WRAPPING_PREFIX)) {
    const QString inner = message.mid(WRAPPING_PREFIX.size()).trimmed();
    if (inner.startsWith(CONNECTION_START)) return CONNECTION_HINT;
    if (inner.contains(NO_ANSWER) || inner.toLower().contains(QLatin1String("timed out"))) return TIMEOUT_HINT;
    return inner;
  }
  return message;
}

QString scan_failure_auth_code_v0(const QString& error) {
  const QString text = error.trimmed();
  if (const std::optional<QString> code = gmail_code_of_message(GMAIL_CODES_BY_MESSAGE, text)) return *code;
  if (BARE_AUTH_CODES.contains(text)) return text;
  const QString lower = text.toLower();
  if (lower.contains(QStringLiteral("mot de passe imap absent"))) return QStringLiteral("authentication_failed");
  // This also finds authentication_failed inside a longer text. It runs before the invalid_grant
  // test, so a text with both words gives authentication_failed.
  if (lower.contains(QStringLiteral("authentification refusée")) || lower.contains(QLatin1String("authentication"))) {
    return QStringLiteral("authentication_failed");
  }
  if (lower.contains(QLatin1String("invalid_grant"))) return QStringLiteral("authorization_expired");
  if (lower.contains(QLatin1String("credentials_missing"))) return QStringLiteral("credentials_missing");
  if (text.startsWith(WRAPPING_PREFIX)) {
    const QString inner = text.mid(WRAPPING_PREFIX.size()).trimmed();
    if (WRAPPED_AUTH_CODES.contains(inner)) return inner;
    if (const std::optional<QString> code = gmail_code_of_message(WRAPPED_GMAIL_MESSAGE_CODES, inner)) return *code;
  }
  return {};
}

void maybe_mark_active_account_reconnect_required_v0(const QString& error) {
  // No account is passed in, so the mark goes to whichever account is active at this moment; call
  // this before the active account can change.
  const std::optional<MailAccount> active = mail_accounts_registry::get_active_account();
  if (!active) return;
  const QString code = scan_failure_auth_code_v0(error);
  // Either source is enough: RECONNECTION_CODES or the registry's own test. A code outside the
  // list, such as legacy_token_temporarily_unreachable, depends on the registry's test alone.
  if (code.isEmpty() ||
      (!RECONNECTION_CODES.contains(code) && !mail_accounts_registry::is_authentication_reconnect_error(code))) {
    return;
  }
  const QString account_id = active->account_id.trimmed();
  if (!account_id.isEmpty()) mail_accounts_registry::mark_account_reconnect_required_v0(account_id, code);
}

QString scan_activation_pending_message_v0(const MailAccount& account) {
  return by_provider(account,
                     QStringLiteral("Ce compte est bien configuré, mais l'analyse Microsoft n'est pas encore activée."),
                     QStringLiteral("Ce compte est bien configuré, mais l'analyse IMAP n'est pas encore activée."),
                     QStringLiteral("Ce compte est bien configuré, mais l'analyse n'est pas encore activée."));
}

QString scan_activation_combo_tooltip_v0(const MailAccount& account) {
  return by_provider(account, QStringLiteral("Connexion vérifiée. Activez l'analyse Microsoft dans Paramètres."),
                     QStringLiteral("Connexion vérifiée. Activez l'analyse IMAP dans Paramètres."),
                     QStringLiteral("Connexion vérifiée. Activez l'analyse dans Paramètres."));
}

QString scan_activation_refresh_tooltip_v0(const MailAccount& account) {
  return by_provider(account, QStringLiteral("Compte configuré — activation de l'analyse Microsoft en attente."),
                     QStringLiteral("Compte configuré — activation de l'analyse IMAP en attente."),
                     QStringLiteral("Compte configuré — activation de l'analyse en attente."));
}

}  // namespace scan_failure_messages

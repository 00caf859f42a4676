#pragma once
// The sentence shown for a failed mail refresh, the authentication failure it stands for and
// the registry mark that asks for a new sign-in, and the notices of an account whose scanning
// is not activated yet.

#include <QString>

#include "mail/accounts/mail_account.h"

namespace scan_failure_messages {

inline const QString CONNECTION_HINT =
    QStringLiteral("Connexion IMAP impossible. Vérifiez le compte ou réessayez dans quelques instants.");
inline const QString TIMEOUT_HINT = QStringLiteral(
    "Le serveur IMAP n'a pas répondu dans le délai prévu. Réessayez ou réduisez temporairement le nombre de mails.");
inline const QString WRAPPING_PREFIX = QStringLiteral("Échec lecture mail readonly : ");

// The body of the box "Analyse impossible"; empty for an error without text.
QString format_imap_scan_error_message_v0(const QString& error);
// The authentication code the failure stands for; empty when it is none.
QString scan_failure_auth_code_v0(const QString& error);
// Marks the registry's active account for a new sign-in when the failure calls for it.
void maybe_mark_active_account_reconnect_required_v0(const QString& error);

// For a registry entry whose scanning is not activated: the status line of a refresh asked for
// it, the tooltip of its disabled selector row, the tooltip of the disabled refresh button.
QString scan_activation_pending_message_v0(const mail_accounts_registry::MailAccount& account);
QString scan_activation_combo_tooltip_v0(const mail_accounts_registry::MailAccount& account);
QString scan_activation_refresh_tooltip_v0(const mail_accounts_registry::MailAccount& account);

}  // namespace scan_failure_messages

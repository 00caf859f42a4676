#pragma once
// What the files of the read-only adapter share and keep to themselves: texts, small helpers,
// the account's password and connection settings.

#include "mail/connectors/imap/imap_bodystructure.h"
#include "mail/connectors/microsoft/mail_microsoft_account_service.h"
#include "mail/connectors/scan/mail_scan_readonly_adapter.h"

#include <QString>

#include <optional>

namespace mail_scan_readonly_adapter {

inline const QString PIECE_JOINTE = QStringLiteral("piece_jointe");
inline const QString UNKNOWN = QStringLiteral("unknown");
inline const QString IMAP_PASSWORD_MISSING = QStringLiteral("Mot de passe IMAP absent du Trousseau.");
inline const QString PROTON_CREDENTIALS_MISSING = QStringLiteral("Identifiants Proton Bridge manquants.");
inline const QString SOURCE_UNAVAILABLE = QStringLiteral("source_message_unavailable");

using imap_generic::ensure_gmime;
QString sha1_hex(const QString& text, int digits);
// Whether the text is non-empty and made of ASCII digits only.
bool all_digits(const QString& text);
qint64 size_in_kb(qint64 bytes);
// A message id without the "ms:" prefix an older reference may carry.
QString uid_token(const QString& value);

mail_secrets_store::MailSecretsStore& store_of(const ConnectorEnvironment& environment);
// What the Microsoft mailbox operations reach out to.
mail_microsoft_account_service::MicrosoftServiceEnvironment microsoft_environment(const ConnectorEnvironment& environment);
// The account's password: once per refresh context (a missing one is remembered too), else
// straight from the store.
std::optional<QString> account_password(const QString& account_id, const ConnectorEnvironment& environment);
// Counts one operation in the active refresh context, if any.
void bump(const QString& operation);
// The connection settings an account names, for the given password.
imap_generic::ImapAccountSettings imap_settings_of_account(const MailAccount& account, const QString& password);
// The Bridge credentials of an account, helped by its scan context when there is one: the
// stored password, else PROTON_BRIDGE_PASS.
proton_imap::BridgeAccount proton_runtime_credentials_v0(const MailAccount& account,
                                                         const mail_account_identity::MailScanContextV0* context,
                                                         const ConnectorEnvironment& environment);

}  // namespace mail_scan_readonly_adapter

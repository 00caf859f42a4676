// The Microsoft mailbox scan: its error codes, their French texts and their classification.

#include "mail/connectors/microsoft/mail_microsoft_scan_service.h"

#include <QHash>

namespace mail_microsoft_scan_service {
namespace {

const QString UNKNOWN_ERROR_TEXT = QStringLiteral("La connexion Microsoft a échoué. Réessayez plus tard.");

const QHash<QString, QString>& scan_error_texts() {
  static const QHash<QString, QString> texts{
      {QStringLiteral("authorization_expired"), QStringLiteral("Autorisation Microsoft expirée.")},
      {QStringLiteral("interaction_required"), QStringLiteral("Interaction utilisateur requise.")},
      {QStringLiteral("authentication_failed"), QStringLiteral("Reconnexion Microsoft nécessaire.")},
      {QStringLiteral("token_missing"), QStringLiteral("Token absent.")},
      {QStringLiteral("network_error"), QStringLiteral("Réseau indisponible.")},
      {QStringLiteral("access_denied"), QStringLiteral("Accès aux mails refusé.")},
      {QStringLiteral("attachment_not_found"), QStringLiteral("Pièce jointe introuvable.")},
      {QStringLiteral("invalid_response"), QStringLiteral("Réponse Microsoft invalide.")},
      {QStringLiteral("invalid_configuration"), QStringLiteral("Configuration Microsoft invalide.")},
      {QStringLiteral("connection_failed"), QStringLiteral("Connexion Microsoft impossible. Réessayez.")},
      {QStringLiteral("unknown_error"), UNKNOWN_ERROR_TEXT},
  };
  return texts;
}

}  // namespace

QString scan_error_message_for_code(const QString& code) {
  return scan_error_texts().value(code.trimmed().toLower(), UNKNOWN_ERROR_TEXT);
}

MicrosoftScanError::MicrosoftScanError(const QString& code) : std::runtime_error(code.toStdString()) {}
QString MicrosoftScanError::code() const { return QString::fromUtf8(what()); }

QString classify_scan_error(const std::exception& error) {
  const QString text = QString::fromUtf8(error.what()).toLower();
  const auto has = [&text](const char* word) { return text.contains(QLatin1String(word)); };
  if (dynamic_cast<const imap_client::ImapTimeoutError*>(&error) ||
      dynamic_cast<const microsoft_oauth::OAuthTimeoutError*>(&error) || has("timeout"))
    return QStringLiteral("network_error");
  if (has("invalid_grant")) return QStringLiteral("authorization_expired");
  if (has("interaction_required")) return QStringLiteral("interaction_required");
  if (has("auth") && has("fail")) return QStringLiteral("authentication_failed");
  if (has("token") && (has("absent") || has("missing"))) return QStringLiteral("token_missing");
  // A refused connection is the network's, not a refused access.
  if (has("connection refused")) return QStringLiteral("network_error");
  if (has("refus") || has("denied")) return QStringLiteral("access_denied");
  if (has("network") || has("connection")) return QStringLiteral("network_error");
  return QStringLiteral("unknown_error");
}

}  // namespace mail_microsoft_scan_service

// The Microsoft mailbox scan: French texts of its error codes.

#include "mail/connectors/mail_microsoft_scan_service.h"

#include <QHash>

namespace mail_microsoft_scan_service {
namespace {

// Serves both the "unknown_error" entry and the codes missing from the table, so that the two
// cannot drift apart.
const QString UNKNOWN_ERROR_TEXT = QStringLiteral("La connexion Microsoft a échoué. Réessayez plus tard.");

const QHash<QString, QString>& scan_error_texts() {
  // Built once, at the first call. Keys must be written in lower case: the lookup lower-cases the
  // code before searching, so a key with a capital would never be found.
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
  // " Token_Missing " becomes "token_missing" and gives "Token absent."; an empty code is not in
  // the table and gives UNKNOWN_ERROR_TEXT.
  return scan_error_texts().value(code.trimmed().toLower(), UNKNOWN_ERROR_TEXT);
}

}  // namespace mail_microsoft_scan_service

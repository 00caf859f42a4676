// The Gmail account service: French texts of its error codes.

#include "mail/connectors/gmail/mail_gmail_account_service.h"

#include <QHash>

namespace mail_gmail_account_service {
namespace {

// Maps Gmail error codes to the French sentences shown for them. error_message_for_code cleans the
// code and looks it up in a table that error_texts builds once and keeps for the life of the
// process; a code without an entry falls back to this text, so a caller always gets a sentence and
// never an empty string.
const QString UNKNOWN_ERROR_TEXT = QStringLiteral("La connexion Gmail a échoué.");

// Built at the first call, which C++ makes safe to race from several threads, and only read
// afterwards. The "unknown_error" entry copies UNKNOWN_ERROR_TEXT at that moment, so no static
// initialiser of another source file should call in before that constant exists.
const QHash<QString, QString>& error_texts() {
  // Keys must be lower case and without outer spaces, since the lookup cleans the code that way:
  // an entry "Duplicate" could not be found. If a key is listed twice, the later text wins.
  static const QHash<QString, QString> texts{
      {QStringLiteral("cancelled"), QStringLiteral("Connexion annulée.")},
      {QStringLiteral("oauth_timeout"),
       QStringLiteral("La connexion Google n'a pas été terminée. Le navigateur n'a peut-être pas pu être ouvert. "
                      "Réessayez ou ouvrez votre navigateur par défaut.")},
      {QStringLiteral("browser_unavailable"),
       QStringLiteral("Impossible d'ouvrir le navigateur. Vérifiez votre navigateur par défaut, puis réessayez.")},
      {QStringLiteral("loopback_unavailable"),
       QStringLiteral("Impossible de démarrer le serveur local de connexion Google. Réessayez.")},
      {QStringLiteral("port_unavailable"),
       QStringLiteral("Le port local de connexion Google est indisponible. Réessayez dans un instant.")},
      {QStringLiteral("credentials_missing"), QStringLiteral("Autorisation Google absente.")},
      {QStringLiteral("product_configuration_missing"),
       QStringLiteral("La configuration Google de Zorva est indisponible. Réinstallez ou mettez à jour l'application.")},
      {QStringLiteral("unexpected_oauth_client"),
       QStringLiteral("La configuration Google de Zorva est indisponible. Réinstallez ou mettez à jour l'application.")},
      {QStringLiteral("authentication_failed"), QStringLiteral("Authentification Google refusée ou expirée.")},
      {QStringLiteral("identity_mismatch"),
       QStringLiteral("Le compte Google connecté ne correspond pas au compte à reconnecter.")},
      {QStringLiteral("identity_missing"), QStringLiteral("Impossible de déterminer l'adresse Google authentifiée.")},
      {QStringLiteral("duplicate"), QStringLiteral("Ce compte Gmail est déjà configuré.")},
      {QStringLiteral("legacy_migration_ambiguous"), QStringLiteral("Reconnectez chaque compte Gmail séparément.")},
      {QStringLiteral("legacy_token_conflict"),
       QStringLiteral("Plusieurs jetons Gmail historiques valides ont été détectés. Utilisez Reconnecter pour "
                      "clarifier le compte à utiliser.")},
      {QStringLiteral("legacy_no_matching_token"),
       QStringLiteral("Reconnexion Gmail nécessaire. Les anciens jetons ont été conservés.")},
      {QStringLiteral("legacy_token_temporarily_unreachable"),
       QStringLiteral("Impossible de vérifier le jeton Gmail pour le moment. Aucun identifiant n'a été modifié.")},
      {QStringLiteral("token_save_failed"), QStringLiteral("Impossible d'enregistrer le jeton Gmail.")},
      {QStringLiteral("connection_failed"), QStringLiteral("Connexion Gmail impossible.")},
      {QStringLiteral("network_error"), QStringLiteral("Réseau indisponible.")},
      {QStringLiteral("unknown_error"), UNKNOWN_ERROR_TEXT},
  };
  return texts;
}

}  // namespace

QString error_message_for_code(const QString& code) {
  // " OAuth_Timeout " becomes "oauth_timeout" and finds its entry, while an empty code gets the
  // fallback.
  return error_texts().value(code.trimmed().toLower(), UNKNOWN_ERROR_TEXT);
}

}  // namespace mail_gmail_account_service

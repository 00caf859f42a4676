// The older single-account engine dispatcher.
#include "mail/connectors/mail_backend.h"

#include "mail/accounts/older_user_config.h"

namespace mail_backend {

// toStdString encodes the text as UTF-8 and message() decodes it the same way, so French accents
// survive the trip through what().
MailBackendError::MailBackendError(const QString& message) : std::runtime_error(message.toStdString()) {}

QString MailBackendError::message() const { return QString::fromUtf8(what()); }

QString get_provider() { return older_user_config::older_mail_provider(older_user_config::load_user_config_readonly()); }

// The words are compared exactly: an empty, unknown or upper-case one such as "IMAP" selects
// gmail.
OlderEngine engine_for(const QString& provider) {
  if (provider == QLatin1String("proton")) return OlderEngine::proton;
  if (provider == QLatin1String("imap")) return OlderEngine::imap;
  return OlderEngine::gmail;
}

QByteArray download_raw_email(const QString& message_id, const std::optional<QString>& account_id,
                              const DownloadOptions& options) {
  const QString provider = get_provider();
  if (engine_for(provider) == OlderEngine::imap) return options.imap_download(message_id, account_id);
  // Since unknown words count as gmail and leave here too, "proton" is the one provider that
  // reaches the throw below.
  if (engine_for(provider) == OlderEngine::gmail) return options.gmail_download(message_id, account_id);
  // The Bridge engine of the older configuration is not served here.
  throw MailBackendError(QStringLiteral("Provider non supporté pour l'aperçu PJ : %1").arg(provider));
}

}  // namespace mail_backend

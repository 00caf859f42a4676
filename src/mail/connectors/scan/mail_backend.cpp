// The older single-account engine dispatcher.
#include "mail/connectors/scan/mail_backend.h"

#include "mail/accounts/older_user_config.h"

namespace mail_backend {

// Turns the configured engine word into one of three replaceable download callbacks and passes it
// the message and account ids unchanged, keeping no state between calls.
QString get_provider() { return older_user_config::older_mail_provider(older_user_config::load_user_config_readonly()); }

OlderEngine engine_for(const QString& provider) {
  // The match is exact, so "IMAP" in capitals selects Gmail.
  if (provider == QLatin1String("proton")) return OlderEngine::proton;
  if (provider == QLatin1String("imap")) return OlderEngine::imap;
  return OlderEngine::gmail;
}

QByteArray download_raw_email(const QString& message_id, const std::optional<QString>& account_id,
                              const DownloadOptions& options) {
  switch (engine_for(get_provider())) {
    case OlderEngine::imap:
      return options.imap_download(message_id, account_id);
    case OlderEngine::proton:
      return options.proton_download(message_id, account_id);
    case OlderEngine::gmail:
      break;
  }
  // Gmail leaves the switch by break, so a value outside the enumerators would also end here.
  return options.gmail_download(message_id, account_id);
}

}  // namespace mail_backend

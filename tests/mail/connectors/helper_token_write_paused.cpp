// Another run of the application saving an account's token file, killed by the test between its
// temporary file and the rename:
//   helper_token_write_paused gmail ACCOUNT_ID | microsoft ACCOUNT_ID

#include "mail/connectors/gmail/mail_gmail_account_service.h"
#include "mail/connectors/oauth/microsoft_oauth.h"
#include "paused_write.h"

#include <QCoreApplication>
#include <QDir>

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const QStringList arguments = application.arguments();
  if (arguments.size() != 3) return 2;
  const QString& account_id = arguments[2];
  if (arguments[1] == QLatin1String("gmail")) {
    mail_gmail_account_service::GoogleCredentials credentials;
    credentials.token = QStringLiteral("jeton-acces-interrompu");
    mail_gmail_account_service::write_gmail_credentials_atomically(
        account_id, credentials, {.before_rename = [](const QString&) { paused_write::pause_until_killed(); }});
  } else if (arguments[1] == QLatin1String("microsoft")) {
    microsoft_oauth::atomic_write_bytes(
        QDir(microsoft_oauth::microsoft_tokens_dir()).filePath(microsoft_oauth::safe_account_token_filename(account_id)),
        "jeton chiffré interrompu", [](const QString& temporary, const QByteArray& bytes) {
          zorva_storage_runtime::write_synced_new_file(temporary, bytes);
          paused_write::pause_until_killed();
        });
  }
  return 1;
}

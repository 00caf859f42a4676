#pragma once
// The older single-account engine dispatcher: "user_config.json" names the engine of the one
// mailbox older versions served, and an attachment fetch whose item has no registry account
// downloads the raw message through it.

#include "mail/connectors/gmail/gmail_engine.h"
#include "mail/connectors/imap/imap_engine.h"
#include "mail/connectors/proton/proton_imap.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace mail_backend {

enum class OlderEngine { gmail, imap, proton };

// The older engine word, read from the file at every call; "gmail" by default.
QString get_provider();
// "proton" selects the Bridge engine, "imap" the IMAP engine, any other word Gmail's.
OlderEngine engine_for(const QString& provider);

using RawDownload = std::function<QByteArray(const QString& message_id, const std::optional<QString>& account_id)>;

struct DownloadOptions {
  RawDownload imap_download = [](const QString& uid, const std::optional<QString>& account_id) {
    return imap_generic::download_raw_email(uid, account_id);
  };
  // The Bridge at its default endpoint with the user name and password of PROTON_BRIDGE_USER
  // and PROTON_BRIDGE_PASS.
  RawDownload proton_download = [](const QString& uid, const std::optional<QString>& account_id) {
    return proton_imap::download_raw_email(uid, {}, {.account_id = account_id});
  };
  // The older single-account Gmail service, which never starts a sign-in by itself.
  RawDownload gmail_download = [](const QString& message_id, const std::optional<QString>& account_id) {
    return gmail_test::download_raw_email(message_id, account_id);
  };
};

// The raw RFC 822 message from the selected engine.
QByteArray download_raw_email(const QString& message_id, const std::optional<QString>& account_id = {},
                              const DownloadOptions& options = {});

}  // namespace mail_backend

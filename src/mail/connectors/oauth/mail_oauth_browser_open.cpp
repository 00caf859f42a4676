// The controlled opening of an authorization URL and its redaction for logs.
#include "mail/connectors/oauth/mail_oauth_browser_open.h"

#include "foundation/zorva_logging.h"
#include "mail/connectors/gmail/mail_gmail_console.h"

#include <QDesktopServices>
#include <QUrl>

namespace mail_oauth_browser_open {

// Opens an authorization URL in the browser by trying up to two openers in turn, and reports the
// outcome as a flag and a code. The URL is first trimmed and checked. The desktop services are
// tried next, and only if they fail does the platform's own opener run, on macOS and Windows. Each
// opener runs behind a guard that turns exceptions into failure, and each outcome is printed with
// the host or a redacted URL at most.
Platform running_platform() {
#if defined(Q_OS_MACOS)
  return Platform::macos;
#elif defined(Q_OS_WIN)
  return Platform::windows;
#else
  return Platform::other;
#endif
}

QString redact_oauth_url_for_log(const QString& url) {
  const QString text = url.trimmed();
  if (text.isEmpty()) return QStringLiteral("(vide)");
  const QUrl parsed(text, QUrl::StrictMode);
  if (!parsed.isValid()) return QStringLiteral("(url)");
  const QString scheme = parsed.scheme().isEmpty() ? QStringLiteral("?") : parsed.scheme();
  const QString host = parsed.host().isEmpty() ? QStringLiteral("?") : parsed.host();
  // Port, user info, path, query and fragment are all dropped. A relative text such as "callback"
  // parses but has neither scheme nor host, and gives "?://?/…".
  return scheme + QStringLiteral("://") + host + QStringLiteral("/…");
}

namespace {

using gmail_console::print;

bool macos_open(const QString& url, const zorva_windows_external_process::ProcessRunner& runner) {
  // The caller has already required an http or https scheme, so the argument cannot begin with "-"
  // and be read as an option of the command.
  const auto result = runner({QStringLiteral("/usr/bin/open"), url}, {.timeout = 20.0});
  return result.returncode == 0;
}

// Runs one opener; an exception is noted with its type and counts as a failure.
bool try_opener(const UrlOpener& opener, const QString& url, const QString& step) {
  try {
    return opener(url);
  } catch (const std::exception& error) {
    // Only the exception's type is printed, since its message could contain the full URL.
    print(QStringLiteral("action=browser_open_error step=%1 type=%2")
              .arg(step, zorva_logging::log_error_from(error).type_name));
  } catch (...) {
    print(QStringLiteral("action=browser_open_error step=%1 type=unknown").arg(step));
  }
  return false;
}

}  // namespace

std::pair<bool, QString> open_authorization_url_controlled_v0(const QString& url, const OpenerOptions& options) {
  const QString text = url.trimmed();
  const QUrl parsed(text, QUrl::StrictMode);
  const QString scheme = parsed.scheme().toLower();
  // Other schemes are refused because the system would hand them to whatever program is registered
  // for them, or open a local file.
  if (!parsed.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
      parsed.host().isEmpty()) {
    print(QStringLiteral("action=browser_open_invalid_url url=") + redact_oauth_url_for_log(text));
    print(QStringLiteral("action=browser_open_result ok=0 reason=invalid_url"));
    return {false, QStringLiteral("invalid_url")};
  }
  print(QStringLiteral("action=browser_open_requested host=") + parsed.host());

  const UrlOpener desktop = options.desktop_services_open
                                ? options.desktop_services_open
                                : [](const QString& target) { return QDesktopServices::openUrl(QUrl(target)); };
  if (try_opener(desktop, text, QStringLiteral("QDesktopServices"))) {
    print(QStringLiteral("action=browser_open_result ok=1 method=QDesktopServices"));
    return {true, QString()};
  }

  // The option overrides the compiled-in platform, which lets either branch be chosen on any
  // system.
  const Platform platform = options.platform.value_or(running_platform());
  // On other platforms there is no second attempt, even when open_binary_runner is set.
  if (platform != Platform::other) {
    UrlOpener second = options.open_binary_runner;
    if (!second && platform == Platform::macos) {
      // The runner is copied into the closure, so the opener does not depend on the options
      // object.
      second = [runner = options.process_runner](const QString& target) { return macos_open(target, runner); };
    } else if (!second) {
      second = shell_open_url;
    }
    // The label follows the platform, not the opener: a supplied open_binary_runner is reported
    // under the same name as the built-in one.
    const QString method = platform == Platform::macos ? QStringLiteral("usr_bin_open") : QStringLiteral("startfile");
    if (try_opener(second, text, method)) {
      print(QStringLiteral("action=browser_open_result ok=1 method=") + method);
      return {true, QString()};
    }
  }
  // Reached when each opener tried has returned false or thrown.
  print(QStringLiteral("action=browser_open_unavailable url=") + redact_oauth_url_for_log(text));
  print(QStringLiteral("action=browser_open_result ok=0 reason=open_failed"));
  return {false, QStringLiteral("open_failed")};
}

}  // namespace mail_oauth_browser_open

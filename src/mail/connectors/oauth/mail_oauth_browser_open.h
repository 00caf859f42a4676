#pragma once
// The controlled opening of an OAuth authorization URL in the user's browser, on the GUI
// thread: only HTTP(S) URLs with a host, first through the desktop services, then through the
// system's own opener on macOS and Windows. Console lines carry the host or the redacted URL
// only, never the query that holds the OAuth parameters.

#include "foundation/external_process.h"

#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace mail_oauth_browser_open {

enum class Platform { macos, windows, other };
Platform running_platform();

// Takes the URL, returns whether it opened; may throw, which counts as a failure.
using UrlOpener = std::function<bool(const QString& url)>;

struct OpenerOptions {
  UrlOpener desktop_services_open = {};  // none: QDesktopServices::openUrl
  // The second opener. None: on macOS "/usr/bin/open" with the URL as its only argument through
  // the process runner (20 s, success on exit status 0); on Windows the shell's open action.
  UrlOpener open_binary_runner = {};
  zorva_windows_external_process::ProcessRunner process_runner = zorva_windows_external_process::run_external_process_v0;
  std::optional<Platform> platform = std::nullopt;  // none: the running system
};

// (ok, code): code empty on success, else "invalid_url" or "open_failed". Never throws.
std::pair<bool, QString> open_authorization_url_controlled_v0(const QString& url, const OpenerOptions& options = {});

// Scheme, "://", host and "/…"; "(vide)" for an empty text, "(url)" for one that cannot be parsed.
QString redact_oauth_url_for_log(const QString& url);

// The system shell's open action on the URL (Windows); false elsewhere.
bool shell_open_url(const QString& url);

}  // namespace mail_oauth_browser_open

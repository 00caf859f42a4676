#pragma once
// Whether a file name needs LibreOffice, whether LibreOffice is usable now and where its soffice
// program stands, and the one entry point every Office conversion asked for by the user passes
// through. Nothing is cached: every call looks at the disk again, and no process is started.

#include "documents/libreoffice_setup/installer_release_configuration.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace zorva_libreoffice_setup {

// True when the name's last extension (lower-cased) is one of the converters' Office extensions;
// a name made of a dot and an extension alone has none.
bool extension_requires_libreoffice(const QString& filename);

// The converters' own detection, else the first executable home candidate; none when neither.
std::optional<QString> resolve_libreoffice_soffice_path();
// The same with the converters' detection given (a path, or empty when nothing was found).
std::optional<QString> resolve_libreoffice_soffice_path(const std::function<QString()>& shared_detection);
bool is_libreoffice_available();
std::optional<QString> libreoffice_soffice_path();

// The official download page offered for a manual installation, and the hosts such a page may
// be on (compared in lower case).
inline const QString LIBREOFFICE_OFFICIAL_DOWNLOAD_URL = installer_release_configuration::LIBREOFFICE_DOWNLOAD_PAGE;
inline const QStringList LIBREOFFICE_PAGE_HOSTS{QStringLiteral("libreoffice.org"), QStringLiteral("www.libreoffice.org")};

// Hands an address to a browser; true when it was opened.
using PageOpener = std::function<bool(const QString& address)>;

struct DownloadPageOptions {
  PageOpener opener = {};                            // empty: the system's default browser
  QString address = LIBREOFFICE_OFFICIAL_DOWNLOAD_URL;
};

// True when the page was handed to the browser. An address that is not http or https on one of
// the page hosts opens nothing and answers false, as does an opener that raises.
bool open_libreoffice_download_page(const DownloadPageOptions& options = {});

// A window asking the user to install LibreOffice, run modally.
class InstallationWindow {
 public:
  virtual ~InstallationWindow() = default;
  // Runs until the window closes; whether it closed as accepted.
  virtual bool run_modal() = 0;
};

using WindowFactory = std::function<std::unique_ptr<InstallationWindow>(QWidget* parent)>;
using Detection = std::function<std::optional<QString>()>;

// True when the caller may go on with a conversion of that file: not an Office file, or
// LibreOffice found, or found again after the installation window closed as accepted. Without a
// parent or without a window factory nothing is shown and a missing LibreOffice gives false.
bool ensure_libreoffice_for_filename(QWidget* parent, const QString& filename, const WindowFactory& window_factory = {},
                                     const Detection& detect = [] { return resolve_libreoffice_soffice_path(); });

}  // namespace zorva_libreoffice_setup

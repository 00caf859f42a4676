/*
 * Decides whether a file name calls for LibreOffice, finds a usable soffice program and leads the
 * user to an installation when there is none. The search takes the path given by the converters'
 * detection first, then the user's own Applications folder. The entry point for conversions goes
 * from the extension test to the detection, then to the modal window, and detects again once that
 * window is accepted. The download page is opened separately, after its scheme and host are
 * checked.
 */
#include "documents/libreoffice_setup/zorva_libreoffice_setup.h"

#include "documents/pdf_format_converters.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include <exception>

namespace zorva_libreoffice_setup {

namespace {

// A LibreOffice copied into the user's own Applications folder.
const QStringList& home_candidates() {
  // The paths are built once per process; whether a program stands there is tested at each call.
  static const QStringList candidates = [] {
    const QString bundle = QDir::homePath() + QStringLiteral("/Applications/LibreOffice.app/Contents/MacOS/");
    return QStringList{bundle + QStringLiteral("soffice"), bundle + QStringLiteral("soffice.bin")};
  }();
  return candidates;
}

}  // namespace

bool extension_requires_libreoffice(const QString& filename) {
  const QString name = QFileInfo(filename).fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // Covers no dot (-1) and a leading dot (0). For "lettre.DOCX" the dot is at 6 and ".docx" is
  // looked up, dot included.
  if (dot <= 0) return false;
  return pdf_format_converters::OFFICE_EXTS.contains(name.mid(dot).toLower());
}

std::optional<QString> resolve_libreoffice_soffice_path(const std::function<QString()>& shared_detection) {
  const QString detected = shared_detection();
  // A detected path that is not an existing file is ignored and the home candidates are tried.
  if (!detected.isEmpty() && QFileInfo(detected).isFile()) return detected;
  for (const QString& candidate : home_candidates()) {
    const QFileInfo info(candidate);
    if (info.isFile() && info.isExecutable()) return candidate;
  }
  return std::nullopt;
}

std::optional<QString> resolve_libreoffice_soffice_path() {
  return resolve_libreoffice_soffice_path([] { return pdf_format_converters::detect_libreoffice_soffice_path(); });
}

bool is_libreoffice_available() { return resolve_libreoffice_soffice_path().has_value(); }

std::optional<QString> libreoffice_soffice_path() { return resolve_libreoffice_soffice_path(); }

bool ensure_libreoffice_for_filename(QWidget* parent, const QString& filename, const WindowFactory& window_factory,
                                     const Detection& detect) {
  if (!extension_requires_libreoffice(filename)) return true;
  if (detect()) return true;
  if (parent == nullptr || !window_factory) return false;
  const std::unique_ptr<InstallationWindow> window = window_factory(parent);
  if (!window || !window->run_modal()) return false;
  // An accepted window does not prove that the program is there, so the detection decides.
  return detect().has_value();
}

bool open_libreoffice_download_page(const DownloadPageOptions& options) {
  const QUrl address(options.address.trimmed(), QUrl::StrictMode);
  const QString scheme = address.scheme().toLower();
  if (!address.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) return false;
  // The whole host name must match an entry: another subdomain of a listed host is refused.
  if (!LIBREOFFICE_PAGE_HOSTS.contains(address.host().toLower())) return false;
  try {
    return options.opener ? options.opener(address.toString()) : QDesktopServices::openUrl(address);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace zorva_libreoffice_setup

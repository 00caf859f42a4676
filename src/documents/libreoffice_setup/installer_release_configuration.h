#pragma once
// The values of the published installers that release engineering fills and verifies before a
// release: the hosts each download may use. Every entry below is to be verified by release
// engineering against the publishers' current download infrastructure and certificates.

#include <QString>
#include <QStringList>

namespace installer_release_configuration {

// Ghostscript: the code-hosting site's main host, the Ghostscript publisher's site with and
// without "www", and three release-asset hosts of the code-hosting site's delivery domain.
inline const QStringList GHOSTSCRIPT_DOWNLOAD_HOSTS{
    QStringLiteral("github.com"),
    QStringLiteral("ghostscript.com"),
    QStringLiteral("www.ghostscript.com"),
    QStringLiteral("objects.githubusercontent.com"),
    QStringLiteral("github-releases.githubusercontent.com"),
    QStringLiteral("release-assets.githubusercontent.com"),
};

// LibreOffice: its site with and without "www", its publisher's download host and that host's
// archive.
inline const QStringList LIBREOFFICE_DOWNLOAD_HOSTS{
    QStringLiteral("libreoffice.org"),
    QStringLiteral("www.libreoffice.org"),
    QStringLiteral("download.documentfoundation.org"),
    QStringLiteral("downloadarchive.documentfoundation.org"),
};

// The LibreOffice disk images of macOS: the publisher's download host and that host's archive.
inline const QStringList LIBREOFFICE_DISK_IMAGE_HOSTS{
    QStringLiteral("download.documentfoundation.org"),
    QStringLiteral("downloadarchive.documentfoundation.org"),
};

// The official download pages offered for a manual installation.
inline const QString GHOSTSCRIPT_DOWNLOAD_PAGE = QStringLiteral("https://www.ghostscript.com/releases/gsdnld.html");
inline const QString LIBREOFFICE_DOWNLOAD_PAGE =
    QStringLiteral("https://www.libreoffice.org/download/download-libreoffice/");

// One pinned installer: downloads are enabled only once release engineering has filled the
// digest and the size of that exact file.
struct PinnedInstaller {
  QString version;
  QString direct_installer_url;
  QString filename;
  QString expected_sha256;  // 64 hexadecimal digits
  qint64 expected_bytes;
  QStringList expected_signer_substrings;
  QString validated_at;
};

// The publishers' names as their code-signing certificates carry them, a long and a short form.
inline const QStringList GHOSTSCRIPT_SIGNER_NAMES{QStringLiteral("Artifex Software, Inc."), QStringLiteral("Artifex")};
inline const QStringList LIBREOFFICE_SIGNER_NAMES{QStringLiteral("The Document Foundation"),
                                                  QStringLiteral("Document Foundation")};

inline const PinnedInstaller GHOSTSCRIPT_WINDOWS_INSTALLER{
    QStringLiteral("10.07.1"),
    QStringLiteral("https://github.com/ArtifexSoftware/ghostpdl-downloads/releases/download/gs10071/gs10071w64.exe"),
    QStringLiteral("gs10071w64.exe"),
    QString(),  // to be filled: the SHA-256 of that exact installer
    0,          // to be filled: its exact size in bytes
    GHOSTSCRIPT_SIGNER_NAMES,
    QStringLiteral("2026-08-16")};

inline const PinnedInstaller LIBREOFFICE_WINDOWS_INSTALLER{
    QStringLiteral("26.2.5"),
    QStringLiteral("https://download.documentfoundation.org/libreoffice/stable/26.2.5/win/x86_64/"
                   "LibreOffice_26.2.5_Win_x86-64.msi"),
    QStringLiteral("LibreOffice_26.2.5_Win_x86-64.msi"),
    QString(),  // to be filled: the SHA-256 of that exact installer
    0,          // to be filled: its exact size in bytes
    LIBREOFFICE_SIGNER_NAMES,
    QStringLiteral("2026-08-16")};

// Homebrew's installer package: the hosts its download may use (the code-hosting site's main host
// and two release-asset hosts), one release of the package pinned by its address and SHA-256, and
// the identity after "Developer ID Installer: " in its signature. Until release engineering fills
// the address, the digest and the identity, the package road stays closed.
inline const QStringList HOMEBREW_DOWNLOAD_HOSTS{
    QStringLiteral("github.com"),
    QStringLiteral("objects.githubusercontent.com"),
    QStringLiteral("release-assets.githubusercontent.com"),
};
inline const QString HOMEBREW_PKG_RELEASE_URL{};     // to be filled: ".../releases/download/<version>/Homebrew.pkg"
inline const QString HOMEBREW_PKG_RELEASE_SHA256{};  // to be filled: the SHA-256 of that package
inline const QString HOMEBREW_PKG_SIGNER{};          // to be filled: Homebrew's Developer ID Installer identity

// The product's own publisher: its registered company name as written in the CN and in the O of
// its code-signing certificate's subject, and its domain, which serves the update manifest and
// the update setup (the ".example" placeholder reaches no host until it is filled).
inline const QString PUBLISHER_SIGNER_CN = QStringLiteral("Zorva Solutions");
inline const QString PUBLISHER_SIGNER_O = QStringLiteral("Zorva Solutions");
inline const QString PUBLISHER_DOMAIN = QStringLiteral("zorva-solutions.example");
// The hosts the update setup itself may be downloaded from: the domain and its "www" host.
inline const QStringList PUBLISHER_UPDATE_DOWNLOAD_HOSTS{PUBLISHER_DOMAIN, QStringLiteral("www.") + PUBLISHER_DOMAIN};

}  // namespace installer_release_configuration

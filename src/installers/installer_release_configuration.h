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

// The product's own publisher: its registered company name as written in the CN and in the O of
// its code-signing certificate's subject, and its domain, which serves the update manifest and
// the update setup (the ".example" placeholder reaches no host until it is filled).
inline const QString PUBLISHER_SIGNER_CN = QStringLiteral("Zorva Solutions");
inline const QString PUBLISHER_SIGNER_O = QStringLiteral("Zorva Solutions");
inline const QString PUBLISHER_DOMAIN = QStringLiteral("zorva-solutions.example");

}  // namespace installer_release_configuration

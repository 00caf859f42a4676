#pragma once
// The values of the published installers that release engineering fills and verifies before a
// release: the hosts each download may use. Every entry below is to be verified by release
// engineering against the publishers' current download infrastructure.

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

}  // namespace installer_release_configuration

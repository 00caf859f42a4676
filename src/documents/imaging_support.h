#pragma once
// What the document tools can read as images: Qt's image reader and its plugins, and the HEIC
// reader libheif when the build has it. The names here are the ones shown to the user.

#include <QImage>
#include <QString>

namespace imaging_support {

inline const QString IMAGING_LIBRARY_NAME = QStringLiteral("Qt Image");
inline const QString HEIC_READER_NAME = QStringLiteral("libheif");

// Qt's image reader reads PNG and JPEG.
bool imaging_available();

// The build has libheif and it can decode HEVC images.
bool heic_reader_available();

// The first image of a HEIC file as 8-bit RGB or RGBA; a null image with the reader's text in
// `error` when it cannot be read (or when the build has no HEIC reader).
QImage read_heic_image(const QString& path, QString* error);

}  // namespace imaging_support

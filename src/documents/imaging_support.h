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

// The primary image of a HEIC file, decoded as 8-bit RGB or RGBA.
struct HeicImage {
  QImage image;   // null when not decoded
  QSize size;     // the size the file declares, when it could be read
  QString error;  // the reader's text when the file cannot be read
};

// Decodes the image unless it declares more than `max_pixels` pixels (then `image` stays null
// with `size` set and no error). Without the HEIC reader in the build: the reader's absence.
HeicImage read_heic_image(const QString& path, qint64 max_pixels);

}  // namespace imaging_support

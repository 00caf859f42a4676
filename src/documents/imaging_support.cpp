// Availability of the image readers, and the HEIC decoding through libheif.

#include "documents/imaging_support.h"

#include <QFile>
#include <QImageReader>

#ifdef ZORVA_HAVE_LIBHEIF
#include <libheif/heif.h>
#endif

namespace imaging_support {

bool imaging_available() {
  const QList<QByteArray> formats = QImageReader::supportedImageFormats();
  return formats.contains("png") && formats.contains("jpeg");
}

#ifdef ZORVA_HAVE_LIBHEIF

bool heic_reader_available() { return heif_have_decoder_for_format(heif_compression_HEVC) != 0; }

HeicImage read_heic_image(const QString& path, qint64 max_pixels) {
  HeicImage result;
  heif_context* context = heif_context_alloc();
  heif_image_handle* handle = nullptr;
  heif_image* decoded = nullptr;
  heif_error status = heif_context_read_from_file(context, QFile::encodeName(path).constData(), nullptr);
  // Each step runs only if the previous one succeeded. handle and decoded stay null until
  // obtained, which tells the release code below what there is to free.
  if (status.code == heif_error_Ok) status = heif_context_get_primary_image_handle(context, &handle);
  if (status.code == heif_error_Ok) {
    // The size comes from the handle, before decoding, so an image over the limit reports its
    // dimensions without the memory cost of its pixels.
    result.size = QSize(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle));
    // The product is computed in 64 bits: 50000 x 50000 is 2,500,000,000, more than a 32-bit int
    // holds.
    const bool too_large = static_cast<qint64>(result.size.width()) * result.size.height() > max_pixels;
    const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    if (!too_large) {
      // The chroma asked for here and the QImage format below depend on the same alpha flag and
      // must stay in step: four bytes a pixel with alpha, three without.
      status = heif_decode_image(handle, &decoded, heif_colorspace_RGB,
                                 alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
    }
    if (!too_large && status.code == heif_error_Ok) {
      int stride = 0;
      // Rows may be padded, so the stride libheif reports is passed to QImage instead of being
      // worked out from the width.
      const uint8_t* plane = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
      const int width = heif_image_get_width(decoded, heif_channel_interleaved);
      const int height = heif_image_get_height(decoded, heif_channel_interleaved);
      if (plane && width > 0 && height > 0) {
        // A deep copy: the plane belongs to the decoded image, released below.
        result.image =
            QImage(plane, width, height, stride, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888).copy();
      } else {
        result.error = QStringLiteral("image vide");
      }
    }
  }
  // An image over the limit leaves the status at Ok, hence no error text. The message is copied
  // before the context is freed.
  if (status.code != heif_error_Ok) result.error = QString::fromUtf8(status.message);
  if (decoded) heif_image_release(decoded);
  if (handle) heif_image_handle_release(handle);
  heif_context_free(context);
  return result;
}

#else

bool heic_reader_available() { return false; }

HeicImage read_heic_image(const QString&, qint64) { return {{}, {}, HEIC_READER_NAME + QStringLiteral(" indisponible")}; }

#endif

}  // namespace imaging_support

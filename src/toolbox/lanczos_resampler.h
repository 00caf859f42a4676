#pragma once
// Resizes RGB888 and Grayscale8 images with a separable three-lobe Lanczos filter: the filter's
// support widens by the scale factor when shrinking (so that fine detail averages out instead of
// aliasing), the window stops at the image's edges and its weights are normalised for each output
// pixel, and every value is rounded and clamped to 0..255. Rows are filtered first, then columns.

#include <QImage>
#include <QSize>

namespace lanczos_resampler {

inline constexpr double LANCZOS_LOBES = 3.0;

// The image at the target size, in the source's format. A null source, a target without area or
// a format other than RGB888 and Grayscale8 gives a null image; the source's own size gives a copy.
QImage resize_lanczos(const QImage& source, QSize target);

}  // namespace lanczos_resampler

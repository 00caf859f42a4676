// The separable Lanczos resize: per-output weight tables, a row pass into an 8-bit intermediate
// image, then a column pass.

#include "toolbox/lanczos_resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace lanczos_resampler {

namespace {

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double lanczos(double x) { return (x > -LANCZOS_LOBES && x < LANCZOS_LOBES) ? sinc(x) * sinc(x / LANCZOS_LOBES) : 0.0; }

// The input window and normalised weights of each output position along one axis.
struct AxisWeights {
  int window = 0;                // weights stored per output position
  std::vector<int> first;        // first input index of each output position
  std::vector<int> count;        // inputs actually used (the window cut at the edges)
  std::vector<float> weights;    // window * outputs, row-major by output
};

AxisWeights axis_weights(int in_size, int out_size) {
  const double scale = static_cast<double>(in_size) / out_size;
  const double filter_scale = std::max(scale, 1.0);
  const double support = LANCZOS_LOBES * filter_scale;
  AxisWeights axis;
  axis.window = static_cast<int>(std::ceil(support)) * 2 + 1;
  axis.first.resize(out_size);
  axis.count.resize(out_size);
  axis.weights.assign(static_cast<size_t>(axis.window) * out_size, 0.0f);
  for (int out = 0; out < out_size; ++out) {
    const double center = (out + 0.5) * scale;
    const int low = std::max(0, static_cast<int>(center - support + 0.5));
    const int high = std::min(in_size, static_cast<int>(center + support + 0.5));
    const int used = std::min(high - low, axis.window);
    std::vector<double> raw(used);
    double total = 0.0;
    for (int i = 0; i < used; ++i) {
      raw[i] = lanczos((low + i - center + 0.5) / filter_scale);
      total += raw[i];
    }
    axis.first[out] = low;
    axis.count[out] = used;
    float* row = axis.weights.data() + static_cast<size_t>(out) * axis.window;
    for (int i = 0; i < used; ++i) row[i] = static_cast<float>(total != 0.0 ? raw[i] / total : 0.0);
  }
  return axis;
}

uchar to_byte(float value) { return static_cast<uchar>(std::clamp(std::lround(value), 0L, 255L)); }

// Each row resampled to the new width; `channels` interleaved bytes per pixel.
QImage resize_rows(const QImage& source, int width, int channels) {
  QImage out(width, source.height(), source.format());
  const AxisWeights axis = axis_weights(source.width(), width);
  std::vector<float> sums(channels);
  for (int y = 0; y < source.height(); ++y) {
    const uchar* in = source.constScanLine(y);
    uchar* line = out.scanLine(y);
    for (int x = 0; x < width; ++x) {
      std::fill(sums.begin(), sums.end(), 0.0f);
      const float* weights = axis.weights.data() + static_cast<size_t>(x) * axis.window;
      const uchar* pixel = in + static_cast<size_t>(axis.first[x]) * channels;
      for (int i = 0; i < axis.count[x]; ++i, pixel += channels) {
        for (int c = 0; c < channels; ++c) sums[c] += weights[i] * pixel[c];
      }
      for (int c = 0; c < channels; ++c) line[x * channels + c] = to_byte(sums[c]);
    }
  }
  return out;
}

// Each column resampled to the new height, a whole output row at a time.
QImage resize_columns(const QImage& source, int height, int channels) {
  QImage out(source.width(), height, source.format());
  const AxisWeights axis = axis_weights(source.height(), height);
  const int row_bytes = source.width() * channels;
  std::vector<float> sums(row_bytes);
  for (int y = 0; y < height; ++y) {
    std::fill(sums.begin(), sums.end(), 0.0f);
    const float* weights = axis.weights.data() + static_cast<size_t>(y) * axis.window;
    for (int i = 0; i < axis.count[y]; ++i) {
      const uchar* in = source.constScanLine(axis.first[y] + i);
      const float weight = weights[i];
      for (int b = 0; b < row_bytes; ++b) sums[b] += weight * in[b];
    }
    uchar* line = out.scanLine(y);
    for (int b = 0; b < row_bytes; ++b) line[b] = to_byte(sums[b]);
  }
  return out;
}

}  // namespace

QImage resize_lanczos(const QImage& source, QSize target) {
  if (source.isNull() || target.isEmpty()) return {};
  int channels = 0;
  if (source.format() == QImage::Format_RGB888) channels = 3;
  if (source.format() == QImage::Format_Grayscale8) channels = 1;
  if (channels == 0) return {};
  QImage image = source;
  if (target.width() != image.width()) image = resize_rows(image, target.width(), channels);
  if (target.height() != image.height()) image = resize_columns(image, target.height(), channels);
  return image;
}

}  // namespace lanczos_resampler

// Pictures for the warp viewer: 8-bit RGB in memory, PNG and JPEG on disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace warpkit {

// Interleaved samples, row-major, no padding between rows.
template <typename T>
struct Image {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<T> data;

  Image() = default;
  Image(int w, int h, int c, T fill = T())
      : width(w),
        height(h),
        channels(c),
        data(static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(c), fill) {}

  T* at(int x, int y) {
    return data.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                             static_cast<size_t>(channels);
  }
  const T* at(int x, int y) const {
    return data.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                             static_cast<size_t>(channels);
  }
};

using RgbImage = Image<uint8_t>;

// Reads a PNG or a JPEG (chosen by the file's first bytes, not its name) into
// 8-bit RGB: grey, palette, alpha and 16-bit PNGs are converted. Returns false
// with a reason in *err.
bool read_image(const std::string& path, RgbImage* img, std::string* err);

// The same from a file's bytes in memory (an upload); `name` leads the
// messages. Pictures of more than max_pixels pixels are refused from their
// header, before anything is allocated for them.
bool decode_image(const std::string& bytes, const std::string& name, long max_pixels, RgbImage* img,
                  std::string* err);

// Writes 8-bit RGB (3 channels) or grey (1 channel) as PNG.
bool write_png(const std::string& path, const RgbImage& img, std::string* err);

// Writes 8-bit RGB as baseline JPEG (for snapshots that stand in for a camera's).
bool write_jpeg(const std::string& path, const RgbImage& img, int quality, std::string* err);

// The two encoders into memory.
bool encode_png(const RgbImage& img, std::string* out, std::string* err);
bool encode_jpeg(const RgbImage& img, int quality, std::string* out, std::string* err);

}  // namespace warpkit

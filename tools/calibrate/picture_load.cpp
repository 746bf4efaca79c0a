/*
 * Takes a picture from its file to board corners within a memory budget. The size is read from the
 * first bytes of the file and turned into an estimate of working memory, which must pass a gate
 * shared by the worker threads before the pixels are decoded. Large pictures are searched in a
 * reduced copy, and the corners found are scaled back and refined at full size. The amount taken
 * from the gate has to be given back unchanged after use. The EXIF focal length is read separately
 * and takes no part in this.
 */
#include "picture_load.h"

#include <libexif/exif-data.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace calib {
namespace {

// Pictures up to this size are searched as they are; larger ones in a copy
// of kSearchPixels, so the detector (which searches that copy again at
// twice the size when a small board is not found) stays near 600 MB.
constexpr double kDirectPixels = 1.0e6;
constexpr double kSearchPixels = 0.5e6;
constexpr double kBytesPerPixel = 300;

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};

// These build numbers byte by byte, so the result depends neither on the machine's byte order nor
// on the alignment of p.
uint32_t be16(const unsigned char* p) { return static_cast<uint32_t>(p[0] << 8 | p[1]); }
uint32_t be32(const unsigned char* p) { return be16(p) << 16 | be16(p + 2); }
uint32_t le16(const unsigned char* p) { return static_cast<uint32_t>(p[1] << 8 | p[0]); }
uint32_t le32(const unsigned char* p) { return le16(p + 2) << 16 | le16(p); }

// JPEG: the size is in the first start-of-frame segment.
bool jpeg_size(FILE* f, PictureHeader* h) {
  unsigned char m[9];
  if (fseek(f, 2, SEEK_SET) != 0) return false;
  for (int segments = 0; segments < 10000; ++segments) {
    int c = fgetc(f);
    while (c == 0xFF) c = fgetc(f);  // fill bytes before a marker
    if (c == EOF) return false;
    if (c == 0xD8 || (c >= 0xD0 && c <= 0xD7) || c == 0x01) continue;  // no length
    if (fread(m, 1, 2, f) != 2) return false;
    const long len = be16(m);
    if (len < 2) return false;
    // C4, C8 and CC lie in the start-of-frame range but are other kinds of segment, so no size may
    // be read from them.
    const bool sof = c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xC8 && c != 0xCC;
    if (sof) {
      // The length counts its own two bytes. Of the five read next, the first is the sample
      // precision, then come height and width, in that order.
      if (len < 7 || fread(m, 1, 5, f) != 5) return false;
      h->height = be16(m + 1), h->width = be16(m + 3);
      return true;
    }
    // Two of the len bytes are already read; skipping len - 2 lands on the next marker.
    if (fseek(f, len - 2, SEEK_CUR) != 0) return false;
  }
  return false;
}

// TIFF: the first directory's ImageWidth (256) and ImageLength (257).
bool tiff_size(FILE* f, bool le, PictureHeader* h) {
  unsigned char b[12];
  auto u16 = [&](const unsigned char* p) { return le ? le16(p) : be16(p); };
  auto u32 = [&](const unsigned char* p) { return le ? le32(p) : be32(p); };
  if (fseek(f, 4, SEEK_SET) != 0 || fread(b, 1, 4, f) != 4) return false;
  if (fseek(f, static_cast<long>(u32(b)), SEEK_SET) != 0 || fread(b, 1, 2, f) != 2) return false;
  const uint32_t n = u16(b);
  for (uint32_t i = 0; i < n && i < 4096; ++i) {
    if (fread(b, 1, 12, f) != 12) return false;
    const uint32_t tag = u16(b), type = u16(b + 2);
    // A 16-bit value (type 3) fills only the first two bytes of its field. Read as 32 bits in a
    // big-endian file, a width of 4000 would come out as 262144000.
    const uint32_t v = type == 3 ? u16(b + 8) : u32(b + 8);
    if (tag == 256) h->width = v;
    if (tag == 257) h->height = v;
  }
  return h->width > 0 && h->height > 0;
}

// PNM: "P1".."P6", then width and height as decimal numbers, comments allowed.
bool pnm_size(FILE* f, PictureHeader* h) {
  if (fseek(f, 2, SEEK_SET) != 0) return false;
  long v[2] = {0, 0};
  for (long& x : v) {
    int c = fgetc(f);
    // A comment runs to the end of its line and may be followed by more blanks or comments. At the
    // end of the file the loop stops, and the digit test below fails.
    while (c == '#' || std::isspace(c)) {
      if (c == '#')
        while (c != '\n' && c != EOF) c = fgetc(f);
      c = fgetc(f);
    }
    if (!std::isdigit(c)) return false;
    for (int digits = 0; std::isdigit(c) && digits < 12; ++digits, c = fgetc(f)) x = x * 10 + (c - '0');
  }
  h->width = v[0], h->height = v[1];
  return true;
}

}  // namespace

bool read_picture_header(const std::string& path, PictureHeader* h, std::string* err) {
  std::unique_ptr<FILE, FileCloser> f(fopen(path.c_str(), "rb"));
  if (!f) {
    *err = path + ": cannot open (" + strerror(errno) + ")";
    return false;
  }
  *h = PictureHeader{};
  // Zero filled, so bytes past the end of a short file read as 0.
  unsigned char b[32] = {};
  const size_t n = fread(b, 1, sizeof b, f.get());
  bool ok = true;
  if (n >= 8 && memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) {
    h->format = "PNG";
    ok = n >= 24 && memcmp(b + 12, "IHDR", 4) == 0;
    h->width = be32(b + 16), h->height = be32(b + 20);
  } else if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) {
    h->format = "JPEG";
    ok = jpeg_size(f.get(), h);
  } else if (n >= 26 && b[0] == 'B' && b[1] == 'M') {
    h->format = "BMP";
    h->width = static_cast<int32_t>(le32(b + 18));
    // A BMP whose rows run from the top down stores its height as a negative number.
    h->height = std::labs(static_cast<int32_t>(le32(b + 22)));
  } else if (n >= 8 && (memcmp(b, "II*\0", 4) == 0 || memcmp(b, "MM\0*", 4) == 0)) {
    h->format = "TIFF";
    ok = tiff_size(f.get(), b[0] == 'I', h);
  } else if (n >= 30 && memcmp(b, "RIFF", 4) == 0 && memcmp(b + 8, "WEBP", 4) == 0) {
    h->format = "WebP";
    if (memcmp(b + 12, "VP8 ", 4) == 0) {
      // The size takes the low 14 bits; the two above them are a scaling hint.
      h->width = le16(b + 26) & 0x3FFF, h->height = le16(b + 28) & 0x3FFF;
    } else if (memcmp(b + 12, "VP8L", 4) == 0) {
      const uint32_t v = le32(b + 21);
      // Lossless and extended headers store each side less one: a stored 639 means 640 pixels.
      h->width = (v & 0x3FFF) + 1, h->height = ((v >> 14) & 0x3FFF) + 1;
    } else if (memcmp(b + 12, "VP8X", 4) == 0) {
      h->width = (b[24] | b[25] << 8 | b[26] << 16) + 1, h->height = (b[27] | b[28] << 8 | b[29] << 16) + 1;
    } else {
      ok = false;
    }
  } else if (n >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6') {
    h->format = "PNM";
    ok = pnm_size(f.get(), h);
  }
  // An unknown kind leaves format empty and ok true, so it passes with a size of 0 x 0.
  if (!ok || (*h->format && (h->width <= 0 || h->height <= 0))) {
    *err = path + ": a broken " + h->format + " header";
    return false;
  }
  return true;
}

bool read_grey_picture(const std::string& path, cv::Mat* grey, std::string* err) {
  PictureHeader h;
  if (!read_picture_header(path, &h, err)) return false;
  if (*h.format && h.width * h.height > kMaxPicturePixels) {
    char b[200];
    snprintf(b, sizeof b,
             ": its %s header claims %ldx%ld pixels, more than the %ld million a calibration takes", h.format,
             h.width, h.height, kMaxPicturePixels / 1000000);
    *err = path + b;
    return false;
  }
  // OpenCV reports what it cannot decode by an exception or an empty picture.
  try {
    *grey = cv::imread(path, cv::IMREAD_GRAYSCALE);
  } catch (const cv::Exception& e) {
    // Leaves the picture empty, so the test below handles both ways of failing.
    grey->release();
  }
  if (grey->empty()) {
    *err = path + ": not a picture OpenCV can read" +
           (*h.format ? std::string(" (a broken ") + h.format + ")" : "");
    return false;
  }
  return true;
}

void MemoryGate::enter(double bytes) {
  std::unique_lock<std::mutex> hold(lock_);
  // A picture that needs more than the whole budget would wait for ever without the inside_ == 0
  // case. Once it is in, free_ is negative and keeps the others out until it leaves.
  changed_.wait(hold, [&] { return inside_ == 0 || bytes <= free_; });
  free_ -= bytes;
  ++inside_;
}

void MemoryGate::leave(double bytes) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    free_ = std::min(budget_, free_ + bytes);
    --inside_;
  }
  // Waiting pictures need different amounts, so all are woken: the one that fits may not be the
  // first.
  changed_.notify_all();
}

double detection_bytes(long width, long height) {
  const double px = static_cast<double>(width) * static_cast<double>(height);
  // The picture and the detector's working set, which doubles its search
  // copy's side when a small board is not found at once.
  const double search = px <= kDirectPixels ? px : kSearchPixels;
  // A picture of 640 x 480 counts about 369 MB, so two fit the budget of about 805 MB. One of 12
  // million pixels counts 612 MB and one of a million 1.2 GB, so each of these keeps a second of
  // its kind waiting.
  return px + kBytesPerPixel * 4 * search;
}

bool with_picture(const std::string& path, MemoryGate* gate, const std::function<void(const cv::Mat&)>& use,
                  std::string* err) {
  PictureHeader h;
  if (!read_picture_header(path, &h, err)) return false;
  // A kind of file whose header is not read here may be of any size: it
  // waits for the whole budget.
  const double bytes = *h.format ? detection_bytes(h.width, h.height) : kPictureBudget;
  gate->enter(bytes);
  cv::Mat grey;
  const bool ok = read_grey_picture(path, &grey, err);
  if (ok) use(grey);
  gate->leave(bytes);
  return ok;
}

bool detect_board_bounded(const cv::Mat& grey, const BoardShape& board, Picture* pic) {
  const double px = static_cast<double>(grey.total());
  // A grid of dots takes its centres from the picture itself.
  if (px <= kDirectPixels || board.dots) return detect_board(grey, board, pic);
  // The root, because k scales each side and the pixel count falls with its square: 4000 x 3000
  // gives k = 0.204 and a copy of 816 x 612.
  const double k = std::sqrt(kSearchPixels / px);
  cv::Mat small;
  cv::resize(grey, small, cv::Size(), k, k, cv::INTER_AREA);
  // Taken from the real sizes, as the copy's sides are rounded to whole pixels. With kx = 4.902, x
  // = 100 in the copy becomes 100.5 * 4.902 - 0.5 = 492.1 in the picture.
  const double kx = static_cast<double>(grey.cols) / small.cols,
               ky = static_cast<double>(grey.rows) / small.rows;
  if (!detect_board(small, board, pic)) return false;
  // Pixel i of the copy covers the picture's pixels from i kx - 0.5 on.
  double spacing = 1e9;
  for (auto& c : pic->corners)
    c = cv::Point2f(static_cast<float>((c.x + 0.5) * kx - 0.5), static_cast<float>((c.y + 0.5) * ky - 0.5));
  // Only corners with consecutive ids are compared; across a missing one the gap could be wider
  // than the real spacing.
  for (size_t i = 0; i + 1 < pic->corners.size(); ++i)
    if (pic->ids[i + 1] == pic->ids[i] + 1)
      spacing = std::min(spacing, cv::norm(pic->corners[i + 1] - pic->corners[i]));
  // Keeps the window clear of the neighbouring corners: a spacing of 40 pixels gives 12, a window
  // of 25 x 25. With no consecutive ids spacing stays 1e9 and the upper limit of 24 holds.
  const int half = std::clamp(static_cast<int>(spacing * 0.3), 2, 24);
  const std::vector<cv::Point2f> before = pic->corners;
  cv::cornerSubPix(grey, pic->corners, cv::Size(half, half), cv::Size(-1, -1),
                   cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 40, 0.001));
  // A refinement that wanders further than the copy's own pixel is not one.
  for (size_t i = 0; i < before.size(); ++i)
    if (cv::norm(pic->corners[i] - before[i]) > std::max(kx, ky)) pic->corners[i] = before[i];
  return true;
}

double exif_focal_mm(const std::string& path) {
  ExifData* d = exif_data_new_from_file(path.c_str());
  if (!d) return 0;
  double mm = 0;
  ExifEntry* e = exif_content_get_entry(d->ifd[EXIF_IFD_EXIF], EXIF_TAG_FOCAL_LENGTH);
  if (e && e->format == EXIF_FORMAT_RATIONAL && e->components >= 1) {
    // The value is stored in the byte order of the file's EXIF block, which differs between files.
    const ExifRational r = exif_get_rational(e->data, exif_data_get_byte_order(d));
    if (r.denominator > 0) mm = static_cast<double>(r.numerator) / r.denominator;
  }
  exif_data_unref(d);
  return mm;
}

std::string exif_focal_line(const std::vector<std::string>& paths, double* common_mm) {
  std::vector<std::pair<double, int>> seen;  // focal length, pictures
  for (const std::string& p : paths) {
    // Rounded to hundredths so that the exact comparison below groups near-equal values: 4.2499
    // and 4.2501 both become 4.25.
    const double mm = std::round(exif_focal_mm(p) * 100) / 100;
    if (mm <= 0) continue;
    auto it = std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == mm; });
    if (it == seen.end())
      seen.push_back({mm, 1});
    else
      ++it->second;
  }
  *common_mm = 0;
  if (seen.empty()) return "";
  int with = 0;
  for (const auto& s : seen) with += s.second;
  char b[96];
  std::string line = "EXIF focal length:";
  for (size_t i = 0; i < seen.size(); ++i) {
    snprintf(b, sizeof b, "%s %g mm (%d of %zu pictures)", i ? "," : "", seen[i].first, seen[i].second,
             paths.size());
    line += b;
  }
  // One value is not enough, every picture must carry it: with 9 of 10 the line is still written
  // but *common_mm stays 0.
  if (seen.size() == 1 && with == static_cast<int>(paths.size())) *common_mm = seen[0].first;
  return line;
}

}  // namespace calib

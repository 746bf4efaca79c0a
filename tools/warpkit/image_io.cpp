/*
 * Decodes PNG and JPEG pictures into tightly packed 8-bit samples and encodes them again, on disk
 * or in memory. Both kinds of storage become a FILE*, so one set of stream readers and writers
 * serves them all, and read_stream picks the reader by signature. The size is checked between
 * reading the header and allocating the pixels. Codec failures come back as false with the reason
 * in *err: libpng's arrive as return values, libjpeg's through longjmp.
 */
#include "image_io.h"

#include <png.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace warpkit {
namespace {

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

File open_file(const std::string& path, const char* mode, std::string* err) {
  File f(fopen(path.c_str(), mode));
  if (!f) *err = path + ": " + strerror(errno);
  return f;
}

// Large pictures are refused rather than allocated blindly: a corrupt header
// must not make the tool ask for gigabytes.
constexpr long kMaxPixels = 16384L * 16384L;

// The limit is inclusive: with kMaxPixels, 16384x16384 passes and 16385x16384 is refused. Zero or
// negative sides are refused first, and their message leaves the limit out.
bool size_ok(long w, long h, long max_pixels, const std::string& path, std::string* err) {
  if (w <= 0 || h <= 0 || w * h > max_pixels) {
    *err = path + ": unsupported picture size " + std::to_string(w) + "x" + std::to_string(h) +
           (w > 0 && h > 0 ? " (at most " + std::to_string(max_pixels) + " pixels)" : "");
    return false;
  }
  return true;
}

// libpng's simplified interface keeps its error handling inside libpng, so
// no longjmp crosses our C++ objects.
bool read_png(FILE* fp, const std::string& path, long max_pixels, RgbImage* img, std::string* err) {
  png_image pi;
  memset(&pi, 0, sizeof pi);
  pi.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_stdio(&pi, fp)) {
    *err = path + ": bad PNG: " + pi.message;
    return false;
  }
  if (!size_ok(static_cast<long>(pi.width), static_cast<long>(pi.height), max_pixels, path, err)) {
    // After a successful begin, libpng holds its read state until the picture is finished or
    // freed, so giving up here must free it.
    png_image_free(&pi);
    return false;
  }
  // Chosen between begin and finish, this makes libpng convert whatever the file holds to three
  // 8-bit channels. The row stride of 0 below means rows without padding, which is the layout of
  // Image.
  pi.format = PNG_FORMAT_RGB;
  // Decoding into a local picture leaves *img untouched when the pixel data turns out to be bad.
  RgbImage out(static_cast<int>(pi.width), static_cast<int>(pi.height), 3);
  if (!png_image_finish_read(&pi, nullptr, out.data.data(), 0, nullptr)) {
    *err = path + ": bad PNG: " + pi.message;
    png_image_free(&pi);
    return false;
  }
  *img = std::move(out);
  return true;
}

// mgr must stay the first member: libjpeg hands back only a pointer to it, and jpeg_error_fn casts
// that pointer to the whole struct.
struct JpegErr {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char msg[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit never returns, and its default ends the process. The text is
// formatted before the jump, while cinfo is still intact, so the setjmp branch can report it.
void jpeg_error_fn(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegErr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->msg);
  longjmp(e->jump, 1);
}

// libjpeg reports errors by longjmp: the decoder writes straight into *img,
// whose address is fixed before setjmp, so nothing the jump skips over needs
// its destructor run. On failure *img is left empty.
bool read_jpeg(FILE* fp, const std::string& path, long max_pixels, RgbImage* img, std::string* err) {
  jpeg_decompress_struct cinfo;
  JpegErr jerr;
  jerr.msg[0] = 0;
  cinfo.err = jpeg_std_error(&jerr.mgr);
  jerr.mgr.error_exit = jpeg_error_fn;
  // Entered a second time, with a non-zero value, when any libjpeg call below fails. It has to be
  // armed before the first of those calls, since jpeg_error_fn jumps here.
  if (setjmp(jerr.jump)) {
    jpeg_destroy_decompress(&cinfo);
    *img = RgbImage();
    *err = path + ": bad JPEG: " + jerr.msg;
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, fp);
  jpeg_read_header(&cinfo, TRUE);
  // Set after the header is read, because jpeg_read_header fills in the default output colour
  // space, and before decompression starts, which fixes the conversion.
  cinfo.out_color_space = JCS_RGB;
  if (!size_ok(static_cast<long>(cinfo.image_width), static_cast<long>(cinfo.image_height), max_pixels, path,
               err)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_start_decompress(&cinfo);
  *img = RgbImage(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height), 3);
  // libjpeg advances output_scanline as it delivers rows, so it serves as both the loop counter
  // and the index of the row to fill.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = img->at(0, static_cast<int>(cinfo.output_scanline));
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

namespace {

// Peeks at up to eight bytes and rewinds, so the stream must be seekable and the decoder sees it
// from the start. A PNG needs all eight signature bytes; three are enough for a JPEG, and a
// shorter file falls through to the error.
bool read_stream(FILE* f, const std::string& name, long max_pixels, RgbImage* img, std::string* err) {
  unsigned char magic[8] = {0};
  size_t n = fread(magic, 1, sizeof magic, f);
  rewind(f);
  if (n == 8 && png_sig_cmp(magic, 0, 8) == 0) return read_png(f, name, max_pixels, img, err);
  if (n >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF)
    return read_jpeg(f, name, max_pixels, img, err);
  *err = name + ": not a PNG or JPEG picture";
  return false;
}

bool write_png_stream(FILE* f, const std::string& name, const RgbImage& img, std::string* err) {
  if (img.channels != 3 && img.channels != 1) {
    *err = "write_png: only grey or RGB pictures";
    return false;
  }
  png_image pi;
  memset(&pi, 0, sizeof pi);
  pi.version = PNG_IMAGE_VERSION;
  pi.width = static_cast<png_uint_32>(img.width);
  pi.height = static_cast<png_uint_32>(img.height);
  pi.format = img.channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  // Views are written often and looked at once: speed over file size.
  pi.flags = PNG_IMAGE_FLAG_FAST;
  if (!png_image_write_to_stdio(&pi, f, 0, img.data.data(), 0, nullptr)) {
    *err = name + ": PNG write failed: " + pi.message;
    return false;
  }
  // Flushing here brings out write errors, such as a full disk, that would otherwise surface only
  // in fclose, where FileCloser ignores them. For a MemoryFile it also brings the buffer pointer
  // and length up to date.
  if (fflush(f) != 0 || ferror(f)) {
    *err = name + ": " + strerror(errno);
    return false;
  }
  return true;
}

bool write_jpeg_stream(FILE* f, const std::string& name, const RgbImage& img, int quality, std::string* err) {
  if (img.channels != 3) {
    *err = "write_jpeg: only RGB pictures";
    return false;
  }
  jpeg_compress_struct cinfo;
  JpegErr jerr;
  jerr.msg[0] = 0;
  cinfo.err = jpeg_std_error(&jerr.mgr);
  jerr.mgr.error_exit = jpeg_error_fn;
  if (setjmp(jerr.jump)) {
    jpeg_destroy_compress(&cinfo);
    *err = name + ": JPEG write failed: " + jerr.msg;
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = static_cast<JDIMENSION>(img.width);
  cinfo.image_height = static_cast<JDIMENSION>(img.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that is set first; the quality follows because the
  // defaults would overwrite it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg's row type is not const, but the compressor only reads the samples.
    JSAMPROW row = const_cast<JSAMPROW>(img.at(0, static_cast<int>(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  if (fflush(f) != 0 || ferror(f)) {
    *err = name + ": " + strerror(errno);
    return false;
  }
  return true;
}

// A growing buffer behind a FILE*, so the encoders above serve memory too.
class MemoryFile {
 public:
  MemoryFile() : f_(open_memstream(&buf_, &len_)) {}
  // The stream is closed first because fclose may still write to the buffer; the buffer comes from
  // open_memstream and belongs to the caller, hence free.
  ~MemoryFile() {
    if (f_) fclose(f_);
    free(buf_);
  }
  // The stream keeps the addresses of buf_ and len_, and a copy would close and free the same
  // things twice.
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  FILE* get() { return f_; }
  // Valid after the writer's fflush.
  std::string take() { return std::string(buf_ ? buf_ : "", len_); }

 private:
  // buf_ and len_ must be declared before f_: members are initialised in this order, and a later
  // initialiser would wipe what open_memstream stored.
  char* buf_ = nullptr;
  size_t len_ = 0;
  FILE* f_;
};

}  // namespace

bool read_image(const std::string& path, RgbImage* img, std::string* err) {
  File f = open_file(path, "rb", err);
  if (!f) return false;
  return read_stream(f.get(), path, kMaxPixels, img, err);
}

bool decode_image(const std::string& bytes, const std::string& name, long max_pixels, RgbImage* img,
                  std::string* err) {
  if (bytes.empty()) {
    *err = name + ": empty file";
    return false;
  }
  // The stream reads directly from bytes without changing them, so the const_cast is only for
  // fmemopen's signature.
  File f(fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb"));
  if (!f) {
    *err = name + ": " + strerror(errno);
    return false;
  }
  // A caller can tighten the built-in limit but not raise it.
  return read_stream(f.get(), name, std::min(max_pixels, kMaxPixels), img, err);
}

bool encode_png(const RgbImage& img, std::string* out, std::string* err) {
  MemoryFile m;
  if (!m.get() || !write_png_stream(m.get(), "PNG", img, err)) return false;
  *out = m.take();
  return true;
}

bool encode_jpeg(const RgbImage& img, int quality, std::string* out, std::string* err) {
  MemoryFile m;
  if (!m.get() || !write_jpeg_stream(m.get(), "JPEG", img, quality, err)) return false;
  *out = m.take();
  return true;
}

bool write_png(const std::string& path, const RgbImage& img, std::string* err) {
  File f = open_file(path, "wb", err);
  // When opening fails, open_file has already set *err and the writer is not run.
  return f && write_png_stream(f.get(), path, img, err);
}

bool write_jpeg(const std::string& path, const RgbImage& img, int quality, std::string* err) {
  File f = open_file(path, "wb", err);
  return f && write_jpeg_stream(f.get(), path, img, quality, err);
}

}  // namespace warpkit

/*
 * Reads PNG and JPEG files into 8-bit RGB pictures and writes them back out. Reading picks the
 * decoder from the file's first bytes and checks the size in the header before any pixel memory is
 * taken. PNG goes through libpng's simplified interface, which returns errors, while JPEG goes
 * through libjpeg, whose errors jump back to a setjmp in the calling function. All functions
 * report failure as false with a reason in *err, and a file handle closes itself on every return
 * path.
 */
#include "image_io.h"

#include <png.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

namespace warpview {
namespace {

// The result of fclose is dropped here, which is why the writers flush and check the stream
// themselves before they return.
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

// The limit is on the product, not on each side: 16384x16384 and 32768x8192 both pass, 16385x16384
// does not. Zero sides are refused as well.
bool size_ok(long w, long h, const std::string& path, std::string* err) {
  if (w <= 0 || h <= 0 || w * h > kMaxPixels) {
    *err = path + ": unsupported picture size " + std::to_string(w) + "x" + std::to_string(h);
    return false;
  }
  return true;
}

// libpng's simplified interface keeps its error handling inside libpng, so
// no longjmp crosses our C++ objects.
bool read_png(FILE* fp, const std::string& path, RgbImage* img, std::string* err) {
  png_image pi;
  // libpng expects the structure zeroed and its version set before the first call.
  memset(&pi, 0, sizeof pi);
  pi.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_stdio(&pi, fp)) {
    *err = path + ": bad PNG: " + pi.message;
    return false;
  }
  // Just the header has been read at this point, so an oversized picture is turned down before its
  // buffer exists. The decoder's state must then be freed by hand, because finish_read will not
  // run.
  if (!size_ok(static_cast<long>(pi.width), static_cast<long>(pi.height), path, err)) {
    png_image_free(&pi);
    return false;
  }
  // Makes libpng convert grey, palette and 16-bit files to three 8-bit channels. The row stride of
  // 0 below means packed rows: a picture 5 pixels wide has rows of 15 bytes.
  pi.format = PNG_FORMAT_RGB;
  RgbImage out(static_cast<int>(pi.width), static_cast<int>(pi.height), 3);
  if (!png_image_finish_read(&pi, nullptr, out.data.data(), 0, nullptr)) {
    *err = path + ": bad PNG: " + pi.message;
    png_image_free(&pi);
    return false;
  }
  *img = std::move(out);
  return true;
}

struct JpegErr {
  // Has to stay the first member: libjpeg holds a pointer to mgr, and the error handler casts that
  // pointer back to the whole structure.
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char msg[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default handler, which ends the process. It must not return, since libjpeg
// does not expect to go on after an error, so it saves the message and jumps.
void jpeg_error_fn(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegErr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->msg);
  longjmp(e->jump, 1);
}

// libjpeg reports errors by longjmp: the decoder writes straight into *img,
// whose address is fixed before setjmp, so nothing the jump skips over needs
// its destructor run. On failure *img is left empty.
bool read_jpeg(FILE* fp, const std::string& path, RgbImage* img, std::string* err) {
  jpeg_decompress_struct cinfo;
  JpegErr jerr;
  jerr.msg[0] = 0;
  cinfo.err = jpeg_std_error(&jerr.mgr);
  jerr.mgr.error_exit = jpeg_error_fn;
  // Armed before the first libjpeg call that can fail. setjmp returns 0 on the way in and 1 when
  // jpeg_error_fn jumps back.
  if (setjmp(jerr.jump)) {
    jpeg_destroy_decompress(&cinfo);
    *img = RgbImage();
    *err = path + ": bad JPEG: " + jerr.msg;
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, fp);
  jpeg_read_header(&cinfo, TRUE);
  // Must stand between reading the header, which sets a default for this field, and starting
  // decompression, which acts on it.
  cinfo.out_color_space = JCS_RGB;
  if (!size_ok(static_cast<long>(cinfo.image_width), static_cast<long>(cinfo.image_height), path, err)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_start_decompress(&cinfo);
  *img = RgbImage(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height), 3);
  // libjpeg advances output_scanline itself as rows are delivered, so the row pointer is worked
  // out afresh on each turn.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = img->at(0, static_cast<int>(cinfo.output_scanline));
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

bool read_image(const std::string& path, RgbImage* img, std::string* err) {
  File f = open_file(path, "rb", err);
  if (!f) return false;
  unsigned char magic[8] = {0};
  size_t n = fread(magic, 1, sizeof magic, f.get());
  // The decoders need the signature too, so the stream goes back to its start.
  rewind(f.get());
  // The count guards short files: fewer than 8 bytes cannot be a PNG, while 3 are enough to
  // recognise a JPEG.
  if (n == 8 && png_sig_cmp(magic, 0, 8) == 0) return read_png(f.get(), path, img, err);
  if (n >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) return read_jpeg(f.get(), path, img, err);
  *err = path + ": not a PNG or JPEG picture";
  return false;
}

bool write_png(const std::string& path, const RgbImage& img, std::string* err) {
  // Checked before the file is opened, because opening for writing would empty an existing file.
  if (img.channels != 3 && img.channels != 1) {
    *err = "write_png: only grey or RGB pictures";
    return false;
  }
  File f = open_file(path, "wb", err);
  if (!f) return false;
  png_image pi;
  memset(&pi, 0, sizeof pi);
  pi.version = PNG_IMAGE_VERSION;
  pi.width = static_cast<png_uint_32>(img.width);
  pi.height = static_cast<png_uint_32>(img.height);
  pi.format = img.channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  // Views are written often and looked at once: speed over file size.
  pi.flags = PNG_IMAGE_FLAG_FAST;
  if (!png_image_write_to_stdio(&pi, f.get(), 0, img.data.data(), 0, nullptr)) {
    *err = path + ": PNG write failed: " + pi.message;
    return false;
  }
  // Buffered bytes may reach the disk only here, so a full disk can show up at this flush even
  // though the encoder succeeded.
  if (fflush(f.get()) != 0 || ferror(f.get())) {
    *err = path + ": " + strerror(errno);
    return false;
  }
  return true;
}

bool write_jpeg(const std::string& path, const RgbImage& img, int quality, std::string* err) {
  if (img.channels != 3) {
    *err = "write_jpeg: only RGB pictures";
    return false;
  }
  File f = open_file(path, "wb", err);
  if (!f) return false;
  jpeg_compress_struct cinfo;
  JpegErr jerr;
  jerr.msg[0] = 0;
  cinfo.err = jpeg_std_error(&jerr.mgr);
  jerr.mgr.error_exit = jpeg_error_fn;
  // The file handle was created before this point, so a jump back here skips no destructor and the
  // handle closes on return.
  if (setjmp(jerr.jump)) {
    jpeg_destroy_compress(&cinfo);
    *err = path + ": JPEG write failed: " + jerr.msg;
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f.get());
  cinfo.image_width = static_cast<JDIMENSION>(img.width);
  cinfo.image_height = static_cast<JDIMENSION>(img.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Needs in_color_space to be set already, and must come before jpeg_set_quality, whose tables it
  // would otherwise overwrite.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg's interface takes non-const rows, but the compressor just reads them.
    JSAMPROW row = const_cast<JSAMPROW>(img.at(0, static_cast<int>(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  if (fflush(f.get()) != 0 || ferror(f.get())) {
    *err = path + ": " + strerror(errno);
    return false;
  }
  return true;
}

}  // namespace warpview

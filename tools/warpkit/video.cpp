/*
 * Moves frames between compressed files and packed RGB images, with the FFmpeg objects of each
 * direction held in a private Impl. Reading goes from the demuxer to the decoder and then through
 * the scaler, which changes the pixel format; writing takes the same road backwards, to an encoder
 * and a muxer. Each open starts from a new Impl, and the destructors free what was set up, even
 * after an open that failed halfway. A writer must be closed to finish its file, because the
 * encoder holds frames back and the trailer comes last.
 */
#include "video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace warpkit {
namespace {

// FFmpeg prints its own notes by default; a tool shows only errors, and
// those come back through our messages.
void quiet() { av_log_set_level(AV_LOG_ERROR); }

std::string av_message(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

}  // namespace

// The length is tested before the bytes are touched, so a short or empty head is simply not a
// picture. The casts matter where char is signed: 0xFF would otherwise read as -1 and never match.
bool looks_like_picture(const std::string& h) {
  static const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (h.size() >= 8 && std::equal(png, png + 8, reinterpret_cast<const unsigned char*>(h.data())))
    return true;
  return h.size() >= 3 && static_cast<unsigned char>(h[0]) == 0xFF &&
         static_cast<unsigned char>(h[1]) == 0xD8 && static_cast<unsigned char>(h[2]) == 0xFF;
}

// Owns the FFmpeg objects of one open file. They start as null, which the free functions accept,
// so the destructor works at whatever step open stopped.
struct VideoReader::Impl {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* dec = nullptr;
  SwsContext* sws = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  // Set once the file has run out and the decoder has been told so; from then on next only
  // collects the frames still held inside.
  bool draining = false;
  ~Impl() {
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
  }
};

VideoReader::VideoReader() : d_(new Impl) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
VideoReader::~VideoReader() = default;

bool VideoReader::open(const std::string& path, long max_pixels, std::string* err) {
  quiet();
  // Drops a file opened earlier along with its decoder and read position.
  d_.reset(new Impl);
  int rc = avformat_open_input(&d_->fmt, path.c_str(), nullptr, nullptr);
  if (rc < 0) {
    *err = "not a video FFmpeg can read: " + av_message(rc);
    return false;
  }
  // Some containers do not state the frame size or format in their header, so FFmpeg reads a few
  // packets to learn them; the size check below needs the result.
  if ((rc = avformat_find_stream_info(d_->fmt, nullptr)) < 0) {
    *err = "not a video FFmpeg can read: " + av_message(rc);
    return false;
  }
  const AVCodec* codec = nullptr;
  // The two -1 leave the choice of stream to FFmpeg, which also hands back a decoder for it.
  d_->stream = av_find_best_stream(d_->fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (d_->stream < 0 || codec == nullptr) {
    *err = "no video stream this build of FFmpeg can decode";
    return false;
  }
  const AVCodecParameters* par = d_->fmt->streams[d_->stream]->codecpar;
  // Checked before a decoder exists, so an oversized file costs no frame memory. The width is
  // widened before the product: 50000x50000 is 2500000000, more than a 32-bit int holds.
  if (par->width <= 0 || par->height <= 0 || static_cast<long>(par->width) * par->height > max_pixels) {
    *err = "unsupported video frame size " + std::to_string(par->width) + "x" + std::to_string(par->height) +
           " (at most " + std::to_string(max_pixels) + " pixels)";
    return false;
  }
  d_->dec = avcodec_alloc_context3(codec);
  if (!d_->dec || avcodec_parameters_to_context(d_->dec, par) < 0 ||
      (rc = avcodec_open2(d_->dec, codec, nullptr)) < 0) {
    *err = "cannot open the video decoder: " + av_message(rc);
    return false;
  }
  d_->pkt = av_packet_alloc();
  d_->frame = av_frame_alloc();
  return d_->pkt && d_->frame;
}

int VideoReader::width() const { return d_->dec ? d_->dec->width : 0; }
int VideoReader::height() const { return d_->dec ? d_->dec->height : 0; }

double VideoReader::fps() const {
  if (!d_->fmt || d_->stream < 0) return 25.0;
  AVRational r = d_->fmt->streams[d_->stream]->avg_frame_rate;
  // An unknown rate is stored as 0/0, which must not reach the division; a known one such as
  // 30000/1001 gives about 29.97.
  return r.num > 0 && r.den > 0 ? av_q2d(r) : 25.0;
}

long VideoReader::frame_count() const {
  return d_->fmt && d_->stream >= 0 ? static_cast<long>(d_->fmt->streams[d_->stream]->nb_frames) : 0;
}

bool VideoReader::next(RgbImage* out, std::string* err) {
  // Cleared first, because callers tell the end of the video from an error by whether the message
  // is empty.
  err->clear();
  if (!d_->dec) {
    *err = "no video open";
    return false;
  }
  for (;;) {
    // The decoder is asked for a frame before it is fed, since one packet may yield no frame or
    // several. EAGAIN means it wants more input, and only then does the loop read another packet.
    int rc = avcodec_receive_frame(d_->dec, d_->frame);
    if (rc == 0) break;
    if (rc == AVERROR_EOF) return false;
    if (rc != AVERROR(EAGAIN)) {
      *err = "video decoding failed: " + av_message(rc);
      return false;
    }
    if (d_->draining) return false;
    rc = av_read_frame(d_->fmt, d_->pkt);
    if (rc < 0) {
      d_->draining = true;
      // The null packet tells the decoder that no more input will come, so it releases the frames
      // it kept for reordering; without it the last frames of a clip could be lost.
      avcodec_send_packet(d_->dec, nullptr);
      continue;
    }
    // Packets of other streams, such as sound, are skipped, and rc keeps the success of the read.
    if (d_->pkt->stream_index == d_->stream) rc = avcodec_send_packet(d_->dec, d_->pkt);
    // Released before the result is looked at, so the error return below does not leave the
    // packet's data behind.
    av_packet_unref(d_->pkt);
    if (rc < 0 && rc != AVERROR(EAGAIN)) {
      *err = "video decoding failed: " + av_message(rc);
      return false;
    }
  }
  const int w = d_->frame->width, h = d_->frame->height;
  // The context is kept while size and format stay the same and is rebuilt when a frame arrives
  // with others. Input and output have the same size, so only the pixel format changes.
  d_->sws = sws_getCachedContext(d_->sws, w, h, static_cast<AVPixelFormat>(d_->frame->format), w, h,
                                 AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!d_->sws) {
    *err = "cannot convert the video's pixel format";
    return false;
  }
  // An image that already has the right shape is written over in place, which saves an allocation
  // per frame. A caller that wants to keep a frame must copy it before the next call.
  if (out->width != w || out->height != h || out->channels != 3) *out = RgbImage(w, h, 3);
  uint8_t* dst[1] = {out->data.data()};
  // Rows are packed without padding: 512 pixels take 1536 bytes.
  int stride[1] = {w * 3};
  sws_scale(d_->sws, d_->frame->data, d_->frame->linesize, 0, h, dst, stride);
  av_frame_unref(d_->frame);
  return true;
}

bool VideoReader::rewind(std::string* err) {
  if (!d_->fmt) return false;
  int rc = av_seek_frame(d_->fmt, d_->stream, 0, AVSEEK_FLAG_BACKWARD);
  if (rc < 0) {
    *err = "cannot go back to the first frame: " + av_message(rc);
    return false;
  }
  // Throws away frames from the old position and ends the decoder's drained state, in which it
  // accepts no packets. Clearing draining as well lets next read from the file again after it has
  // reached the end.
  avcodec_flush_buffers(d_->dec);
  d_->draining = false;
  return true;
}

struct VideoWriter::Impl {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* enc = nullptr;
  AVStream* st = nullptr;
  SwsContext* sws = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* pkt = nullptr;
  // The number of the next frame, which is also its time, as the encoder's clock ticks once per
  // frame.
  long pts = 0;
  // header is set once the container's header is written, and write and close do nothing useful
  // before that; closed stops further writes and a second trailer.
  bool header = false, closed = false;
  ~Impl() {
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&enc);
    // The file is closed before the context that holds its handle is freed, and only for
    // containers that use a file of their own. No trailer is written here; that is left to close.
    if (fmt && !(fmt->oformat->flags & AVFMT_NOFILE)) avio_closep(&fmt->pb);
    avformat_free_context(fmt);
  }
  // Writes out the packets the encoder has ready. It ends well in two cases: EAGAIN, when more
  // frames are needed, and end of file, after close has sent the null frame.
  bool drain(std::string* err) {
    for (;;) {
      int rc = avcodec_receive_packet(enc, pkt);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
      if (rc < 0) {
        *err = "video encoding failed: " + av_message(rc);
        return false;
      }
      // Every frame lasts one tick: without it the container's edit list
      // ends at the last frame's start, and readers drop that frame.
      if (pkt->duration <= 0) pkt->duration = 1;
      // Converts from encoder ticks to the stream's time base, which the muxer may have changed
      // when it wrote the header: at 25 frames a second and a base of 1/12800, one tick becomes
      // 512. The duration is set before this so that it is scaled too.
      av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
      pkt->stream_index = st->index;
      // Takes over the packet's data and leaves the packet blank, ready for the next round without
      // an unref.
      rc = av_interleaved_write_frame(fmt, pkt);
      if (rc < 0) {
        *err = "writing the video failed: " + av_message(rc);
        return false;
      }
    }
  }
};

VideoWriter::VideoWriter() : d_(new Impl) {}
VideoWriter::~VideoWriter() = default;

bool VideoWriter::open(const std::string& path, int width, int height, int fps, std::string* err) {
  quiet();
  d_.reset(new Impl);
  // The lowest bit of the two sizes combined is set when either is odd, so 321x240 is refused and
  // 320x240 passes.
  if (width <= 0 || height <= 0 || (width | height) & 1) {
    *err = "video frames must have an even width and height, got " + std::to_string(width) + "x" +
           std::to_string(height);
    return false;
  }
  int rc = avformat_alloc_output_context2(&d_->fmt, nullptr, nullptr, path.c_str());
  if (rc < 0 || !d_->fmt) {
    *err = path + ": no video container for this name: " + av_message(rc);
    return false;
  }
  const AVCodec* codec = avcodec_find_encoder(d_->fmt->oformat->video_codec);
  if (!codec) {
    *err = path + ": no encoder for this container in this build of FFmpeg";
    return false;
  }
  d_->st = avformat_new_stream(d_->fmt, nullptr);
  d_->enc = avcodec_alloc_context3(codec);
  if (!d_->st || !d_->enc) {
    *err = "out of memory";
    return false;
  }
  d_->enc->width = width;
  d_->enc->height = height;
  // One tick per frame, so write can use a plain counter as the time stamp; fps must be above 0.
  d_->enc->time_base = AVRational{1, fps};
  d_->enc->framerate = AVRational{fps, 1};
  d_->enc->pix_fmt = AV_PIX_FMT_YUV420P;
  // At most two seconds between key frames, 50 frames at 25 a second, which keeps seeking quick.
  d_->enc->gop_size = 2 * fps;
  d_->enc->thread_count = 2;  // a shared build machine; clips are short
  // No B-frames: every frame written comes back from a reader, first to last,
  // whatever the container does with reordering delays.
  d_->enc->max_b_frames = 0;
  // A quarter of a bit per pixel and frame: 320x240 at 25 frames a second gives 480000 bits a
  // second. The product is taken in 64 bits because large frames at high rates would overflow an
  // int.
  d_->enc->bit_rate = static_cast<int64_t>(width) * height * fps / 4;  // generous: views are for looking at
  // Some containers keep the codec's headers in one place instead of in the stream; the encoder
  // must know this before it is opened.
  if (d_->fmt->oformat->flags & AVFMT_GLOBALHEADER) d_->enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if ((rc = avcodec_open2(d_->enc, codec, nullptr)) < 0) {
    *err = "cannot open the " + std::string(codec->name) + " encoder: " + av_message(rc);
    return false;
  }
  // Copied after the encoder is opened, which is when its headers exist, and before the
  // container's header, which stores them.
  avcodec_parameters_from_context(d_->st->codecpar, d_->enc);
  d_->st->time_base = d_->enc->time_base;
  if (!(d_->fmt->oformat->flags & AVFMT_NOFILE) &&
      (rc = avio_open(&d_->fmt->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) {
    *err = path + ": " + av_message(rc);
    return false;
  }
  if ((rc = avformat_write_header(d_->fmt, nullptr)) < 0) {
    *err = path + ": " + av_message(rc);
    return false;
  }
  d_->header = true;
  d_->frame = av_frame_alloc();
  d_->pkt = av_packet_alloc();
  d_->frame->format = AV_PIX_FMT_YUV420P;
  d_->frame->width = width;
  d_->frame->height = height;
  if (!d_->frame || !d_->pkt || av_frame_get_buffer(d_->frame, 0) < 0) {
    *err = "out of memory";
    return false;
  }
  d_->sws = sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                           nullptr, nullptr, nullptr);
  return d_->sws != nullptr;
}

bool VideoWriter::write(const RgbImage& img, std::string* err) {
  if (!d_->header || d_->closed) {
    *err = "no video open for writing";
    return false;
  }
  // The converter and the reused frame were made for one size, so an image of another shape would
  // be read or written past its rows.
  if (img.width != d_->enc->width || img.height != d_->enc->height || img.channels != 3) {
    *err = "frame of " + std::to_string(img.width) + "x" + std::to_string(img.height) + " in a video of " +
           std::to_string(d_->enc->width) + "x" + std::to_string(d_->enc->height);
    return false;
  }
  // The encoder may still hold a reference to the picture sent last time. This gives the frame a
  // buffer of its own in that case, so that the new picture does not overwrite the old one.
  if (av_frame_make_writable(d_->frame) < 0) {
    *err = "out of memory";
    return false;
  }
  const uint8_t* src[1] = {img.data.data()};
  int stride[1] = {img.width * 3};
  sws_scale(d_->sws, src, stride, 0, img.height, d_->frame->data, d_->frame->linesize);
  d_->frame->pts = d_->pts++;
  int rc = avcodec_send_frame(d_->enc, d_->frame);
  if (rc < 0) {
    *err = "video encoding failed: " + av_message(rc);
    return false;
  }
  // Emptying the encoder after each frame keeps its output from filling up, which would make it
  // refuse the next one.
  return d_->drain(err);
}

bool VideoWriter::close(std::string* err) {
  // Nothing to finish when no header was written or the file is already closed, so a repeated call
  // does no harm.
  if (!d_->header || d_->closed) return true;
  d_->closed = true;
  // The null frame makes the encoder give up what it still holds. The drain writes those packets,
  // and the trailer must follow the last of them because it indexes the whole file.
  avcodec_send_frame(d_->enc, nullptr);
  if (!d_->drain(err)) return false;
  int rc = av_write_trailer(d_->fmt);
  if (rc < 0) {
    *err = "writing the video's trailer failed: " + av_message(rc);
    return false;
  }
  return true;
}

}  // namespace warpkit

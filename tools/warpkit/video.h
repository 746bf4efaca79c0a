// Video files through FFmpeg's libraries: frames decoded to 8-bit RGB, and
// RGB frames encoded into a file whose container is chosen by its name
// (.mp4, .mkv, .avi ...). Errors come back as messages, never as exits.
#pragma once

#include <memory>
#include <string>

#include "image_io.h"

namespace warpkit {

class VideoReader {
 public:
  VideoReader();
  ~VideoReader();
  VideoReader(const VideoReader&) = delete;
  VideoReader& operator=(const VideoReader&) = delete;

  // Opens the file's best video stream; frames larger than max_pixels are
  // refused. False with a reason.
  bool open(const std::string& path, long max_pixels, std::string* err);
  int width() const;
  int height() const;
  double fps() const;        // frames per second as the stream declares it (25 when unknown)
  long frame_count() const;  // as declared; 0 when the container does not say

  // The next frame; false at the end (with *err empty) or on an error.
  bool next(RgbImage* frame, std::string* err);
  // Back to the first frame.
  bool rewind(std::string* err);

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

class VideoWriter {
 public:
  VideoWriter();
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // Width and height must be even (the encoders' 4:2:0 sampling).
  bool open(const std::string& path, int width, int height, int fps, std::string* err);
  bool write(const RgbImage& frame, std::string* err);
  // Flushes the encoder and writes the container's trailer.
  bool close(std::string* err);

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

// True when the bytes begin like a PNG or a JPEG (a picture, not a video).
bool looks_like_picture(const std::string& head);

}  // namespace warpkit

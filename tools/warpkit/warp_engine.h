// A software model of the SoC's two-pass warp engine.
//
// For each warp area (one warp_vector_t) the engine reads the input rectangle
// of the pre-main buffer, turned by the area's rotate_flip into the view's
// frame, and makes the area's output in two separable passes:
//
//  1. Horizontal pass: every row R of an intermediate image (as wide as the
//     output; as tall as the output when the area shrinks vertically, else as
//     tall as the input) reads input row R * in_h / inter_h and, at column X,
//     the input column X * in_w / out_w plus the horizontal map's
//     displacement, interpolated bilinearly between grid points.
//  2. Vertical pass: every output pixel (X, Y) reads intermediate column X at
//     row Y * inter_h / out_h plus the vertical map's displacement.
//
// Map tables are read byte by byte exactly as the hardware stores them:
// signed 16-bit little-endian entries with 4 fraction bits, 32 entries per
// grid row. A record without tables (the no-transform view) is a plain
// resize.
//
// Positions are continuous with pixel k of a row at coordinate k, the frame
// the grids are computed in; mirrors of rotate_flip reflect about the
// rectangle's edges (coordinate a becomes width - a), as the grid
// computation does. Samples outside the input rectangle are clamped to its
// edge: the engine never reads beyond the rectangle it was given.
#pragma once

#include <string>

#include "dewarp.h"
#include "image_io.h"

namespace warpkit {

// One table entry in input pixels.
double map_entry(const warp_map_t& map, int row, int col);

// Checks that the records can be run on a source of src_w x src_h and into an
// output of dst_w x dst_h: rectangles inside the buffers, grid geometry
// within the format's limits and covering its pass. False with a reason.
bool check_vectors(const warp_vector_t* vectors, int count, int src_w, int src_h, int dst_w, int dst_h,
                   std::string* err);

// Runs the engine over `count` records: reads `src` (the pre-main buffer),
// writes each area into `dst` (already sized; pixels outside every area keep
// their value). Works on 8-bit pictures (in integers: positions to 1/2048
// pixel, intermediate rounded to 8 bits as a hardware line buffer holds it;
// within one grey level of the exact blend) and on float pictures (kept
// exact in double precision, for measuring where the engine samples). False with a reason when
// check_vectors refuses.
//
// The 8-bit path splits each pass's rows into bands run on `threads`
// threads (0: every core, engine_all_cores()); the output is the same byte
// for byte whatever the count. The float path runs on the calling thread.
bool run_engine(const Image<uint8_t>& src, const warp_vector_t* vectors, int count, Image<uint8_t>* dst,
                std::string* err, int threads = 1);
int engine_all_cores();

// The 8-bit path takes 256-bit loops where the processor has AVX2, and
// portable ones elsewhere, to the same bytes. Turns the wide loops off (or
// back on, where the processor has them) so the two can be compared on one
// host; returns whether they are now in use. Not to be called while the
// engine runs.
bool engine_wide_vectors(bool on);
bool run_engine(const Image<float>& src, const warp_vector_t* vectors, int count, Image<float>* dst,
                std::string* err);

// Where the engine samples the pre-main buffer for output position (x, y)
// of one record (area coordinates, 0 .. output size): the position the float
// path blends from, computed for one point. Used to draw a view's grid on
// the fisheye. The record must pass check_vectors.
void engine_sample_point(const warp_vector_t& v, double x, double y, double* src_x, double* src_y);

// A two-channel float picture of the pre-main buffer whose samples are their
// own main-buffer coordinates (x, y). Run through the engine, it yields for
// every output pixel the source position the engine blends its value from.
Image<float> coordinate_ramp(int width, int height);

}  // namespace warpkit

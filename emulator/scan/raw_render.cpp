// Rendering raw scanner lines from a face through a column map.
#include "emulator/scan/raw_render.h"

#include <algorithm>

namespace emulator {

namespace {

std::uint32_t channels(const ScanGeometry& w) { return w.composition == 5 ? 3 : 1; }

// bits_per_pixel counts one sample, so colour divides by three of them: 7650 bytes at 8 bits give
// 61200 / 24 = 2550 pixels.
std::uint32_t window_pixels(const ScanGeometry& w) {
  return w.bytes_per_line * 8 / (w.bits_per_pixel * channels(w));
}

std::uint32_t at_y_resolution(const ScanGeometry& w, std::uint32_t lines_300) {
  return lines_300 * w.y_resolution / 300;
}

std::uint8_t gray_of(const ScanGeometry& w, const std::uint8_t* p) {
  // Descriptor byte 42: 0x08/0x10/0x18 pick one colour, otherwise luma.
  switch (w.filter & 0x18) {
    case 0x08: return p[0];
    case 0x10: return p[1];
    case 0x18: return p[2];
    // The weights add up to 1000 and the 500 rounds to nearest, so the result stays within 0-255.
    default: return static_cast<std::uint8_t>((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
  }
}

}  // namespace

SideLayout side_layout(const ScanGeometry& w, const PageSource& front, bool rear) {
  SideLayout l;
  if (w.background_scan) {
    // Every line the window asks for shows the backing.
    l.background = w.lines_per_side();
    // Lead, paper and trailing stay zero, so render() finds no paper on any line.
    return l;
  }
  l.background = at_y_resolution(w, w.background_lines);
  // Whole multiples of the distance, as the host's top cuts count it.
  const std::uint32_t lead = w.duplex || w.rear_only ? w.y_resolution / 300 * kRearLeadLines : 0;
  l.paper = static_cast<std::uint32_t>(std::uint64_t{front.height()} * w.y_resolution / front.dpi());
  l.trailing = at_y_resolution(w, kTrailingLines);
  // The same lead goes before the rear's paper or after the front's, which keeps both totals
  // equal. At 600 dpi it is 270 lines: the rear trails with 16, the front with 286.
  if (rear) {
    l.lead = lead;
  } else {
    l.trailing += lead;
  }
  return l;
}

std::uint32_t raw_line_bytes(const ScanGeometry& w) { return w.bytes_per_line; }

// The horizontal mapping is the same for every line, so it is worked out once here, first per
// pixel and then as runs that map_row() can copy.
SideRenderer::SideRenderer(const ScanGeometry& window, std::shared_ptr<const PageSource> face, const SideLayout& layout,
                           bool rear, bool planar)
    : window_(window), face_(std::move(face)), layout_(layout), planar_(planar) {
  const std::uint32_t pixels = window_pixels(window_);
  const std::uint32_t face_pixels = static_cast<std::uint32_t>(std::uint64_t{face_->width()} * 300 / face_->dpi());
  column_map_.assign(pixels, -1);
  for (std::uint32_t i = 0; i < pixels; ++i) {
    // The window's left edge is in 1/1200 in, the sensor in 1/300 in. At 600 dpi two neighbouring
    // window pixels fall on one sensor pixel.
    const std::uint64_t sensor = std::uint64_t{window_.left} * 300 / 1200 + std::uint64_t{i} * 300 / window_.x_resolution;
    if (sensor < kPaperLeftPixel || sensor >= kPaperLeftPixel + face_pixels || sensor >= kSensorPixels) continue;
    std::uint64_t k = sensor - kPaperLeftPixel;
    if (rear) k = face_pixels - 1 - k;
    column_map_[i] = static_cast<std::int32_t>(std::min<std::uint64_t>(k * face_->dpi() / 300, face_->width() - 1));
  }
  face_row_.resize(std::size_t{face_->width()} * 3);
  rgb_.resize(std::size_t{pixels} * 3);
  // Columns 5,5,6,6 split into the runs 5 | 5,6 | 6. Runs follow each other without gaps, so
  // together they write every pixel of the line.
  for (std::uint32_t i = 0; i < pixels;) {
    Run run{i, 1, column_map_[i], 0};
    if (run.column >= 0 && i + 1 < pixels && column_map_[i + 1] >= 0) {
      run.step = column_map_[i + 1] - run.column;
      // Columns that repeat or skip cannot be copied as a block; step 0 ends the run after one
      // pixel.
      if (run.step != 1 && run.step != -1) run.step = 0;
    }
    for (; i + run.count < pixels; ++run.count) {
      const std::int32_t next = column_map_[i + run.count];
      const bool same_run = run.column < 0 ? next < 0
                                           : next >= 0 && run.step != 0 &&
                                                 next == run.column + run.step * static_cast<std::int32_t>(run.count);
      if (!same_run) break;
    }
    i += run.count;
    runs_.push_back(run);
  }
}

// Needs face_row_ loaded by render() when `paper` is set, and room for three bytes per window
// pixel.
void SideRenderer::map_row(bool paper, std::uint8_t* rgb) const {
  if (!paper) {
    std::fill_n(rgb, column_map_.size() * 3, kBackingLevel);
    return;
  }
  for (const Run& run : runs_) {
    std::uint8_t* out = rgb + std::size_t{run.first} * 3;
    if (run.column < 0) {
      std::fill_n(out, std::size_t{run.count} * 3, kBackingLevel);
    } else if (run.step >= 0) {
      // Single pixels with step 0 come this way too, with a count of 1.
      std::copy_n(face_row_.data() + std::size_t(run.column) * 3, std::size_t{run.count} * 3, out);
    } else {
      // A mirrored run walks the face backwards by whole pixels, so R, G and B keep their order.
      const std::uint8_t* in = face_row_.data() + std::size_t(run.column) * 3;
      for (std::uint32_t k = 0; k < run.count; ++k, in -= 3, out += 3) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
      }
    }
  }
}

void SideRenderer::render(std::uint32_t line, std::span<std::uint8_t> out) {
  const std::uint32_t top = layout_.background + layout_.lead;
  const bool paper = line >= top && line < top + layout_.paper;
  if (paper) {
    const std::uint64_t y = std::uint64_t{line - top} * face_->dpi() / window_.y_resolution;
    if (y < face_->height()) {
      face_->row(static_cast<std::uint32_t>(y), face_row_);
    } else {
      // A rear face shorter than the sheet: plain paper below it.
      std::fill(face_row_.begin(), face_row_.end(), kPaperWhite);
    }
  }
  const std::size_t pixels = column_map_.size();
  const bool invert = window_.reverse_image;
  if (window_.composition == 5 && !planar_ && !invert && out.size() >= pixels * 3) {
    // The usual colour line is the mapped row itself.
    map_row(paper, out.data());
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(pixels * 3), out.end(), 0);
    return;
  }
  map_row(paper, rgb_.data());

  // Line art only sets bits, and the caller reuses its row buffer, so bits of the previous line
  // would otherwise remain.
  std::fill(out.begin(), out.end(), 0);
  auto sample = [invert](std::uint8_t v) { return invert ? static_cast<std::uint8_t>(255 - v) : v; };
  if (window_.composition == 5) {
    for (std::size_t i = 0; i < pixels; ++i) {
      for (std::size_t c = 0; c < 3; ++c) {
        // With 2550 pixels, the green of pixel 2 lands at byte 2552 when planar, at byte 7 when
        // interleaved.
        out[planar_ ? c * pixels + i : i * 3 + c] = sample(rgb_[i * 3 + c]);
      }
    }
  } else if (window_.composition == 2) {
    for (std::size_t i = 0; i < pixels; ++i) out[i] = sample(gray_of(window_, &rgb_[i * 3]));
  } else {
    // Line art: 1 = black, most significant bit first; reverse flips the bits.
    for (std::size_t i = 0; i < pixels; ++i) {
      // Backing (200) and paper white (250) both count as white here.
      const bool black = (gray_of(window_, &rgb_[i * 3]) < 128) != invert;
      // Pixel 10 is bit 0x20 of byte 1.
      if (black) out[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    }
  }
}

}  // namespace emulator

// Image reads of one sheet: side order, block sizes, end of page, conditions.
#include "emulator/scan/scan_session.h"

#include <algorithm>

namespace emulator {

namespace {

constexpr Sense kEndOfPage{0x00, 0x8004, 0};

constexpr Sense kMultifeed{sense_key::kMediumError, 0x8005, 0};
constexpr Sense kSkew{sense_key::kMediumError, 0x801C, 0};

}  // namespace

const char* path_fault_name(PathFault fault) {
  switch (fault) {
    case PathFault::kJam: return "jam";
    case PathFault::kMultifeed: return "multifeed";
    case PathFault::kSkew: return "skew";
    case PathFault::kCoverOpen: return "cover";
  }
  return "?";
}

ScanSession::ScanSession(const ScanGeometry& window, Sheet sheet, bool planar, std::vector<SheetFault> faults,
                         EndOfPageStyle style)
    : window_(window),
      sheet_(std::move(sheet)),
      // A sheet has one length: the front's. A rear image of another size is
      // placed top-left on it.
      layout_(side_layout(window_, *sheet_.front, false)),
      faults_(std::move(faults)),
      style_(style),
      front_(window_, sheet_.front, layout_, false, planar),
      rear_(window_, sheet_.rear, side_layout(window_, *sheet_.front, true), true, planar),
      next_(first_side()) {}

std::uint32_t ScanSession::side_lines() const {
  // The window bounds each side; the host stops reading there and the rest
  // of a longer sheet is ejected at release.
  const std::uint32_t total = layout_.total();
  return window_.open_length() ? total : std::min(total, window_.lines_per_side());
}

std::optional<ImageRead> ScanSession::strike(std::uint32_t from, std::uint32_t lines, std::vector<std::uint8_t>& block) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->line < from || it->line >= from + lines) continue;
    ImageRead r;
    r.line_bytes = window_.bytes_per_line;
    r.struck = it->kind;
    bool keep_block = false;
    switch (it->kind) {
      case PathFault::kJam:
        r.sense = kPaperJam;
        break;
      case PathFault::kCoverOpen:
        r.sense = kCoverOpen;
        break;
      case PathFault::kMultifeed:
        // Byte 63 0x10 turns detection on; byte 57 0x40 keeps reading.
        if (!it->force && (window_.multifeed_options & 0x10) == 0) continue;
        r.sense = kMultifeed;
        keep_block = window_.multifeed_continue;
        break;
      case PathFault::kSkew:
        // Byte 70 0x40 turns detection on; 0xC0 keeps reading.
        if (!it->force && (window_.skew_options & 0x40) == 0) continue;
        r.sense = kSkew;
        keep_block = (window_.skew_options & 0xC0) == 0xC0;
        break;
    }
    faults_.erase(it);
    if (keep_block) {
      r.data = std::move(block);
    } else {
      ended_ = true;  // the sheet stops in the path
    }
    return r;
  }
  return std::nullopt;
}

ImageRead ScanSession::read(std::uint32_t requested) {
  const std::uint32_t lb = window_.bytes_per_line;
  const Side side = next_;
  const bool first = side == first_side();
  ImageRead r;
  r.line_bytes = lb;
  if (requested < lb) {
    // Blocks are whole lines; the side order starts over, as after any
    // front read that did not end GOOD.
    next_ = first_side();
    r.sense = kInvalidField;
    return r;
  }
  std::uint32_t& line = line_[static_cast<int>(side)];
  const std::uint32_t left = ended_ ? 0 : side_lines() - line;
  if (left == 0) {
    next_ = first_side();
    ended_ = true;
    if (style_ == EndOfPageStyle::kInfo) {
      r.end_of_page = true;
    } else {
      Sense eop = kEndOfPage;
      eop.end_of_page_size = 0;
      r.sense = eop;
    }
    return r;
  }
  const std::uint32_t lines = std::min(requested / lb, left);
  // Line by line into reserved room: the renderer writes every byte of a
  // line, so the block is not cleared before.
  std::vector<std::uint8_t> block;
  block.reserve(std::size_t{lines} * lb);
  row_.resize(lb);
  SideRenderer& renderer = side == Side::kFront ? front_ : rear_;
  for (std::uint32_t i = 0; i < lines; ++i) {
    renderer.render(line + i, row_);
    block.insert(block.end(), row_.begin(), row_.end());
  }
  if (first) {
    if (auto struck = strike(line, lines, block)) {
      next_ = first_side();
      if (!struck->data.empty()) {
        line += lines;
        if (window_.duplex) next_ = Side::kRear;
        struck->ready_at = pace_.ready_at(line, side_lines());
      }
      return std::move(*struck);
    }
  }
  line += lines;
  if (window_.duplex) next_ = side == Side::kFront ? Side::kRear : Side::kFront;
  r.data = std::move(block);
  r.ready_at = pace_.ready_at(line, side_lines());
  if (style_ != EndOfPageStyle::kInfo && lines == left && std::size_t{requested / lb} > lines && first) {
    // The short last block carries the end of page and its valid size.
    Sense eop = kEndOfPage;
    eop.end_of_page_size = lines * lb;
    r.sense = eop;
    ended_ = true;
    next_ = first_side();
  }
  return r;
}

}  // namespace emulator

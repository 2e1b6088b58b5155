// A side's blocks share all of their metadata text but three line numbers:
// the text of the side's last block is kept, and the next block's is made
// from it by writing its own numbers in, not by filling the template again
// (a parse, some thirty queries and a serialisation a block).
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "lld/device/block_metadata.h"

namespace lld {
namespace {

std::uint32_t SideLines(const BlockMetadataInput& in) {
  return in.job.bRearSide ? in.job.dwRearLines : in.job.dwFrontLines;
}

// A block whose text the template fills differently from a kept one's: the
// blank page's or the cut side's mark, or a block larger than its side (a
// failure).
bool FilledAlike(const BlockMetadataInput& in) {
  const std::uint32_t side = SideLines(in);
  if (in.dwLines > side || (in.bEndOfImage && in.job.bSideFilledFrame)) return false;
  return !(side == 0 && in.bEndOfImage && in.dwLines == 0);
}

// The three numbers a side's blocks differ in, as the builder writes them.
std::uint32_t LineOffset(const BlockMetadataInput& in) { return SideLines(in) - in.dwLines; }
std::uint32_t Length(const BlockMetadataInput& in) { return in.bEndOfImage ? SideLines(in) : 0; }

// Everything else of the input that the text is made from.
bool SameText(const BlockMetadataInput& a, const BlockMetadataInput& b) {
  return std::memcmp(&a.window, &b.window, sizeof a.window) == 0 && a.strSourceID == b.strSourceID &&
         a.job.dwPageNumber == b.job.dwPageNumber && a.job.dwImageNumber == b.job.dwImageNumber &&
         a.job.dwFeederReadyPages == b.job.dwFeederReadyPages && a.job.bRearSide == b.job.bRearSide &&
         std::memcmp(&a.ability, &b.ability, sizeof a.ability) == 0 && a.dwVendorId == b.dwVendorId &&
         a.dwProductId == b.dwProductId;
}

// The digits of the one element `name` in `text`, when they read `value`.
bool FindDigits(std::u16string_view text, std::u16string_view name, std::uint32_t value, std::size_t& at,
                std::size_t& size) {
  const std::u16string open = u"<" + std::u16string(name) + u">";
  const std::u16string close = u"</" + std::u16string(name) + u">";
  const std::size_t start = text.find(open);
  if (start == std::u16string_view::npos || text.find(open, start + 1) != std::u16string_view::npos) return false;
  at = start + open.size();
  const std::size_t end = text.find(close, at);
  if (end == std::u16string_view::npos) return false;
  size = end - at;
  const std::string digits = std::to_string(value);
  return std::u16string_view(text.substr(at, size)) == std::u16string(digits.begin(), digits.end());
}

void AppendNumber(std::u16string& text, std::uint32_t value) {
  const std::string digits = std::to_string(value);
  text.append(digits.begin(), digits.end());
}

}  // namespace

bool BlockMetadataCache::TextFromKeptBlock(const BlockMetadataInput& in, std::u16string_view templateXml,
                                           platform::Bstr& out) const {
  if (!block_ || !FilledAlike(in) || !SameText(in, block_->in) || templateXml != block_->templateXml) return false;
  struct Part {
    Digits digits;
    std::uint32_t value;
  };
  Part parts[] = {{block_->lineOffset, LineOffset(in)}, {block_->numberOfLines, in.dwLines},
                  {block_->length, Length(in)}};
  std::sort(std::begin(parts), std::end(parts),
            [](const Part& a, const Part& b) { return a.digits.at < b.digits.at; });
  const std::u16string_view kept = block_->text;
  std::u16string text;
  text.reserve(kept.size() + 32);
  std::size_t from = 0;
  for (const Part& part : parts) {
    text.append(kept.substr(from, part.digits.at - from));
    AppendNumber(text, part.value);
    from = part.digits.at + part.digits.size;
  }
  text.append(kept.substr(from));
  out = platform::Bstr(text);
  return !out.is_null();
}

void BlockMetadataCache::KeepBlock(const BlockMetadataInput& in, std::u16string_view templateXml,
                                   std::u16string_view text) {
  block_.reset();
  if (!kept_ || !FilledAlike(in)) return;
  KeptBlock block;
  if (!FindDigits(text, u"LineOffset", LineOffset(in), block.lineOffset.at, block.lineOffset.size) ||
      !FindDigits(text, u"NumberOfLines", in.dwLines, block.numberOfLines.at, block.numberOfLines.size) ||
      !FindDigits(text, u"Length", Length(in), block.length.at, block.length.size)) {
    return;
  }
  block.in = in;
  block.templateXml = templateXml;
  block.text = text;
  block_ = std::move(block);
}

}  // namespace lld

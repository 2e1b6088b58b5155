// Client-side helpers of the read tests.
#include "hal/tests/read_fixture.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/com/class_registry.h"
#include "platform/text/bstr.h"
#include "platform/text/utf.h"

namespace hal::testing {

using platform::S_OK;

// Supplies the inputs of a read test and turns its outputs into plain structs. Result documents
// are formatted as text, raster blocks and named buffers are created through the class registry,
// and afterwards a block or a metadata buffer is read back into BlockState or Metadata. A failed
// creation, block selection or first metadata mapping throws std::runtime_error. Mapped bytes are
// copied out before their view is unmapped, so the returned structs own their data.
std::string ResultXml(const ResultFields& f) {
  char text[1024];
  // A negative lines_per_side fills the second %s with nothing, so the element is absent; 0 still
  // gives <LinesPerSide>0</LinesPerSide>. The temporary string behind c_str() lives until the
  // whole snprintf call has ended.
  std::snprintf(text, sizeof text,
                "<Result><ErrorCode>0</ErrorCode><Description>Success</Description>"
                "<Format><Compression>None</Compression><Pixels>RGB</Pixels><Interleave>Pixel</Interleave>"
                "<LineOrder>TopDown</LineOrder><PixelOrder>LeftRight</PixelOrder><PixelGender>BlackIsZero</PixelGender>"
                "<BitOrder>MSBFirst</BitOrder><BytesPerLine>%d</BytesPerLine><BitsPerPixel>24</BitsPerPixel></Format>"
                "<Address><Side>%s</Side><Page>%d</Page><Image>1</Image><LineOffset>0</LineOffset>"
                "<NumberOfLines>%d</NumberOfLines>%s<ImageFromTheStream>%d</ImageFromTheStream></Address>"
                "<ImageDimensions><Width>100</Width><Length>200</Length></ImageDimensions>"
                "<Resolutions><X>300</X><Y>300</Y></Resolutions></Result>",
                f.bytes_per_line, f.side, f.page, f.lines,
                f.lines_per_side < 0 ? "" : ("<LinesPerSide>" + std::to_string(f.lines_per_side) + "</LinesPerSide>").c_str(),
                f.image_from_stream);
  return text;
}

std::string ErrorXml(int code, const char* description) {
  // The description goes in without escaping, so it has to be valid XML text already.
  return "<Result><ErrorCode>" + std::to_string(code) + "</ErrorCode><Description>" + description +
         "</Description></Result>";
}

platform::ComPtr<memmgr::IRasterBlocks> ClientBlocks(std::uint64_t block_size, std::uint32_t count) {
  platform::ComPtr<memmgr::IRasterBlocks> blocks;
  // Init runs only after create_instance gave S_OK, so the pointer is never used unset.
  if (platform::create_instance(memmgr::CLSID_RasterBlocks, platform::CLSCTX_ALL, blocks) != S_OK ||
      blocks->Init(block_size, count) != S_OK) {
    throw std::runtime_error("no raster blocks");
  }
  return blocks;
}

platform::ComPtr<memmgr::IVBuffer> ClientBuffer(std::uint64_t size, const char* name) {
  platform::ComPtr<memmgr::IVBuffer> buffer;
  platform::Bstr text = platform::Bstr::from_utf8(name).value();
  if (platform::create_instance(memmgr::CLSID_VBuffer, platform::CLSCTX_ALL, buffer) != S_OK ||
      buffer->Create(size, text.get()) != S_OK) {
    throw std::runtime_error("no buffer");
  }
  return buffer;
}

std::string NameOf(memmgr::IVBuffer* buffer) {
  platform::Bstr name;
  buffer->GetName(name.put());
  // A name that cannot be converted reads as empty, the same as no name.
  return name.to_utf8().value_or("");
}

// Blocks answer with the name of the buffer beneath them, read through the other overload.
std::string NameOf(memmgr::IRasterBlocks* blocks) {
  platform::ComPtr<memmgr::IVBuffer> buffer;
  blocks->GetVBuffer(buffer.put());
  return NameOf(buffer.get());
}

void SetPayloadResults(memmgr::IRasterBlocks* blocks, const std::string& operation_xml) {
  platform::ComPtr<memmgr::IRasterBlockDescriptor> descriptor;
  // The descriptor is a second interface of the blocks object itself, so the document is set
  // without selecting a block.
  blocks->QueryInterface(memmgr::IRasterBlockDescriptor::kIid, descriptor.put_void());
  platform::Bstr xml = platform::Bstr::from_utf8(operation_xml).value();
  if (descriptor->put_ResultXML(xml.get()) != S_OK) throw std::runtime_error("payload XML refused");
}

BlockState StateOf(memmgr::IRasterBlocks* blocks, std::uint32_t index) {
  BlockState state;
  // The getters below take no index and answer for the selected block, so this comes first. The
  // selection stays at this index after the return.
  if (blocks->SelectBlock(index) != S_OK) throw std::runtime_error("no such block");
  blocks->GetFilled(&state.filled);
  blocks->GetBlockBoundary(&state.boundary);
  platform::ComPtr<memmgr::IRasterBlockDescriptor> descriptor;
  blocks->QueryInterface(memmgr::IRasterBlockDescriptor::kIid, descriptor.put_void());
  descriptor->get_ErrorCode(&state.error);
  descriptor->get_NumberOfLines(&state.lines);
  descriptor->get_Side(&state.side);
  platform::Bstr xml;
  descriptor->get_ResultXML(xml.put());
  state.results = xml.to_utf8().value_or("");
  // An empty block is not mapped and leaves bytes empty.
  if (state.filled > 0) {
    std::uint8_t* data = nullptr;
    blocks->MapView(0, state.filled, &data);
    state.bytes.assign(data, data + state.filled);
    blocks->UnmapView(data);
  }
  return state;
}

Metadata ReadMetadata(memmgr::IVBuffer* buffer) {
  Metadata meta;
  std::uint8_t* view = nullptr;
  // The header is five 64-bit values, 40 bytes, and is mapped alone because the size of the whole
  // record is known only from it.
  if (buffer->MapView(0, 40, &view) != S_OK) throw std::runtime_error("no metadata view");
  std::memcpy(meta.header, view, 40);
  buffer->UnmapView(view);
  // The first value is the header's own size; with any other value only the header is returned,
  // with xml and data empty.
  if (meta.header[0] != 40) return meta;
  // Data offset plus data length gives the end of the record: 240 and 100 map 340 bytes, and data
  // takes bytes 240 to 339.
  std::uint64_t total = meta.header[2] + meta.header[3];
  buffer->MapView(0, total, &view);
  // The second value is the text's length in bytes with its terminator: 200 bytes are 100 UTF-16
  // units, of which 99 are kept. It must be at least 2, since the subtraction is unsigned.
  std::u16string text(meta.header[1] / 2 - 1, u'\0');
  std::memcpy(text.data(), view + 40, text.size() * 2);
  meta.xml = platform::utf16_to_utf8(text).value_or("");
  meta.data.assign(view + meta.header[2], view + total);
  buffer->UnmapView(view);
  return meta;
}

std::size_t Count(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  // Stepping by one character counts overlapping matches too: "aa" occurs twice in "aaa".
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

}  // namespace hal::testing

// RasterBlocks over a VBuffer: creating or checking the block header, the
// current block, its records and windows.
#include "framework/memmgr/raster_blocks.h"

#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "framework/memmgr/block_results.h"
#include "framework/memmgr/memmgr_objects.h"
#include "platform/process/process.h"
#include "platform/text/utf.h"

namespace memmgr {

using namespace platform;

namespace {

// Names of the buffers this process creates for its blocks.
std::string next_buffer_name() {
  // Shared by all RasterBlocks in the process; the atomic increment gives each call its own
  // number. In process 4242 the first name is RasterBlocks.4242.1 and the next
  // RasterBlocks.4242.2.
  static std::atomic<std::uint32_t> sequence{0};
  return "RasterBlocks." + std::to_string(current_process_id()) + "." + std::to_string(++sequence);
}

}  // namespace

RasterBlocks::RasterBlocks() : hold_(memmgr_usage()) {}

RasterBlocks::~RasterBlocks() {
  // meta_ is set only together with buffer_, so a non-null meta_ means the buffer is there. The
  // window must end here, before the members are destroyed and buffer_ lets go.
  if (meta_ != nullptr) buffer_->UnmapView(reinterpret_cast<std::uint8_t*>(meta_));
}

// The last step of both Init and Attach, called with mutex_ held. It maps everything before the
// raster data (header, payload level and block records) as one window that stays open for the
// object's life. Members change only once the mapping has succeeded, so after a failure here the
// object is still unattached.
HRESULT RasterBlocks::take_buffer(ComPtr<IVBuffer> buffer, const RasterGeometry& geometry) {
  std::uint8_t* meta = nullptr;
  HRESULT hr = buffer->MapView(0, geometry.data_offset, &meta);
  if (FAILED(hr)) return hr;
  buffer_ = std::move(buffer);
  geometry_ = geometry;
  meta_ = reinterpret_cast<std::byte*>(meta);
  current_ = 0;
  return S_OK;
}

HRESULT RasterBlocks::Init(std::uint64_t block_size, std::uint32_t block_count) noexcept {
  try {
    std::lock_guard<std::mutex> hold(mutex_);
    // A set buffer_ marks the object as ready, and it is set once: a second Init or Attach is
    // refused, whichever came first.
    if (buffer_) return E_UNEXPECTED;
    std::optional<RasterGeometry> geometry = plan_layout(block_size, block_count);
    if (!geometry) return E_INVALIDARG;
    ComPtr<IVBuffer> buffer = make_vbuffer();
    if (!buffer) return E_OUTOFMEMORY;
    // Starting from "already exists" lets the loop run its first attempt. Each taken name leads to
    // a new one, any other result ends the loop, and after 16 taken names this same code is
    // returned.
    HRESULT hr = HRESULT_FROM_WIN32(kErrorAlreadyExists);
    // A name left by a process that reused this one's id is simply skipped.
    for (int attempt = 0; attempt < 16 && hr == HRESULT_FROM_WIN32(kErrorAlreadyExists); ++attempt) {
      std::optional<Bstr> name = Bstr::from_utf8(next_buffer_name());
      if (!name) return E_OUTOFMEMORY;
      hr = buffer->Create(geometry->layout_bytes, name->get());
    }
    if (FAILED(hr)) return hr;
    hr = take_buffer(std::move(buffer), *geometry);
    if (FAILED(hr)) return hr;
    write_layout_header(std::span<std::byte>(meta_, RasterGeometry::kHeaderBytes), geometry_);
    std::memset(meta_ + RasterGeometry::kHeaderBytes, 0, geometry_.data_offset - RasterGeometry::kHeaderBytes);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT RasterBlocks::Attach(IVBuffer* buffer) noexcept {
  if (buffer == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> hold(mutex_);
  if (buffer_) return E_UNEXPECTED;
  std::uint64_t size = 0;
  HRESULT hr = buffer->GetSize(&size);
  if (FAILED(hr)) return hr;
  // Look at no more than the header, and no more than the buffer holds.
  const std::uint64_t header_bytes = std::min<std::uint64_t>(size, RasterGeometry::kHeaderBytes);
  // An empty buffer has no byte to map, so it is refused as holding no blocks.
  if (header_bytes == 0) return HRESULT_FROM_WIN32(kErrorBadFormat);
  std::uint8_t* header = nullptr;
  hr = buffer->MapView(0, header_bytes, &header);
  if (FAILED(hr)) return hr;
  RasterGeometry geometry;
  hr = read_layout_header(std::span<const std::byte>(reinterpret_cast<const std::byte*>(header),
                                                     static_cast<std::size_t>(header_bytes)),
                          size, geometry);
  // Unmapped before hr is tested, so the short window ends on both paths. The geometry is already
  // copied out, and take_buffer maps its own, longer window.
  buffer->UnmapView(header);
  if (FAILED(hr)) return hr;
  return take_buffer(ComPtr<IVBuffer>(buffer), geometry);
}

// Takes no lock here: SelectBlock locks mutex_, which can't be locked twice by one thread.
HRESULT RasterBlocks::FirstBlock() noexcept { return SelectBlock(0); }

HRESULT RasterBlocks::NextBlock() noexcept {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!buffer_) return E_UNEXPECTED;
  // At the last block the position stays put: with 3 blocks and current_ at 2, 3 >= 3 gives
  // S_FALSE and current_ remains 2.
  if (current_ + 1 >= geometry_.block_count) return S_FALSE;
  ++current_;
  return S_OK;
}

HRESULT RasterBlocks::SelectBlock(std::uint32_t index) noexcept {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!buffer_) return E_UNEXPECTED;
  if (index >= geometry_.block_count) return E_INVALIDARG;
  current_ = index;
  return S_OK;
}

HRESULT RasterBlocks::Prepare() noexcept {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!buffer_) return E_UNEXPECTED;
  // Clears the payload level and the block records but not the header, so the geometry stays valid
  // for other processes. The raster bytes are left as they are.
  std::memset(state(), 0, geometry_.data_offset - RasterGeometry::kHeaderBytes);
  current_ = 0;
  // Result numbering starts again with the records, so the next result written is number 0 of the
  // new payload.
  results_written_ = 0;
  return S_OK;
}

HRESULT RasterBlocks::MapView(std::uint64_t offset, std::uint64_t length, std::uint8_t** address) noexcept {
  if (address == nullptr) return E_POINTER;
  *address = nullptr;
  std::lock_guard<std::mutex> hold(mutex_);
  if (!buffer_) return E_UNEXPECTED;
  // Subtracting from the block size avoids the overflow that offset + length could have. With a
  // block of 1000 bytes and offset 900, lengths 1 to 100 pass and 101 is refused.
  if (length == 0 || offset >= geometry_.block_size || length > geometry_.block_size - offset) return E_INVALIDARG;
  // The caller's offset is relative to the current block. With the check above, the window can't
  // reach the header or a neighbouring block.
  return buffer_->MapView(geometry_.block_offset(current_) + offset, length, address);
}

HRESULT RasterBlocks::UnmapView(std::uint8_t* address) noexcept {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!buffer_) return E_UNEXPECTED;
  // The buffer knows this address as a window too. Ending it would leave the record and payload
  // level accesses pointing at unmapped memory.
  if (address == reinterpret_cast<std::uint8_t*>(meta_)) return E_INVALIDARG;  // not a block window
  return buffer_->UnmapView(address);
}

HRESULT RasterBlocks::GetVBuffer(IVBuffer** buffer) noexcept {
  if (buffer == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> hold(mutex_);
  *buffer = nullptr;
  if (!buffer_) return E_UNEXPECTED;
  return buffer_.copy_to(buffer);
}

HRESULT RasterBlocks::GetBlockCount(std::uint32_t* count) noexcept {
  if (count == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> hold(mutex_);
  *count = geometry_.block_count;
  // The value is stored in either case; only the return code says whether it belongs to a real
  // layout.
  return buffer_ ? S_OK : E_UNEXPECTED;
}

HRESULT RasterBlocks::GetBlockSize(std::uint64_t* size) noexcept {
  if (size == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> hold(mutex_);
  *size = geometry_.block_size;
  return buffer_ ? S_OK : E_UNEXPECTED;
}

HRESULT RasterBlocks::GetCurrentBlock(std::uint32_t* index) noexcept {
  if (index == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> hold(mutex_);
  *index = current_;
  return buffer_ ? S_OK : E_UNEXPECTED;
}

HRESULT RasterBlocks::GetFilled(std::uint64_t* filled) noexcept {
  if (filled == nullptr) return E_POINTER;
  *filled = 0;
  std::lock_guard<std::mutex> hold(mutex_);
  if (!buffer_) return E_UNEXPECTED;
  // Works on a local copy, so the count checked is the count returned. For a block of 4096 bytes,
  // a stored 5000 gives an error and leaves the caller with 0.
  BlockRecord value = read_block_record(record());
  // Written by another process: a count past the block is not believed.
  if (value.filled > geometry_.block_size) return HRESULT_FROM_WIN32(kErrorInvalidData);
  *filled = value.filled;
  return S_OK;
}

HRESULT RasterBlocks::SetFilled(std::uint64_t filled) noexcept {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!buffer_) return E_UNEXPECTED;
  if (filled > geometry_.block_size) return E_INVALIDARG;
  // The record is written back whole, so it is read first to keep the block's descriptor and
  // result counts.
  BlockRecord value = read_block_record(record());
  value.filled = filled;
  write_block_record(record(), value);
  return S_OK;
}

HRESULT RasterBlocks::GetBoundary(std::int32_t* level) noexcept {
  if (level == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> hold(mutex_);
  *level = 0;
  if (!buffer_) return E_UNEXPECTED;
  *level = read_payload_level(state());
  return S_OK;
}

HRESULT RasterBlocks::SetBoundary(std::int32_t level) noexcept {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!buffer_) return E_UNEXPECTED;
  write_payload_level(state(), level);
  return S_OK;
}

HRESULT RasterBlocks::GetBlockBoundary(std::int32_t* level) noexcept { return get_BoundaryLevel(level); }

HRESULT RasterBlocks::SetBlockBoundary(std::int32_t level) noexcept {
  std::lock_guard<std::mutex> hold(mutex_);
  return set_block_boundary(level);
}

// The caller holds mutex_; SetBlockBoundary and store_value both come here under their lock. The
// level goes into the block's record and the payload's, where the last write wins: level 2 on
// block 0, then 1 on block 1, leaves the payload at 1.
HRESULT RasterBlocks::set_block_boundary(std::int32_t level) {
  if (!buffer_) return E_UNEXPECTED;
  BlockRecord value = read_block_record(record());
  value.descriptor.set(Field::kBoundaryLevel, level);
  write_block_record(record(), value);
  write_payload_level(state(), level);
  return S_OK;
}

// Null data with a count of 0 is allowed and empties the vector. The count is bounded before data
// + count is formed.
HRESULT RasterBlocks::keep_data(std::vector<std::uint8_t>& into, const std::uint8_t* data, std::uint64_t count) {
  if (data == nullptr && count != 0) return E_POINTER;
  if (count > kMaxLayoutBytes) return E_INVALIDARG;
  try {
    into.assign(data, data + count);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Needs neither Init nor Attach: the bytes are kept in this object, not in the mapping, so a
// process attached to the same buffer doesn't see them.
HRESULT RasterBlocks::SetFrontData(const std::uint8_t* data, std::uint64_t count) noexcept {
  std::lock_guard<std::mutex> hold(mutex_);
  return keep_data(front_data_, data, count);
}

HRESULT RasterBlocks::SetBackData(const std::uint8_t* data, std::uint64_t count) noexcept {
  std::lock_guard<std::mutex> hold(mutex_);
  return keep_data(back_data_, data, count);
}

// Gives a pointer into the kept vector, not a copy. It is good until the same data is set again or
// the object goes.
HRESULT RasterBlocks::give_data(const std::vector<std::uint8_t>& from, const std::uint8_t** data,
                                std::uint64_t* count) {
  if (data == nullptr || count == nullptr) return E_POINTER;
  *data = from.empty() ? nullptr : from.data();
  *count = from.size();
  return S_OK;
}

HRESULT RasterBlocks::GetFrontData(const std::uint8_t** data, std::uint64_t* count) noexcept {
  std::lock_guard<std::mutex> hold(mutex_);
  return give_data(front_data_, data, count);
}

HRESULT RasterBlocks::GetBackData(const std::uint8_t** data, std::uint64_t* count) noexcept {
  std::lock_guard<std::mutex> hold(mutex_);
  return give_data(back_data_, data, count);
}

// Numbers results across the payload and keeps a first number and a count per block. After
// Prepare, two results on block 0 give it first 0, count 2; one on block 1 then gives it first 2,
// count 1. A block's results must therefore be written without another block's in between. The
// caller holds mutex_ and writes the record back.
void RasterBlocks::count_result(BlockRecord& value) {
  if (value.result_count == 0) value.first_result = results_written_;
  ++value.result_count;
  ++results_written_;
}

HRESULT RasterBlocks::load_values(DescriptorValues& values) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!buffer_) return E_UNEXPECTED;
  values = read_block_record(record()).descriptor;
  return S_OK;
}

HRESULT RasterBlocks::store_value(Field field, std::int32_t value) {
  std::lock_guard<std::mutex> hold(mutex_);
  // The boundary level also has to reach the payload level, so it takes the shared path, which
  // checks buffer_ itself.
  if (field == Field::kBoundaryLevel) return set_block_boundary(value);
  if (!buffer_) return E_UNEXPECTED;
  BlockRecord record_value = read_block_record(record());
  record_value.descriptor.set(field, value);
  // An error code on a block stands for the failed call's result.
  if (field == Field::kErrorCode) count_result(record_value);
  write_block_record(record(), record_value);
  return S_OK;
}

// The source's result XML is ignored, since results are served from the payload's document. The
// descriptor is replaced whole, while the block's filled count is kept.
HRESULT RasterBlocks::store_copy(const DescriptorValues& values, BSTR) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!buffer_) return E_UNEXPECTED;
  BlockRecord record_value = read_block_record(record());
  record_value.descriptor = values;
  // One descriptor copied in per successful call: its result is the block's.
  count_result(record_value);
  write_block_record(record(), record_value);
  // Copying a descriptor sets its boundary level too, so the payload level follows as it does in
  // set_block_boundary.
  write_payload_level(state(), values.get(Field::kBoundaryLevel));
  return S_OK;
}

// Cuts the current block's share out of the payload document: a record with first 2 and count 1
// asks for the third Result element alone.
HRESULT RasterBlocks::load_result_xml(BSTR* xml) {
  try {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!buffer_) return E_UNEXPECTED;
    if (payload_xml_.is_null()) return S_FALSE;
    // The document is parsed on the first request and kept for the other blocks. The separate flag
    // remembers a failed parse as well, so a bad document gives the same error each time without
    // being parsed again.
    if (!payload_results_parsed_) {
      payload_results_ = parse_payload_results(payload_xml_);
      payload_results_parsed_ = true;
    }
    if (!payload_results_) return HRESULT_FROM_WIN32(kErrorInvalidData);
    BlockRecord value = read_block_record(record());
    *xml = Bstr(join_results(*payload_results_, value.first_result, value.result_count)).release();
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// Goes through UTF-8 because result_elements works on it, then widens each element for the BSTR.
// One failed conversion drops the whole list: skipping an element would shift the numbers that the
// block records refer to.
std::optional<std::vector<std::u16string>> RasterBlocks::parse_payload_results(const Bstr& payload) {
  std::optional<std::string> operation = payload.to_utf8();
  if (!operation) return std::nullopt;
  std::optional<std::vector<std::string>> results = result_elements(*operation);
  if (!results) return std::nullopt;
  std::vector<std::u16string> wide;
  wide.reserve(results->size());
  for (const std::string& result : *results) {
    std::optional<std::u16string> text = utf8_to_utf16(result);
    if (!text) return std::nullopt;
    wide.push_back(std::move(*text));
  }
  return wide;
}

HRESULT RasterBlocks::store_result_xml(BSTR xml) {
  std::lock_guard<std::mutex> hold(mutex_);
  // The parsed list belongs to the old document and is dropped before the new one is stored.
  // Parsing waits for load_result_xml, so a malformed document is accepted here and reported
  // there.
  payload_results_parsed_ = false;
  payload_results_.reset();
  return copy_bstr(xml, payload_xml_) ? S_OK : E_OUTOFMEMORY;
}

}  // namespace memmgr

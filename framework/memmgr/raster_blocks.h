// RasterBlocks: the blocks of a VBuffer, laid out as raster_layout.h says.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/memmgr/descriptor_methods.h"
#include "framework/memmgr/raster_layout.h"
#include "platform/com/com_object.h"
#include "platform/com/server_module.h"

namespace memmgr {

class RasterBlocks final
    : public platform::ComObject<RasterBlocks, IRasterBlocks, DescriptorMethods<RasterBlocks>> {
 public:
  RasterBlocks();
  ~RasterBlocks() override;

  HRESULT Init(std::uint64_t block_size, std::uint32_t block_count) noexcept override;
  HRESULT Attach(IVBuffer* buffer) noexcept override;
  HRESULT FirstBlock() noexcept override;
  HRESULT NextBlock() noexcept override;
  HRESULT Prepare() noexcept override;
  HRESULT MapView(std::uint64_t offset, std::uint64_t length, std::uint8_t** address) noexcept override;
  HRESULT UnmapView(std::uint8_t* address) noexcept override;
  HRESULT GetVBuffer(IVBuffer** buffer) noexcept override;
  HRESULT GetBlockCount(std::uint32_t* count) noexcept override;
  HRESULT GetBlockSize(std::uint64_t* size) noexcept override;
  HRESULT GetFilled(std::uint64_t* filled) noexcept override;
  HRESULT SetFilled(std::uint64_t filled) noexcept override;
  HRESULT GetBoundary(std::int32_t* level) noexcept override;
  HRESULT SetBoundary(std::int32_t level) noexcept override;
  HRESULT GetBlockBoundary(std::int32_t* level) noexcept override;
  HRESULT SetBlockBoundary(std::int32_t level) noexcept override;
  HRESULT SetFrontData(const std::uint8_t* data, std::uint64_t count) noexcept override;
  HRESULT GetFrontData(const std::uint8_t** data, std::uint64_t* count) noexcept override;
  HRESULT GetCurrentBlock(std::uint32_t* index) noexcept override;
  HRESULT SetBackData(const std::uint8_t* data, std::uint64_t count) noexcept override;
  HRESULT GetBackData(const std::uint8_t** data, std::uint64_t* count) noexcept override;
  HRESULT SelectBlock(std::uint32_t index) noexcept override;

  // The descriptor of the current block (DescriptorMethods' store).
  HRESULT load_values(DescriptorValues& values);
  HRESULT store_value(Field field, std::int32_t value);
  HRESULT store_copy(const DescriptorValues& values, BSTR xml);
  HRESULT load_result_xml(BSTR* xml);
  HRESULT store_result_xml(BSTR xml);

 private:
  // Takes `buffer` (which holds the header) and maps the records.
  HRESULT take_buffer(platform::ComPtr<IVBuffer> buffer, const RasterGeometry& geometry);
  std::byte* record() const { return meta_ + geometry_.record_offset(current_); }
  std::byte* state() const { return meta_ + RasterGeometry::kHeaderBytes; }
  // Counts one more result as the current block's.
  void count_result(BlockRecord& value);
  HRESULT set_block_boundary(std::int32_t level);
  static std::optional<std::vector<std::u16string>> parse_payload_results(const platform::Bstr& payload);
  static HRESULT give_data(const std::vector<std::uint8_t>& from, const std::uint8_t** data, std::uint64_t* count);
  static HRESULT keep_data(std::vector<std::uint8_t>& into, const std::uint8_t* data, std::uint64_t count);

  platform::ServerUsageHold hold_;
  std::mutex mutex_;
  platform::ComPtr<IVBuffer> buffer_;
  RasterGeometry geometry_;
  std::byte* meta_ = nullptr;  // header, state and records, mapped for the object's life
  std::uint32_t current_ = 0;
  std::uint32_t results_written_ = 0;  // by this object since it prepared the blocks
  platform::Bstr payload_xml_;
  // The payload document's Result elements, parsed on the first block's
  // request and kept until the document is replaced: a reader asks for every
  // block's results, and the document is the whole read's.
  bool payload_results_parsed_ = false;
  std::optional<std::vector<std::u16string>> payload_results_;
  std::vector<std::uint8_t> front_data_;
  std::vector<std::uint8_t> back_data_;
};

}  // namespace memmgr

// PipelineDataObject: a pipeline's copy of a block, with a buffer and a
// descriptor of its own.
#include <exception>
#include <memory>
#include <mutex>

#include "framework/memmgr/descriptor_methods.h"
#include "framework/memmgr/memmgr_objects.h"
#include "framework/memmgr/raster_layout.h"

namespace memmgr {

using namespace platform;

namespace {

class PipelineDataObject final
    : public ComObject<PipelineDataObject, IPipelineDataObject, DescriptorMethods<PipelineDataObject>>,
      public OwnedDescriptor {
 public:
  PipelineDataObject() : hold_(memmgr_usage()) {}

  HRESULT GetBufferSize(std::uint64_t* size) noexcept override {
    if (size == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> hold(mutex_);
    *size = buffer_size_;
    return S_OK;
  }

  HRESULT Free() noexcept override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (windows_ != 0) return E_UNEXPECTED;
    buffer_.reset();
    held_ = 0;
    buffer_size_ = 0;
    data_length_ = 0;
    return S_OK;
  }

  HRESULT MapView(std::uint64_t offset, std::uint64_t length, std::uint8_t** address) noexcept override {
    if (address == nullptr) return E_POINTER;
    *address = nullptr;
    std::lock_guard<std::mutex> hold(mutex_);
    if (length == 0 || offset >= held_ || length > held_ - offset) return E_INVALIDARG;
    ++windows_;
    *address = buffer_.get() + offset;
    return S_OK;
  }

  HRESULT UnmapView(std::uint8_t* address) noexcept override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (windows_ == 0 || address < buffer_.get() || address >= buffer_.get() + held_) return E_INVALIDARG;
    --windows_;
    return S_OK;
  }

  HRESULT Allocate(std::uint64_t size) noexcept override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (windows_ != 0) return E_UNEXPECTED;  // the old buffer is still in use
    if (size == 0) return E_INVALIDARG;
    if (size > kMaxLayoutBytes) return E_OUTOFMEMORY;
    // Not cleared: a copy's buffer is written whole before it is read, and
    // clearing it first would cost as much as the copy.
    try {
      buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(size));
    } catch (const std::exception&) {
      return E_OUTOFMEMORY;
    }
    held_ = static_cast<std::size_t>(size);
    buffer_size_ = size;
    data_length_ = 0;
    return S_OK;
  }

  HRESULT GetDataLength(std::uint64_t* length) noexcept override {
    if (length == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> hold(mutex_);
    *length = data_length_;
    return S_OK;
  }

  HRESULT SetDataLength(std::uint64_t length) noexcept override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (length > held_) return E_INVALIDARG;
    data_length_ = length;
    return S_OK;
  }

  // The size the copy stands for; the bytes held are what Allocate gave.
  HRESULT SetBufferSize(std::uint64_t size) noexcept override {
    std::lock_guard<std::mutex> hold(mutex_);
    buffer_size_ = size;
    return S_OK;
  }

 private:
  ServerUsageHold hold_;
  std::mutex mutex_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t held_ = 0;
  std::uint64_t buffer_size_ = 0;
  std::uint64_t data_length_ = 0;
  std::uint32_t windows_ = 0;
};

}  // namespace

ComPtr<IPipelineDataObject> make_pipeline_data_object() { return new_object<IPipelineDataObject, PipelineDataObject>(); }

}  // namespace memmgr

// VBuffer: one named file mapping of the platform, with windows into it.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "framework/memmgr/memmgr_interfaces.h"
#include "platform/com/com_object.h"
#include "platform/com/server_module.h"
#include "platform/mapping/file_mapping.h"

namespace memmgr {

// The name a creator gives its mapping: a name without a namespace is put
// in the creator's session ("Session\<n>\", or "Global\" for session 0), so
// a process of another session that is given the name opens the same mapping.
std::string qualified_mapping_name(std::string_view name);

class VBuffer final : public platform::ComObject<VBuffer, IVBuffer> {
 public:
  VBuffer();
  HRESULT GetName(BSTR* name) noexcept override;
  HRESULT SetName(BSTR name) noexcept override;
  HRESULT Create(std::uint64_t size, BSTR name) noexcept override;
  HRESULT Close() noexcept override;
  HRESULT MapView(std::uint64_t offset, std::uint64_t length, std::uint8_t** address) noexcept override;
  HRESULT UnmapView(std::uint8_t* address) noexcept override;
  HRESULT GetSize(std::uint64_t* size) noexcept override;

 private:
  // Windows are pieces of one view of the whole mapping, made at the first
  // window: a block written in many chunks costs no system call per chunk.
  HRESULT ensure_view();

  platform::ServerUsageHold hold_;
  std::mutex mutex_;
  std::string name_;
  platform::FileMapping mapping_;
  std::uint64_t size_ = 0;
  platform::MappedView view_;
  std::map<std::uint8_t*, std::uint32_t> windows_;  // address -> windows open there
};

}  // namespace memmgr

// The memory manager's objects made in this process, and the count of them
// that keeps its server module loaded.
#pragma once

#include <new>

#include "framework/memmgr/memmgr_interfaces.h"
#include "platform/com/com_ptr.h"
#include "platform/com/server_module.h"

namespace memmgr {

platform::ServerUsage& memmgr_usage();

// A new object of class T as its interface `Interface`; null when memory runs out.
template <class Interface, class T>
platform::ComPtr<Interface> new_object() noexcept {
  try {
    return platform::ComPtr<Interface>(platform::make_com_object<T>().get());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// New objects; null when memory runs out.
platform::ComPtr<IVBuffer> make_vbuffer();
platform::ComPtr<IRasterBlocks> make_raster_blocks();
platform::ComPtr<IRasterBlockDescriptor> make_descriptor();
platform::ComPtr<IPipelineDataObject> make_pipeline_data_object();
platform::ComPtr<IActivityStatus> make_activity_status();

// The class object of one of the classes above; CLASS_E_CLASSNOTAVAILABLE
// for another class id.
HRESULT get_class_object(const CLSID& clsid, const IID& iid, void** object) noexcept;

}  // namespace memmgr

// Object creation and the class objects of the memory manager's classes.
#include "framework/memmgr/memmgr_objects.h"

#include <atomic>
#include <new>

#include "framework/memmgr/raster_blocks.h"
#include "framework/memmgr/vbuffer.h"

namespace memmgr {

using namespace platform;

namespace {

// Turns a class id into a class object that can make instances of that class. get_class_object
// picks a make_* function, creator wraps it in a callable, and a ClassFactory keeps that callable
// for later requests. The same make_* functions can be called directly, without a factory.
// Factories and the objects' hold_ members share the one usage count that memmgr_usage returns.
class ActivityStatus final : public ComObject<ActivityStatus, IActivityStatus> {
 public:
  ActivityStatus() : hold_(memmgr_usage()) {}
  HRESULT RequestStop() noexcept override {
    stop_ = true;
    return S_OK;
  }
  HRESULT Reset() noexcept override {
    stop_ = false;
    return S_OK;
  }
  HRESULT ShouldStop(VARIANT_BOOL* stop) noexcept override {
    if (stop == nullptr) return E_POINTER;
    *stop = stop_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

 private:
  ServerUsageHold hold_;
  // Atomic because a module may poll ShouldStop on one thread while another calls RequestStop; no
  // other data is published with it.
  std::atomic<bool> stop_{false};
};

// A creator for ClassFactory from one of the make_* functions.
template <class Interface>
ObjectCreator creator(ComPtr<Interface> (*make)()) {
  return [make](const IID& iid, void** object) -> HRESULT {
    ComPtr<Interface> created = make();
    if (!created) return E_OUTOFMEMORY;
    // The local reference goes on return, so if the interface is not supported the new object is
    // released here.
    return created->QueryInterface(iid, object);
  };
}

}  // namespace

ServerUsage& memmgr_usage() {
  // Built on first use, so it exists before the first object takes its hold.
  static ServerUsage usage;
  return usage;
}

ComPtr<IVBuffer> make_vbuffer() {
  return new_object<IVBuffer, VBuffer>();
}

ComPtr<IRasterBlocks> make_raster_blocks() {
  return new_object<IRasterBlocks, RasterBlocks>();
}

ComPtr<IActivityStatus> make_activity_status() {
  return new_object<IActivityStatus, ActivityStatus>();
}

HRESULT get_class_object(const CLSID& clsid, const IID& iid, void** object) noexcept {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  try {
    ObjectCreator create;
    if (clsid == CLSID_VBuffer) {
      create = creator(&make_vbuffer);
    } else if (clsid == CLSID_RasterBlocks) {
      create = creator(&make_raster_blocks);
    } else if (clsid == CLSID_RasterBlockDescriptor) {
      create = creator(&make_descriptor);
    } else if (clsid == CLSID_PipelineDataObject) {
      create = creator(&make_pipeline_data_object);
    } else if (clsid == CLSID_ActivityStatus) {
      create = creator(&make_activity_status);
    } else {
      return CLASS_E_CLASSNOTAVAILABLE;
    }
    // Building the callable or the factory may throw bad_alloc, which must not leave this noexcept
    // function.
    return query_out(make_com_object<ClassFactory>(memmgr_usage(), std::move(create)), iid, object);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace memmgr

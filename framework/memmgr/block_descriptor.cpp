// RasterBlockDescriptor: a descriptor of its own, in this process.
#include "framework/memmgr/descriptor_methods.h"
#include "framework/memmgr/memmgr_objects.h"

namespace memmgr {

using namespace platform;

namespace {

class BlockDescriptor final : public ComObject<BlockDescriptor, DescriptorMethods<BlockDescriptor>>,
                              public OwnedDescriptor {
 public:
  BlockDescriptor() : hold_(memmgr_usage()) {}

 private:
  ServerUsageHold hold_;
};

}  // namespace

ComPtr<IRasterBlockDescriptor> make_descriptor() { return new_object<IRasterBlockDescriptor, BlockDescriptor>(); }

}  // namespace memmgr

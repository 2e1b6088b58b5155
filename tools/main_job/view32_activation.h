// In-process activation of a class that its module registered only in the
// 32-bit registry view (a module that ships as x86), from this 64-bit host:
// the module named there is loaded and asked for the class object.
#pragma once

#include <optional>

#include "platform/com/com_ptr.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/modules/module_loader.h"

namespace mainjob {

struct View32Object {
  std::optional<platform::Library> module;  // kept loaded for as long as the object
  platform::ComPtr<platform::IUnknown> object;
};

// S_OK with the object in *out, or the reason: REGDB_E_CLASSNOTREG when the
// 32-bit view has no InprocServer32 for the class.
platform::HRESULT CreateFromView32(const platform::CLSID& clsid, View32Object* out);

}  // namespace mainjob

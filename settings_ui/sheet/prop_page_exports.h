// The five entry points a property-sheet host finds in DUNE9XQK by name.
#pragma once

#include "platform/text/bstr.h"

namespace settings_ui {
using HWPropChangedCallback = void (*)(void* user, int changed);
}

extern "C" {
using GetHWPPCountFn = int (*)();
using GetHWPPNameFn = int (*)(int pageId, platform::BSTR* name);
using CreateHWPropPageFn = int (*)(int pageId, void* module, void* pageWindow, void* user,
                                   const char16_t* inprocClsid, const char16_t* halClsid,
                                   settings_ui::HWPropChangedCallback callback);
using DestroyHWPropPageFn = void (*)(int pageId);
using ApplyChangesFn = int (*)(int pageId);
}

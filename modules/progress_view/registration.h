// What MRVPrgsView's registration writes: its AppID, its class with the
// ProgIDs and its type library, in the 32-bit registry view (the module is a
// 32-bit one and its hosts look for it there), machine-wide or under the
// user's classes; and its entry in the pipeline-module category.
#pragma once

#include <string>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace progress_view {

inline constexpr const char* kPipelineCategoryDescription = "A Kestrelon Pipeline Module";
inline constexpr std::uint32_t kPipelineCategoryLocale = 1033;

platform::HRESULT RegisterModule(const std::string& module_path, bool per_user);
platform::HRESULT UnregisterModule(const std::string& module_path, bool per_user);

// The category and the class's place in it; failures are the caller's to ignore.
platform::HRESULT RegisterPipelineCategory(const platform::CLSID& clsid, bool per_user);
platform::HRESULT UnregisterPipelineCategory(const platform::CLSID& clsid, bool per_user);

}  // namespace progress_view

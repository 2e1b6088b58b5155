// Component categories on the registry: what the component-categories
// manager keeps (ICatRegister to write, ICatInformation to read). A category
// is HKCR\Component Categories\{catid} with one description per locale
// (value named by the locale in hex, "409" for 1033); a class implements it
// when HKCR\CLSID\{clsid}\Implemented Categories\{catid} exists.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/registry_script/registry_script.h"

namespace platform {

using CATID = GUID;

struct CategoryInfo {
  CATID catid;
  std::uint32_t locale;
  // At most 128 characters are kept, as the manager keeps them.
  std::string description;
};

// Where the keys go: the machine's or (per_user_classes) the user's classes,
// in the target's registry view.
using CategoryTarget = RegistryScriptTarget;

HRESULT RegisterCategories(std::span<const CategoryInfo> categories, const CategoryTarget& target = {});
// Removes the categories with their descriptions.
HRESULT UnRegisterCategories(std::span<const CATID> categories, const CategoryTarget& target = {});
HRESULT RegisterClassImplCategories(const CLSID& clsid, std::span<const CATID> categories,
                                    const CategoryTarget& target = {});
// Removes the class's entries (and its Implemented Categories key once
// empty); a class or entry that is not there is no failure.
HRESULT UnRegisterClassImplCategories(const CLSID& clsid, std::span<const CATID> categories,
                                      const CategoryTarget& target = {});

// The description of a category in `locale`; nullopt when there is none.
std::optional<std::string> GetCategoryDesc(const CATID& catid, std::uint32_t locale, RegSam view = 0);
// The classes under HKCR\CLSID (machine's and user's) that implement `catid`.
std::vector<CLSID> EnumClassesOfCategory(const CATID& catid, RegSam view = 0);

}  // namespace platform

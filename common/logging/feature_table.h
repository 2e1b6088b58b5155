// The module's feature table: one live flag word per feature name, never
// removed, so its address stays valid for the life of the module.
#pragma once

#include <string>
#include <vector>

#include "common/logging/log_levels.h"

namespace common {

// The flag word of `name`, created with 0 when new.
FeatureFlag* GetFeatureFlagPtr(const std::string& name);

// The registered names, in order of registration.
std::vector<std::string> SnapshotFeatureNames();

}  // namespace common

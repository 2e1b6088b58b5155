// The module's feature table: one live flag word per feature name.
#include "common/logging/feature_table.h"

#include <map>
#include <mutex>

namespace common {
namespace {

struct FeatureTable {
  std::mutex mutex;
  // Map nodes never move, so a flag word keeps its address.
  std::map<std::string, FeatureFlag> flags;
  std::vector<std::string> names;
};

// Built on first use; the diagnostics state touches it first, so it is
// destroyed after the logging thread has stopped.
FeatureTable& Table() {
  static FeatureTable table;
  return table;
}

}  // namespace

FeatureFlag* GetFeatureFlagPtr(const std::string& name) {
  FeatureTable& table = Table();
  std::lock_guard lock(table.mutex);
  auto [it, inserted] = table.flags.try_emplace(name, 0u);
  if (inserted) table.names.push_back(name);
  return &it->second;
}

std::vector<std::string> SnapshotFeatureNames() {
  FeatureTable& table = Table();
  std::lock_guard lock(table.mutex);
  return table.names;
}

}  // namespace common

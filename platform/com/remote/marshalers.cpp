// The process's table of proxy and stub pairs.
#include "platform/com/remote/marshalers.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/com/remote/methodless_marshaler.h"

namespace platform::remote {

namespace {

struct MarshalerTable {
  std::mutex mutex;
  // Every object answers IUnknown, so a client can always hold one by it.
  std::vector<std::pair<IID, Marshaler>> entries{{IUnknown::kIid, methodless_marshaler<IUnknown>()}};
};

MarshalerTable& table() {
  static MarshalerTable* const instance = std::make_unique<MarshalerTable>().release();
  return *instance;
}

}  // namespace

void register_marshaler(const IID& iid, Marshaler marshaler) {
  MarshalerTable& t = table();
  std::lock_guard<std::mutex> hold(t.mutex);
  auto it = std::find_if(t.entries.begin(), t.entries.end(), [&](const auto& entry) { return entry.first == iid; });
  if (it != t.entries.end()) {
    it->second = marshaler;
  } else {
    t.entries.emplace_back(iid, marshaler);
  }
}

std::optional<Marshaler> find_marshaler(const IID& iid) {
  MarshalerTable& t = table();
  std::lock_guard<std::mutex> hold(t.mutex);
  for (const auto& [id, marshaler] : t.entries) {
    if (id == iid) return marshaler;
  }
  return std::nullopt;
}

}  // namespace platform::remote

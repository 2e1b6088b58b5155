// The TWAIN half every data source of the package shares: its identity, the
// manager's entry points, open and close, each application's status, the
// capability store and the control triplets that need no pages. Not
// thread-safe: its owner calls it under its own lock.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "framework/twain/source/capability.h"

namespace twain::source {

class SourceEngine {
 public:
  // Forgets the entry points, the open state and every status (not the
  // call in progress).
  void Reset(const TW_IDENTITY& self, std::map<TW_UINT16, Capability> capabilities);
  // Replaces the capability store alone.
  void Load(std::map<TW_UINT16, Capability> capabilities) { store_ = std::move(capabilities); }
  // Replaces one capability, a value the source learns afresh (a sensor).
  void Put(TW_UINT16 cap, source::Capability capability) { store_[cap] = std::move(capability); }

  // A call from `origin` begins: failures are kept for its application.
  void Begin(const TW_IDENTITY* origin) { caller_ = origin != nullptr ? origin->Id : 0; }
  TW_UINT16 Fail(TW_UINT16 condition);
  // DAT_STATUS: read once, as reading it clears it.
  TW_UINT16 Status(TW_MEMREF data);
  void ClearCondition() { conditions_.erase(caller_); }

  // The triplets the engine answers alone; nullopt for the rest (pages,
  // transfers), which are the source's own.
  std::optional<TW_UINT16> Control(TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
  // DAT_CAPABILITY; `read` sees each set as it arrived, before it is judged.
  TW_UINT16 Capability(TW_UINT16 msg, TW_CAPABILITY& request,
                       const std::function<void(const SetRecord&)>& read = {});
  // Answers `bytes` as a container the manager allocated.
  TW_UINT16 AnswerContainer(TW_CAPABILITY& request, TW_UINT16 con_type, const std::vector<unsigned char>& bytes);

  // The current value of a numeric capability.
  std::optional<TW_UINT32> Current(TW_UINT16 cap) const;
  bool open() const { return open_; }
  bool has_entry() const { return has_entry_; }
  const TW_ENTRYPOINT& entry() const { return entry_; }
  const TW_IDENTITY& self() const { return self_; }
  const TW_IDENTITY& app() const { return app_; }
  const std::vector<unsigned char>& custom_data() const { return custom_data_; }

 private:
  TW_UINT16 Identity(TW_UINT16 msg, TW_MEMREF data);
  TW_UINT16 EntryPoints(TW_UINT16 msg, TW_MEMREF data);
  TW_UINT16 CustomData(TW_UINT16 msg, TW_MEMREF data);
  TW_UINT16 Layout(TW_UINT16 msg, TW_MEMREF data);

  TW_IDENTITY self_{};
  TW_IDENTITY app_{};
  TW_ENTRYPOINT entry_{};
  bool has_entry_ = false;
  bool open_ = false;
  std::map<TW_UINT16, source::Capability> store_;
  std::vector<unsigned char> custom_data_;
  std::optional<TW_IMAGELAYOUT> layout_;
  // The last condition per application (by its identity's Id), as each
  // application has its own status.
  std::map<TW_UINT32, TW_UINT16> conditions_;
  TW_UINT32 caller_ = 0;
};

}  // namespace twain::source

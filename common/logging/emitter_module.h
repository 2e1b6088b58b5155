// The emitter library a sink forwards its lines to: loaded only from a file
// inside the machine root that no one but its owner can change.
#pragma once

#include <memory>
#include <string>

#include "framework/diagnostics/emitter_abi.h"

namespace common {

// True when `path` may be loaded as an emitter: an absolute path to a regular
// file inside the machine root, neither group- nor world-writable, owned by
// this user or by root.
bool IsTrustedEmitterPath(const std::string& path);

// One loaded emitter library; unloaded when destroyed.
class EmitterModule {
 public:
  // Null when the path is untrusted, does not load or has no Emit entry.
  static std::unique_ptr<EmitterModule> Load(const std::string& path);
  ~EmitterModule();
  EmitterModule(const EmitterModule&) = delete;
  EmitterModule& operator=(const EmitterModule&) = delete;

  framework::diagnostics::EmitFunction entry() const { return entry_; }
  const std::string& path() const { return path_; }

 private:
  struct LoadedToken {};

 public:
  EmitterModule(LoadedToken, void* handle, framework::diagnostics::EmitFunction entry, std::string path)
      : handle_(handle), entry_(entry), path_(std::move(path)) {}

 private:

  void* handle_;
  framework::diagnostics::EmitFunction entry_;
  std::string path_;
};

}  // namespace common

// The diagnostics sink: configuration from the server, lines to the emitter.
#include "common/logging/kes_diag_sink.h"

#include <exception>

#include "common/logging/feature_table.h"

namespace common {

using framework::diagnostics::DiagSucceeded;
using framework::diagnostics::IKesDiagAppConfig;
using framework::diagnostics::IKesDiagConfig;

_KesDiagSink::_KesDiagSink(std::string company, std::string application)
    : _KesDiagSink(std::move(company), std::move(application), framework::diagnostics::CreateKesDiagConfig()) {}

_KesDiagSink::_KesDiagSink(std::string company, std::string application, std::shared_ptr<IKesDiagConfig> server)
    : company_(std::move(company)), application_(std::move(application)) {
  if (!server) return;
  try {
    // Stored before the calls that can fail, so the sink keeps its server, and can read again on a
    // later change, even when this first reading stops early.
    server_ = server;
    change_descriptor_ = server->ChangeEventDescriptor();
    // What is done before a failing call stays done.
    if (!DiagSucceeded(server->SetCompany(company_))) return;
    ReadConfig(server.get());
  } catch (...) {
  }
}

_KesDiagSink::~_KesDiagSink() = default;

// Order matters: closed_ is set first, then the exclusive lock waits out the Log calls holding the
// shared one. A Log call that gets the lock later sees closed_ and returns, so no line reaches the
// emitter once Close has returned.
void _KesDiagSink::Close() {
  {
    std::lock_guard lock(sink_mutex_);
    server_.reset();
    closed_.store(true);
  }
  // Waits for Emit calls in flight; the library itself stays loaded.
  std::unique_lock lock(emitter_mutex_);
}

bool _KesDiagSink::HasServer() const { return Server() != nullptr; }

int _KesDiagSink::ChangeEventDescriptor() const { return HasServer() ? change_descriptor_ : -1; }

// Hands out a shared copy, so a caller's server stays alive even if Close resets the member
// meanwhile.
std::shared_ptr<IKesDiagConfig> _KesDiagSink::Server() const {
  std::lock_guard lock(sink_mutex_);
  return server_;
}

void _KesDiagSink::Log(LogEntryClass level, std::uint32_t processId, std::uint32_t threadId, const char* timestamp,
                       const char* feature, const char* message) {
  // Shared, so threads log in parallel, yet held through the emitter call so that ReadConfig
  // cannot swap the library out under it.
  std::shared_lock lock(emitter_mutex_);
  if (closed_.load(std::memory_order_relaxed) || !emitter_) return;
  // Application "App" and feature "Scan" give "App.Scan"; a null feature gives "App.".
  const std::string source = application_ + "." + (feature ? feature : "");
  emitter_->entry()(company_.c_str(), level, processId, threadId, timestamp ? timestamp : "", source.c_str(),
                    message);
}

// Any failure, or no server, leaves the level at 0, but the flag is still created and returned. A
// name already in the table has its level overwritten.
FeatureFlag* _KesDiagSink::RegisterFeature(const std::string& name) {
  std::uint32_t level = 0;
  if (const std::shared_ptr<IKesDiagConfig> server = Server()) {
    try {
      if (DiagSucceeded(server->SetApplication(application_))) {
        std::uint32_t added = 0;
        if (DiagSucceeded(server->AddFeature(name, added))) level = added;
      }
    } catch (...) {
    }
  }
  FeatureFlag* flag = GetFeatureFlagPtr(name);
  flag->store(level, std::memory_order_relaxed);
  return flag;
}

int _KesDiagSink::OnConfigChanged() {
  try {
    if (const std::shared_ptr<IKesDiagConfig> server = Server()) ReadConfig(server.get());
  } catch (...) {
  }
  return 0;
}

bool _KesDiagSink::DeliverConfigEvent() {
  // True means a change was taken, not that the reading succeeded, since OnConfigChanged swallows
  // failures.
  const std::shared_ptr<IKesDiagConfig> server = Server();
  if (!server || !server->TakeChange()) return false;
  OnConfigChanged();
  return true;
}

// Applies the emitter first, then the levels. A failing call ends the reading and leaves what was
// already applied in place.
void _KesDiagSink::ReadConfig(IKesDiagConfig* server) {
  if (!server) return;
  std::lock_guard lock(sink_mutex_);
  // Checked under the lock Close uses to set it, so a reading that starts after Close loads
  // nothing.
  if (closed_.load()) return;

  std::shared_ptr<IKesDiagAppConfig> features;
  if (!DiagSucceeded(server->GetApplicationFeatures(application_, features))) return;

  std::string path;
  if (!DiagSucceeded(server->GetEmitterPath(path))) return;
  // An unchanged path keeps the loaded library, even if the file behind it has been replaced.
  if (path != emitter_path_) {
    std::unique_ptr<EmitterModule> loaded = path.empty() ? nullptr : EmitterModule::Load(path);
    // An empty path means no emitter; a library that fails to load is tried
    // again at the next reading, since the stored path stays the old one.
    if (loaded || path.empty()) {
      // Declared outside the inner block so that unloading happens after emitter_lock is released
      // and does not hold up logging threads.
      std::unique_ptr<EmitterModule> old;
      {
        std::unique_lock emitter_lock(emitter_mutex_);
        old = std::move(emitter_);
        emitter_ = std::move(loaded);
      }
      emitter_path_ = path;
      // `old` unloads here, after every call into it has left.
    }
  }

  if (!features) return;
  long count = 0;
  for (long i = 1;; ++i) {
    // Items are numbered from 1 and the count is asked again on each pass: with two features, i =
    // 3 ends the loop.
    if (!DiagSucceeded(features->Count(count)) || i > count) return;
    std::string name;
    if (!DiagSucceeded(features->Item(i, name))) return;
    if (!DiagSucceeded(server->SetApplication(application_))) return;
    std::uint32_t level = 0;
    if (!DiagSucceeded(server->GetFeatureLevel(name, level))) return;
    // Writes the same word RegisterFeature handed out, so holders see the new level without
    // registering again. Features absent from the list keep their last level.
    GetFeatureFlagPtr(name)->store(level, std::memory_order_relaxed);
  }
}

}  // namespace common

// The diagnostics sink: learns levels and the emitter from the configuration
// server and forwards every line to the emitter's Emit entry.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "common/logging/emitter_module.h"
#include "common/logging/log_interface.h"
#include "framework/diagnostics/kes_diag_config.h"

namespace common {

class _KesDiagSink final : public CLogInterface {
 public:
  // Creates the configuration server; without one the sink stays inert.
  _KesDiagSink(std::string company, std::string application);
  // With a given server (null: inert), for callers that create it themselves.
  _KesDiagSink(std::string company, std::string application,
               std::shared_ptr<framework::diagnostics::IKesDiagConfig> server);
  ~_KesDiagSink() override;

  void Log(LogEntryClass level, std::uint32_t processId, std::uint32_t threadId, const char* timestamp,
           const char* feature, const char* message) override;
  FeatureFlag* RegisterFeature(const std::string& name) override;
  void Close() override;

  // The server's change event: re-reads the configuration. Returns 0.
  int OnConfigChanged();
  // Reads the emitter path and the levels of every configured feature.
  void ReadConfig(framework::diagnostics::IKesDiagConfig* server);

  bool HasServer() const;
  // The descriptor the logging thread waits on for change events; -1 without a server.
  int ChangeEventDescriptor() const;
  // Takes a pending change event and handles it; false when none was pending.
  bool DeliverConfigEvent();

 private:
  std::shared_ptr<framework::diagnostics::IKesDiagConfig> Server() const;

  const std::string company_;
  const std::string application_;
  // The sink lock: serialises ReadConfig and guards the server pointer.
  mutable std::mutex sink_mutex_;
  std::shared_ptr<framework::diagnostics::IKesDiagConfig> server_;
  int change_descriptor_ = -1;
  // Emit calls hold it shared; swapping the emitter holds it exclusively, so
  // a library is never unloaded under a call.
  mutable std::shared_mutex emitter_mutex_;
  std::unique_ptr<EmitterModule> emitter_;
  std::string emitter_path_;
  std::atomic<bool> closed_{false};
};

}  // namespace common

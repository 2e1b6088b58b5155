// The diagnostics configuration server as the logging core sees it: which
// levels each feature of an application wants, which emitter writes the lines,
// and a notice when any of it changes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace framework::diagnostics {

// HRESULT-like: 0 success, a negative value a failed call.
using DiagResult = std::int32_t;
inline constexpr DiagResult kDiagOk = 0;
inline constexpr DiagResult kDiagFail = static_cast<DiagResult>(0x80004005u);

inline bool DiagSucceeded(DiagResult result) { return result >= 0; }

// The features configured for one application; indices are 1-based.
class IKesDiagAppConfig {
 public:
  virtual ~IKesDiagAppConfig() = default;
  virtual DiagResult Item(long index, std::string& name) = 0;
  virtual DiagResult Count(long& count) = 0;
};

class IKesDiagConfig {
 public:
  virtual ~IKesDiagConfig() = default;
  // Records the feature for the selected application; returns its level mask.
  virtual DiagResult AddFeature(const std::string& feature, std::uint32_t& level) = 0;
  // The level mask of a feature of the selected application.
  virtual DiagResult GetFeatureLevel(const std::string& feature, std::uint32_t& level) = 0;
  virtual DiagResult SetCompany(const std::string& company) = 0;
  // Selects the application for the next AddFeature or GetFeatureLevel.
  virtual DiagResult SetApplication(const std::string& application) = 0;
  virtual DiagResult GetApplicationFeatures(const std::string& application,
                                            std::shared_ptr<IKesDiagAppConfig>& features) = 0;
  // Full host path of the emitter library, "" for none.
  virtual DiagResult GetEmitterPath(std::string& path) = 0;

  // The change event: a descriptor that turns readable when the configuration
  // may have changed, for the owner to wait on (poll) with its other events.
  virtual int ChangeEventDescriptor() const = 0;
  // Takes the pending notice and re-reads the configuration; true when a
  // change was pending.
  virtual bool TakeChange() = 0;
};

// Creates a server on the configuration of the current machine root; null
// when the server is not there (no configuration) or is told to fail.
std::shared_ptr<IKesDiagConfig> CreateKesDiagConfig();

}  // namespace framework::diagnostics

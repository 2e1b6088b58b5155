// Services stopped for the length of a scope and started again when it ends:
// one item per service, and a list restarting them in reverse order.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "install/sysutil/service_control.h"

namespace sysutil {

class CStopServiceInScope {
 public:
  // Stops the service now.
  CStopServiceInScope(std::string name, const ServiceWaits& waits = {});
  // Starts it again when this item stopped it, or had to end its process.
  ~CStopServiceInScope();
  CStopServiceInScope(const CStopServiceInScope&) = delete;
  CStopServiceInScope& operator=(const CStopServiceInScope&) = delete;

  bool stopped() const { return bStopped; }

 private:
  std::string name_;
  ServiceWaits waits_;
  bool bStopped = false;
  bool bRestart = false;
};

class CStopServicesInScope {
 public:
  explicit CStopServicesInScope(const ServiceWaits& waits = {}) : waits_(waits) {}
  // Starts the stopped services, the last stopped first.
  ~CStopServicesInScope();
  CStopServicesInScope(const CStopServicesInScope&) = delete;
  CStopServicesInScope& operator=(const CStopServicesInScope&) = delete;

  void AddService(std::string name);
  // Stops every HAL service of the image class whose upper-cased executable
  // name (HAL_PATH, without ".EXE") contains `text`.
  void ApplyToHALServices(std::string_view text);

  const std::vector<std::unique_ptr<CStopServiceInScope>>& items() const { return items_; }

 private:
  ServiceWaits waits_;
  std::vector<std::unique_ptr<CStopServiceInScope>> items_;
};

// The HAL services ApplyToHALServices stops, in the order it stops them.
std::vector<std::string> HALServiceNames(std::string_view text);

// The service name a HAL_PATH names: the upper-cased text between its last
// backslash and its first ".EXE"; empty when there is none.
std::string hal_service_name(std::string_view hal_path);

}  // namespace sysutil

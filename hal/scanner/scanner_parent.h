// The owner a scanner object reports to: its coclass for a client object,
// the service module for the background object.
#pragma once

#include <cstdint>

namespace hal {

class CMRVHALScannerBase;

class IHALScannerParent {
 public:
  // Destroys the scanner object the owner holds (after taking it off the
  // module's lists); the object may finish a call that is still running first.
  virtual void Teardown() = 0;
  virtual void ReapOrphanedScanners() = 0;
  virtual void AddScannerRegistration(CMRVHALScannerBase* scanner, std::int32_t pid) = 0;
  virtual void RemoveScannerRegistration(CMRVHALScannerBase* scanner) = 0;

 protected:
  ~IHALScannerParent() = default;
};

}  // namespace hal

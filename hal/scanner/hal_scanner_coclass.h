// CHALScannnerT: the glue every HAL coclass derives from. Each COM object
// owns one client scanner object; calls hold a reference to it for their
// length, so an object reaped by another thread goes only when the call
// running on it has returned.
#pragma once

#include <memory>
#include <mutex>
#include <new>

#include "hal/interface/mrvhal.h"
#include "hal/interface/mrvhal_codes.h"
#include "hal/scanner/scanner_base.h"
#include "hal/scanner/service_module.h"
#include "platform/com/com_object.h"

namespace hal {

// What a client hears from an object whose scanner was reaped because its
// process was believed ended (RPC_E_DISCONNECTED).
inline constexpr HRESULT kScannerReaped = platform::hresult(0x80010108u);

template <class TScanner>
class CHALScannnerT final : public platform::ComObject<CHALScannnerT<TScanner>, IMRVHAL>, public IHALScannerParent {
 public:
  // FinalConstruct: the client's scanner object joins the module's list.
  explicit CHALScannnerT(CMRVHALServiceModule* module) : m_pModule(module) {
    const ScannerSettings& settings = module->Settings();
    m_pScanner = std::make_shared<TScanner>(this, module->Busy(), settings.symbolic_name, settings.lld_name,
                                            settings.firmware_updater, false);
    module->AddScanner(m_pScanner.get());
  }
  ~CHALScannnerT() override { Teardown(); }

  HRESULT LockScanner(std::int32_t lPID, std::int32_t* lpStatus, std::uint32_t dwTimeout) noexcept override {
    m_pModule->ReapOrphanedScanners();
    return Call([&](CMRVHALScannerBase& scanner) { return scanner.raw_LockScanner(lPID, lpStatus, dwTimeout); });
  }
  HRESULT UnlockScanner(std::int32_t* lpStatus) noexcept override {
    return Call([&](CMRVHALScannerBase& scanner) { return scanner.raw_UnlockScanner(lpStatus); });
  }
  HRESULT Control(std::int32_t lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                  VARIANT* pvBufOut) noexcept override {
    if (lCC == static_cast<std::int32_t>(MRVHAL_CC_CONNECT)) m_pModule->ReapOrphanedScanners();
    return Call([&](CMRVHALScannerBase& scanner) {
      return scanner.raw_Control(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
    });
  }
  HRESULT Read(BSTR strMMRasterName, BSTR strMMMetaData, std::int32_t lSessionBoundary) noexcept override {
    return Call([&](CMRVHALScannerBase& scanner) {
      return scanner.raw_Read(strMMRasterName, strMMMetaData, lSessionBoundary);
    });
  }

  // Takes the scanner object off the module's lists and lets it go.
  void Teardown() override {
    std::shared_ptr<CMRVHALScannerBase> scanner;
    {
      std::lock_guard list(m_pModule->ListLock());
      std::lock_guard lock(m_csScanner);
      scanner = std::move(m_pScanner);
      if (scanner) m_pModule->RemoveScanner(scanner.get());
    }
  }
  // The module's reaping is the one that counts; the coclass has nothing of its own.
  void ReapOrphanedScanners() override {}
  void AddScannerRegistration(CMRVHALScannerBase* scanner, std::int32_t pid) override {
    if (IsCurrent(scanner)) m_pModule->AddScannerRegistration(scanner, pid);
  }
  void RemoveScannerRegistration(CMRVHALScannerBase* scanner) override {
    m_pModule->RemoveScannerRegistration(scanner);
  }

 private:
  template <class Operation>
  HRESULT Call(Operation operation) noexcept {
    std::shared_ptr<CMRVHALScannerBase> scanner;
    {
      std::lock_guard lock(m_csScanner);
      scanner = m_pScanner;
    }
    if (!scanner) return kScannerReaped;
    try {
      return operation(*scanner);
    } catch (const std::bad_alloc&) {
      return platform::E_OUTOFMEMORY;
    } catch (...) {
      return platform::E_FAIL;
    }
  }
  bool IsCurrent(CMRVHALScannerBase* scanner) {
    std::lock_guard lock(m_csScanner);
    return m_pScanner.get() == scanner;
  }

  CMRVHALServiceModule* m_pModule;
  std::mutex m_csScanner;
  std::shared_ptr<CMRVHALScannerBase> m_pScanner;
};

using CHALScanner = CHALScannnerT<CMRVHALScanner>;

}  // namespace hal

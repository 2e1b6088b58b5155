// The sheet's HAL connection as its pages use it. A call that finds the HAL
// not answering (its bound passed) marks the connection so: every other call
// of the sheet then fails at once the same way instead of waiting for the
// bound again, while a new connection is made in the background; once the
// HAL answers it, the next call goes to the new connection. The stalled one
// is let go (unlock, disconnect) in the background, and the sheet's
// disconnect ends the making of new ones: the HAL is left holding none. A
// call whose connection broke (the HAL's process gone, killed or restarted
// by an upgrade) is made again at once on a new connection.
#pragma once

#include <memory>
#include <string>

#include "hal/interface/mrvhal.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"

namespace settings_ui {

class SharedHal final : public platform::ComObject<SharedHal, hal::IMRVHAL> {
 public:
  // `connected` answered MRVHAL_CC_CONNECT for `halClsid`; a new connection
  // is a new object of `inprocClsid` told the same.
  SharedHal(platform::ComPtr<hal::IMRVHAL> connected, std::u16string inprocClsid, std::u16string halClsid);
  ~SharedHal() override;

  platform::HRESULT LockScanner(std::int32_t lPID, std::int32_t* lpStatus, std::uint32_t dwTimeout) noexcept override;
  platform::HRESULT UnlockScanner(std::int32_t* lpStatus) noexcept override;
  platform::HRESULT Control(std::int32_t lCC, platform::BSTR strXMLIn, platform::BSTR* strXMLOut,
                            platform::VARIANT* pvBufIn, platform::VARIANT* pvBufOut) noexcept override;
  platform::HRESULT Read(platform::BSTR strMMRasterName, platform::BSTR strMMMetaData,
                         std::int32_t lSessionBoundary) noexcept override;

  // A call found the HAL not answering and no new connection has replaced it yet.
  bool NotAnswering() const;

  struct State;

 private:
  std::shared_ptr<State> m_State;
};

}  // namespace settings_ui

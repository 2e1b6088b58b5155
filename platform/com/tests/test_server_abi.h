// The test server's class and interface.
#pragma once

#include "platform/com/unknown.h"

namespace platform {

inline constexpr CLSID kTestCounterClass = guid("{5A0E3B57-6F2C-4D1B-9C3E-2B7A41D0C001}");

struct ITestCounter : IUnknown {
  using Parent = IUnknown;
  static constexpr IID kIid = guid("{5A0E3B57-6F2C-4D1B-9C3E-2B7A41D0C002}");
  // 1, 2, 3, ... per object.
  virtual HRESULT Next(std::int32_t* value) noexcept = 0;

 protected:
  ~ITestCounter() = default;
};

}  // namespace platform

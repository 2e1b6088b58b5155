// The stub half of the IMRVHAL pair (see imrvhal_marshal.h): takes a
// request apart, checks the process ids it states against the caller, and
// calls the HAL object.
#pragma once

#include <memory>

#include "hal/interface/mrvhal.h"
#include "platform/com/com_ptr.h"
#include "platform/com/remote/marshalers.h"

namespace hal {

class ImrvhalStub final : public platform::remote::InterfaceStub {
 public:
  explicit ImrvhalStub(platform::ComPtr<IMRVHAL> object) : object_(std::move(object)) {}
  HRESULT invoke(std::uint16_t method, platform::remote::WireReader& in, platform::remote::WireWriter& out) override;

 private:
  HRESULT lock(platform::remote::WireReader& in, platform::remote::WireWriter& out);
  HRESULT unlock(platform::remote::WireReader& in, platform::remote::WireWriter& out);
  HRESULT control(platform::remote::WireReader& in, platform::remote::WireWriter& out);
  HRESULT read(platform::remote::WireReader& in);

  platform::ComPtr<IMRVHAL> object_;
};

std::unique_ptr<platform::remote::InterfaceStub> make_imrvhal_stub(platform::IUnknown* object);

}  // namespace hal

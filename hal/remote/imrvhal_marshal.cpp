// Registration of the IMRVHAL pair.
#include "hal/remote/imrvhal_marshal.h"

#include "hal/interface/mrvhal.h"
#include "hal/remote/imrvhal_proxy.h"
#include "hal/remote/imrvhal_stub.h"

namespace hal {

void register_imrvhal_marshaler() {
  platform::remote::register_marshaler(IMRVHAL::kIid, platform::remote::Marshaler{make_imrvhal_proxy, make_imrvhal_stub});
}

}  // namespace hal

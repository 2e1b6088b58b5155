// ShowInfo and ShowSupportDevices. The list window's class is held while its
// window is open and given back when it closes, so one list window shows at
// a time and the next call after it closes shows again.
#include "oemdriver/infowindows/info_windows.h"

#include <atomic>

#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/driver/driver_state.h"
#include "oemdriver/infowindows/info_texts.h"
#include "oemdriver/infowindows/window_host.h"

namespace oem {

namespace {

std::atomic<bool> list_class_registered{false};

class ListClassRegistration {
 public:
  ListClassRegistration() : held_(!list_class_registered.exchange(true)) {}
  ~ListClassRegistration() {
    if (held_) list_class_registered = false;
  }
  ListClassRegistration(const ListClassRegistration&) = delete;
  ListClassRegistration& operator=(const ListClassRegistration&) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

}  // namespace

namespace api {

int ShowInfo(void* owner) {
  const std::string text = AttachInfoText(Driver().AttachCounter.load(), __DATE__, __TIME__);
  return CurrentWindowHost()->ShowMessageBox(owner, "Info", text);
}

int ShowSupportDevices() {
  ListClassRegistration registration;
  if (!registration.held()) {
    DebugPrint(kLogLevelCalls, "%s is open already", kListWindowClass);
    return 0;
  }
  ListWindow window(SupportedDeviceLines());
  CurrentWindowHost()->RunListWindow(window);
  return 0;
}

}  // namespace api

}  // namespace oem

// The property-sheet entry points: window handles are the host's widgets.
#include "settings_ui/sheet/prop_page_exports.h"

#include <QWidget>

#include <exception>

#include "platform/machine/machine_root.h"
#include "settings_ui/sheet/prop_page_manager.h"

#define DUNE9X_EXPORT extern "C" __attribute__((visibility("default")))

DUNE9X_EXPORT int GetHWPPCount() { return settings_ui::PropPageManager().GetPageCount(); }

DUNE9X_EXPORT int GetHWPPName(int pageId, platform::BSTR* name) {
  return settings_ui::PropPageManager().GetPageName(pageId, name) ? 1 : 0;
}

DUNE9X_EXPORT int CreateHWPropPage(int pageId, void* module, void* pageWindow, void* user,
                                   const char16_t* inprocClsid, const char16_t* halClsid,
                                   settings_ui::HWPropChangedCallback callback) {
  // A machine that is not there (never set up, or removed) has no scanner to
  // set: no page opens, and nothing of it is made. Nothing thrown crosses
  // into the host.
  try {
    platform::MachineRoot::current().prepare();
    return settings_ui::PropPageManager().CreatePage(pageId, module, static_cast<QWidget*>(pageWindow), user,
                                                     inprocClsid, halClsid, callback)
               ? 1
               : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

DUNE9X_EXPORT void DestroyHWPropPage(int pageId) {
  try {
    settings_ui::PropPageManager().DestroyPage(pageId);
  } catch (const std::exception&) {
  }
}

DUNE9X_EXPORT int ApplyChanges(int pageId) { return settings_ui::PropPageManager().ApplyChanges(pageId); }

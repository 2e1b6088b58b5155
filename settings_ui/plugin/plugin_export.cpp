// DUNE9XQK as a Qt plug-in: its instance is one module in plug-in mode.
#include <QtPlugin>

#include "settings_ui/module/kh_scanner_qt_module.h"

namespace settings_ui {

class DUNE9XQKPlugin : public KHScannerQTModule {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID IKesModuleBase_iid)
};

}  // namespace settings_ui

#include "plugin_export.moc"

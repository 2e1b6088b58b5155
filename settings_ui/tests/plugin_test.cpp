// DUNE9XQK loads through Qt's plug-in loader and answers the interfaces.
#include <gtest/gtest.h>

#include <QPluginLoader>

#include "settings_ui/module/kes_interfaces.h"
#include "settings_ui/tests/qt_page_test.h"

namespace settings_ui {
namespace {

class Plugin : public testing::QtPageTest {};

TEST_F(Plugin, LoadsAndAnswersEveryInterface) {
  QPluginLoader loader(QStringLiteral(PLUGIN_FILE));
  QObject* instance = loader.instance();
  ASSERT_NE(instance, nullptr) << loader.errorString().toStdString();
  EXPECT_EQ(loader.metaData().value(QStringLiteral("IID")).toString(), QStringLiteral(IKesModuleBase_iid));
  auto* base = qobject_cast<IKesModuleBase*>(instance);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->getModelCode(), QStringLiteral("DUNE9X"));
  auto* scanner = qobject_cast<IKesModuleScanner*>(instance);
  ASSERT_NE(scanner, nullptr);
  EXPECT_EQ(scanner->getDisplayName(), QStringLiteral("Kestrelon Duneskipper 9X"));
  auto* panel = qobject_cast<IKesModuleCfgPanel*>(instance);
  ASSERT_NE(panel, nullptr);
  EXPECT_NE(panel->getCfgPanelUI(0), nullptr);
  EXPECT_NE(qobject_cast<IKesModuleDocPanel*>(instance), nullptr);
  std::unique_ptr<QPixmap> picture(base->getImage(0));
  EXPECT_EQ(picture->size(), QSize(256, 256));
  // Other tests' sheet hosts may keep the library loaded, and with it the
  // instance and the panels made here: they go now, while the application
  // runs, not at the process's exit.
  delete instance;
  loader.unload();
}

}  // namespace
}  // namespace settings_ui

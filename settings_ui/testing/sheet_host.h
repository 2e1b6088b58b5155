// A small property-sheet host: a dialog with a tab control and the OK,
// Cancel, Apply and Help buttons (in the system's language, from Qt's own
// catalogues) that loads DUNE9XQK as a plain library and puts its pages into
// the tabs through the five exports.
#pragma once

#include <QDialog>
#include <QLibrary>
#include <QLocale>
#include <QPushButton>
#include <QTabWidget>
#include <QTranslator>

#include <string>
#include <vector>

#include "settings_ui/sheet/prop_page_exports.h"

namespace settings_ui::testing {

class SheetHost : public QDialog {
 public:
  // The sheet's own texts in `locale`'s language, as the system's are.
  explicit SheetHost(const QString& libraryPath, const QLocale& locale = QLocale::system());
  ~SheetHost() override;

  // Resolves the exports; false (with the reason) when one is missing.
  bool Load(QString* error = nullptr);
  int PageCount() const;
  QString PageName(int pageId) const;
  // A new tab with an empty page window handed to CreateHWPropPage.
  bool AddPage(int pageId, const std::u16string& inprocClsid, const std::u16string& halClsid);
  void DestroyPage(int pageId);
  int Apply(int pageId) const;

  QTabWidget* TabControl() const { return m_pTabs; }
  QPushButton* Button(int id) const;
  QWidget* PageWindow(int pageId) const;
  int ChangedCount() const { return m_nChanged; }
  // Whether Qt's own catalogue of the language loaded: without it the
  // sheet's buttons speak English whatever the language.
  bool QtCatalogueLoaded() const { return m_bQtCatalogue; }

 private:
  static void OnChanged(void* user, int changed);
  // Widens the sheet until every tab shows, as a native sheet's tab row does.
  void FitTabs();

  // Qt's own catalogue of the system's language, for the sheet's buttons.
  QTranslator m_QtTranslator;
  bool m_bQtCatalogue = false;
  QLibrary m_Library;
  GetHWPPCountFn m_pfnCount = nullptr;
  GetHWPPNameFn m_pfnName = nullptr;
  CreateHWPropPageFn m_pfnCreate = nullptr;
  DestroyHWPropPageFn m_pfnDestroy = nullptr;
  ApplyChangesFn m_pfnApply = nullptr;
  QTabWidget* m_pTabs = nullptr;
  std::vector<QPushButton*> m_Buttons;
  std::vector<std::pair<int, QWidget*>> m_PageWindows;
  int m_nChanged = 0;
};

}  // namespace settings_ui::testing

/*
 * Builds a dialog with a tab control and four buttons at fixed positions and drives property pages
 * from a library through its exported functions. Load must succeed before pages are counted,
 * named, added, destroyed or applied, since those calls go straight through the pointers it
 * resolves. AddPage gives each page a window inside a new tab and notes it in m_PageWindows, from
 * which the destructor destroys the pages still left. Pages report changes through OnChanged,
 * which finds the host by its user pointer.
 */
#include "settings_ui/testing/sheet_host.h"

#include <QCoreApplication>
#include <QPoint>
#include <QSize>
#include <QLibraryInfo>
#include <QLocale>
#include <QStyle>
#include <QTabBar>

#include <algorithm>

#include "settings_ui/sheet/sheet_window.h"

namespace settings_ui::testing {

SheetHost::SheetHost(const QString& libraryPath, const QLocale& locale) : m_Library(libraryPath) {
  // The system's own buttons speak the system's language.
  m_bQtCatalogue = m_QtTranslator.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                                       QLibraryInfo::location(QLibraryInfo::TranslationsPath));
  // Must come before the buttons are made: their texts are translated once, at creation.
  if (m_bQtCatalogue) QCoreApplication::installTranslator(&m_QtTranslator);
  setObjectName(QStringLiteral("SheetHost"));
  // Fixed geometry, as a native sheet has: nothing here is laid out.
  resize(420, 320);
  m_pTabs = new QTabWidget(this);
  m_pTabs->setGeometry(7, 7, 406, 270);
  // Every tab shows whole: the sheet grows instead of scrolling its tabs.
  m_pTabs->setUsesScrollButtons(false);
  m_pTabs->setElideMode(Qt::ElideNone);
  // In the order of kSheetButtonIds, as the loop uses one index for both. The macro only marks the
  // texts; translate() looks them up.
  const char* const labels[] = {QT_TRANSLATE_NOOP("QPlatformTheme", "OK"), QT_TRANSLATE_NOOP("QPlatformTheme", "Cancel"),
                                QT_TRANSLATE_NOOP("QPlatformTheme", "Apply"), QT_TRANSLATE_NOOP("QPlatformTheme", "Help")};
  // Right-aligned, each at least a native button's size and as large as its
  // text needs in the language and at the font size of the system.
  int right = 413;
  // Placed from Help leftwards to OK. With four buttons of the least width, 75, the left edges are
  // 338, 258, 178 and 98, and right ends at 93, so the sheet keeps its width.
  for (int index = 3; index >= 0; --index) {
    auto* button = new QPushButton(QCoreApplication::translate("QPlatformTheme", labels[index]), this);
    button->setObjectName(DialogItemName(kSheetButtonIds[index]));
    const QSize hint = button->sizeHint();
    const QSize size(std::max(75, hint.width()), std::max(23, hint.height()));
    button->setGeometry(right - size.width(), 286, size.width(), size.height());
    right -= size.width() + 5;
    // Inserting at the front undoes the backward loop: m_Buttons starts with OK.
    m_Buttons.insert(m_Buttons.begin(), button);
  }
  if (right < 7) {
    // Buttons wider than the sheet: the sheet grows to hold them.
    const int missing = 7 - right;
    resize(width() + missing, height());
    m_pTabs->resize(m_pTabs->width() + missing, m_pTabs->height());
    // The leftmost button started at right + 5, so after this shift it stands at x = 12.
    for (QPushButton* button : m_Buttons) button->move(button->pos() + QPoint(missing, 0));
  }
  // bottom() is inclusive: a button 23 high at y = 286 gives 308 + 11 = 319, which fits in 320;
  // one 30 high gives 326 and the sheet grows.
  const int bottom = m_Buttons.front()->geometry().bottom() + 11;
  if (bottom > height()) resize(width(), bottom);
}

SheetHost::~SheetHost() {
  // The sheet closes: every page it still holds goes first.
  for (auto it = m_PageWindows.rbegin(); it != m_PageWindows.rend(); ++it) {
    // Null when Load was not called or did not find the export. The body runs before members and
    // child widgets go, so the page windows still exist here.
    if (m_pfnDestroy != nullptr) m_pfnDestroy(it->first);
  }
  QCoreApplication::removeTranslator(&m_QtTranslator);
}

void SheetHost::FitTabs() {
  const int wanted = m_pTabs->tabBar()->sizeHint().width() + 2 * style()->pixelMetric(QStyle::PM_TabBarBaseOverlap) + 8;
  // Only growth is applied, and to tabs, sheet and buttons alike: tabs needing 450 of 406 add 44
  // to each, and the right margins stay.
  const int missing = wanted - m_pTabs->width();
  if (missing <= 0) return;
  m_pTabs->resize(m_pTabs->width() + missing, m_pTabs->height());
  resize(width() + missing, height());
  for (QPushButton* button : m_Buttons) button->move(button->pos() + QPoint(missing, 0));
}

bool SheetHost::Load(QString* error) {
  if (!m_Library.load()) {
    if (error != nullptr) *error = m_Library.errorString();
    return false;
  }
  m_pfnCount = reinterpret_cast<GetHWPPCountFn>(m_Library.resolve("GetHWPPCount"));
  m_pfnName = reinterpret_cast<GetHWPPNameFn>(m_Library.resolve("GetHWPPName"));
  m_pfnCreate = reinterpret_cast<CreateHWPropPageFn>(m_Library.resolve("CreateHWPropPage"));
  m_pfnDestroy = reinterpret_cast<DestroyHWPropPageFn>(m_Library.resolve("DestroyHWPropPage"));
  m_pfnApply = reinterpret_cast<ApplyChangesFn>(m_Library.resolve("ApplyChanges"));
  const bool all = m_pfnCount && m_pfnName && m_pfnCreate && m_pfnDestroy && m_pfnApply;
  if (!all && error != nullptr) *error = QStringLiteral("an export is missing");
  return all;
}

int SheetHost::PageCount() const { return m_pfnCount(); }

QString SheetHost::PageName(int pageId) const {
  platform::BSTR name = nullptr;
  if (m_pfnName(pageId, &name) == 0) return QString();
  // Takes over the string the export allocated; the QString below is a copy, so freeing the
  // original on return is harmless.
  platform::Bstr owned = platform::Bstr::attach(name);
  const std::u16string_view text = owned.view();
  return QString::fromUtf16(text.data(), static_cast<int>(text.size()));
}

bool SheetHost::AddPage(int pageId, const std::u16string& inprocClsid, const std::u16string& halClsid) {
  auto* tab = new QWidget;
  m_pTabs->addTab(tab, PageName(pageId));
  // The page window sits unmanaged inside its tab, like a native page.
  auto* page = new QWidget(tab);
  page->setGeometry(0, 0, 200, 150);
  page->show();
  // The host passes itself as the user pointer that OnChanged casts back, so it must outlive the
  // page.
  if (m_pfnCreate(pageId, nullptr, page, this, inprocClsid.c_str(), halClsid.c_str(), &SheetHost::OnChanged) == 0) {
    m_pTabs->removeTab(m_pTabs->indexOf(tab));
    // removeTab leaves the tab widget alive; deleting it takes the page window, its child, along.
    std::unique_ptr<QWidget>{tab}.reset();
    return false;
  }
  // Noted only after success, so the destructor destroys no page that was refused.
  m_PageWindows.emplace_back(pageId, page);
  FitTabs();
  return true;
}

void SheetHost::DestroyPage(int pageId) {
  m_pfnDestroy(pageId);
  for (auto it = m_PageWindows.begin(); it != m_PageWindows.end(); ++it) {
    if (it->first == pageId) {
      // Keeps the destructor from destroying the page a second time. The erase invalidates the
      // iterator, hence the break.
      m_PageWindows.erase(it);
      break;
    }
  }
}

int SheetHost::Apply(int pageId) const { return m_pfnApply(pageId); }

QPushButton* SheetHost::Button(int id) const {
  for (QPushButton* button : m_Buttons) {
    if (button->objectName() == DialogItemName(id)) return button;
  }
  return nullptr;
}

QWidget* SheetHost::PageWindow(int pageId) const {
  for (const auto& [id, page] : m_PageWindows) {
    if (id == pageId) return page;
  }
  return nullptr;
}

void SheetHost::OnChanged(void* user, int changed) {
  if (changed != 0) ++static_cast<SheetHost*>(user)->m_nChanged;
}

}  // namespace settings_ui::testing

// One HAL control sent from a page without holding its window: the call runs
// on a thread of its own with its own copies of the arguments while the
// calling thread's Qt events go on (the page repaints, the sheet's buttons
// work), and its answers are copied back when it returns. A page or sheet
// that goes meanwhile ends the wait; the call then finishes by itself, its
// answers dropped. A HAL that does not answer ends the call by its bound
// (the in-process module's device time-out) with RPC_E_TIMEOUT.
#pragma once

#include <QString>

#include <optional>

#include "hal/interface/mrvhal.h"
#include "platform/com/com_ptr.h"

class QObject;

namespace settings_ui {

// What a page's HAL call gives when the page went while it waited: the
// caller returns at once and touches nothing of the page.
inline constexpr platform::HRESULT kPageGone = platform::E_ABORT;

// hal->Control(code, xmlIn, *xmlOut, *bufIn, *bufOut) off this thread;
// nullopt when `owner` (when given) was destroyed before the answer came.
std::optional<platform::HRESULT> ControlOffTheUiThread(const platform::ComPtr<hal::IMRVHAL>& hal, long code,
                                                       platform::BSTR xmlIn, platform::BSTR* xmlOut,
                                                       platform::VARIANT* bufIn, platform::VARIANT* bufOut,
                                                       const QObject* owner);

// Sends the last calls of a HAL connection (unlock, disconnect) on a thread
// of its own and waits for them half a second at most: nobody waits longer
// for a HAL that does not answer.
void ReleaseHalOffTheUiThread(platform::ComPtr<hal::IMRVHAL> hal);

// Waits until every such call and release has ended.
void WaitForHalCallsOffTheUiThread();

// What a page says when a HAL call outlived its bound.
QString NotAnsweringText();

}  // namespace settings_ui

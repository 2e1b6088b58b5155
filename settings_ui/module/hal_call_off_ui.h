// One HAL control sent from a page without holding its window: the call runs
// on a thread of its own with its own copies of the arguments while the
// calling thread's Qt events go on (the page repaints, the sheet's buttons
// work), and its answers are copied back when it returns. A page or sheet
// that goes meanwhile ends the wait; the call then finishes by itself, its
// answers dropped. A HAL that does not answer ends the call by its bound
// (the in-process module's device time-out) with RPC_E_TIMEOUT.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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

// Where a call in the background reports: cleared by its owner before the
// owner goes, so an answer that comes later goes nowhere.
class BackgroundAnswers {
 public:
  explicit BackgroundAnswers(QObject* receiver) : m_pReceiver(receiver) {}
  // Runs `answer` on the receiver's thread unless the receiver went.
  void Post(std::function<void()> answer);
  void Clear();

 private:
  std::mutex m_Mutex;
  QObject* m_pReceiver;
};

// hal->Control(code, xmlIn) on a thread of its own that nobody waits for; its
// result goes to `answered` through `answers`.
void ControlInTheBackground(platform::ComPtr<hal::IMRVHAL> hal, long code, std::u16string xmlIn,
                            std::shared_ptr<BackgroundAnswers> answers,
                            std::function<void(platform::HRESULT)> answered);

// The last calls of a HAL connection nobody uses any more (unlock,
// disconnect), on the calling thread.
void LetGoOfHal(const platform::ComPtr<hal::IMRVHAL>& hal);

// Sends the last calls of a HAL connection (unlock, disconnect) on a thread
// of its own and waits for them half a second at most: nobody waits longer
// for a HAL that does not answer.
void ReleaseHalOffTheUiThread(platform::ComPtr<hal::IMRVHAL> hal);

// Runs `work` on a thread of the same kind (joined with the others).
void RunOffTheUiThread(std::function<void()> work);

// Makes the list of these threads now. A process-wide owner that calls it
// while it is made goes at the process's end before the list does, so its
// destructor may still release a HAL.
void KeepHalCallsOffTheUiThreadPastThisOwner();

// Waits until every such call and release has ended.
void WaitForHalCallsOffTheUiThread();

// What a page says when a HAL call outlived its bound.
QString NotAnsweringText();

}  // namespace settings_ui

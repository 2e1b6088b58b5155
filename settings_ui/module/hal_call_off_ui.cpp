#include "settings_ui/module/hal_call_off_ui.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "hal/interface/mrvhal_codes.h"
#include "platform/com/variant.h"
#include "platform/text/bstr.h"

namespace settings_ui {

namespace {

// How long a release waits for the HAL's answers before it leaves them to
// its thread: far more than a working HAL takes, well inside the second a
// closing sheet may take.
constexpr std::chrono::milliseconds kReleaseGrace{500};

// The threads of the calls still out or not yet joined. The library is never
// unloaded (it is linked nodelete), so this goes only at the process's end:
// a call still out is then left to end with the process, where joining it
// would hold the host's exit for the HAL's bound.
class CallThreads {
 public:
  ~CallThreads() {
    std::lock_guard<std::mutex> hold(m_Mutex);
    for (Entry& entry : m_Entries) entry.thread.detach();
  }
  void JoinAll() {
    std::vector<Entry> entries;
    {
      std::lock_guard<std::mutex> hold(m_Mutex);
      entries.swap(m_Entries);
    }
    for (Entry& entry : entries) entry.thread.join();
  }
  void Start(std::function<void()> work) {
    std::lock_guard<std::mutex> hold(m_Mutex);
    // Joins the finished ones first, so the list stays short.
    for (auto it = m_Entries.begin(); it != m_Entries.end();) {
      if (*it->done) {
        it->thread.join();
        it = m_Entries.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    m_Entries.push_back(Entry{std::thread([work = std::move(work), done] {
                                work();
                                done->store(true);
                              }),
                              done});
  }

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex m_Mutex;
  std::vector<Entry> m_Entries;
};

CallThreads& Threads() {
  static CallThreads threads;
  return threads;
}

// One call's own copies, shared by the waiting page and the thread.
struct ControlCall {
  platform::ComPtr<hal::IMRVHAL> hal;
  long code = 0;
  platform::Bstr xmlIn;
  platform::Bstr xmlOut;
  platform::Variant bufIn;
  platform::Variant bufOut;
  platform::HRESULT result = platform::E_FAIL;
  // The waiting loop, cleared (under the mutex) before it goes.
  std::mutex mutex;
  QEventLoop* loop = nullptr;
  bool answered = false;
};

platform::Bstr CopyOf(platform::BSTR text) {
  if (text == nullptr) return platform::Bstr();
  return platform::Bstr(std::u16string_view(text, platform::SysStringLen(text)));
}

}  // namespace

std::optional<platform::HRESULT> ControlOffTheUiThread(const platform::ComPtr<hal::IMRVHAL>& hal, long code,
                                                       platform::BSTR xmlIn, platform::BSTR* xmlOut,
                                                       platform::VARIANT* bufIn, platform::VARIANT* bufOut,
                                                       const QObject* owner) {
  if (!hal) return platform::E_NOINTERFACE;
  auto call = std::make_shared<ControlCall>();
  call->hal = hal;
  call->code = code;
  call->xmlIn = CopyOf(xmlIn);
  if (xmlOut != nullptr) call->xmlOut = CopyOf(*xmlOut);
  if (bufIn != nullptr) platform::VariantCopy(call->bufIn.get(), bufIn);
  if (bufOut != nullptr) platform::VariantCopy(call->bufOut.get(), bufOut);

  QEventLoop loop;
  bool ownerGone = false;
  if (owner != nullptr) {
    QObject::connect(owner, &QObject::destroyed, &loop, [&] {
      ownerGone = true;
      loop.quit();
    });
  }
  {
    std::lock_guard<std::mutex> hold(call->mutex);
    call->loop = &loop;
  }
  Threads().Start([call] {
    platform::BSTR slot = call->xmlOut.release();
    const platform::HRESULT hr = call->hal->Control(static_cast<std::int32_t>(call->code), call->xmlIn.get(), &slot,
                                                    call->bufIn.get(), call->bufOut.get());
    call->xmlOut = platform::Bstr::attach(slot);
    std::lock_guard<std::mutex> hold(call->mutex);
    call->result = hr;
    call->answered = true;
    if (call->loop != nullptr) QMetaObject::invokeMethod(call->loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  bool answered;
  {
    std::lock_guard<std::mutex> hold(call->mutex);
    answered = call->answered;
  }
  if (!answered) loop.exec(QEventLoop::AllEvents);
  std::lock_guard<std::mutex> hold(call->mutex);
  call->loop = nullptr;
  if (!call->answered) return std::nullopt;  // the owner went first
  if (ownerGone) return std::nullopt;
  if (xmlOut != nullptr) {
    platform::SysFreeString(*xmlOut);
    *xmlOut = call->xmlOut.release();
  }
  if (bufOut != nullptr) {
    platform::VariantClear(bufOut);
    platform::VariantCopy(bufOut, call->bufOut.get());
  }
  return call->result;
}

void BackgroundAnswers::Post(std::function<void()> answer) {
  std::lock_guard<std::mutex> hold(m_Mutex);
  if (m_pReceiver != nullptr) QMetaObject::invokeMethod(m_pReceiver, std::move(answer), Qt::QueuedConnection);
}

void BackgroundAnswers::Clear() {
  std::lock_guard<std::mutex> hold(m_Mutex);
  m_pReceiver = nullptr;
}

void ControlInTheBackground(platform::ComPtr<hal::IMRVHAL> hal, long code, std::u16string xmlIn,
                            std::shared_ptr<BackgroundAnswers> answers,
                            std::function<void(platform::HRESULT)> answered) {
  Threads().Start([hal = std::move(hal), code, xmlIn = std::move(xmlIn), answers = std::move(answers),
                   answered = std::move(answered)]() mutable {
    platform::Bstr in(xmlIn);
    platform::Bstr out;
    platform::Variant bufIn;
    platform::Variant bufOut;
    const platform::HRESULT hr =
        hal->Control(static_cast<std::int32_t>(code), in.get(), out.put(), bufIn.get(), bufOut.get());
    hal = nullptr;
    answers->Post([answered = std::move(answered), hr] { answered(hr); });
  });
}

void LetGoOfHal(const platform::ComPtr<hal::IMRVHAL>& hal) {
  std::int32_t status = 0;
  hal->UnlockScanner(&status);
  platform::Bstr out;
  platform::Variant bufIn;
  platform::Variant bufOut;
  hal->Control(hal::MRVHAL_CC_DISCONNECT, nullptr, out.put(), bufIn.get(), bufOut.get());
}

void ReleaseHalOffTheUiThread(platform::ComPtr<hal::IMRVHAL> hal) {
  if (!hal) return;
  auto released = std::make_shared<std::promise<void>>();
  std::future<void> done = released->get_future();
  Threads().Start([hal = std::move(hal), released]() mutable {
    LetGoOfHal(hal);
    hal = nullptr;
    released->set_value();
  });
  // A HAL that answers has let go when this returns, as before; one that
  // does not is left to its thread.
  done.wait_for(kReleaseGrace);
}

void RunOffTheUiThread(std::function<void()> work) { Threads().Start(std::move(work)); }

void KeepHalCallsOffTheUiThreadPastThisOwner() { Threads(); }

void WaitForHalCallsOffTheUiThread() { Threads().JoinAll(); }

QString NotAnsweringText() { return QCoreApplication::translate("KHScannerQTModule", "The scanner is not answering."); }

}  // namespace settings_ui

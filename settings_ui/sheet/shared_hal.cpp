// The sheet's shared HAL connection and its making anew.
#include "settings_ui/sheet/shared_hal.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "hal/interface/mrvhal_codes.h"
#include "platform/com/class_registry.h"
#include "platform/com/guid.h"
#include "platform/com/variant.h"
#include "platform/text/bstr.h"
#include "settings_ui/module/hal_call_off_ui.h"

namespace settings_ui {

namespace {

// Between two attempts that the HAL refused (it may not have seen the old
// connection's end yet); an attempt the HAL does not answer ends by its bound.
constexpr std::chrono::milliseconds kRetryPause{200};

}  // namespace

struct SharedHal::State {
  std::u16string inprocClsid;
  std::u16string halClsid;
  // One call at a time reaches the HAL, so a call queued behind one that
  // finds the HAL not answering learns it at once.
  std::mutex calls;
  mutable std::mutex mutex;
  std::condition_variable wake;
  platform::ComPtr<hal::IMRVHAL> hal;
  bool notAnswering = false;
  bool reconnecting = false;
  bool closed = false;

  // A new object of the in-process class, connected to the HAL: S_OK and
  // `fresh`, or the failure and no object.
  platform::HRESULT Connect(platform::ComPtr<hal::IMRVHAL>& fresh) const;
  // A new connection, made in the background until the HAL answers it or
  // the sheet lets go.
  static void Reconnect(const std::shared_ptr<State>& state);
};

platform::HRESULT SharedHal::State::Connect(platform::ComPtr<hal::IMRVHAL>& fresh) const {
  platform::CLSID clsid;
  platform::HRESULT hr = platform::CLSIDFromString(inprocClsid.c_str(), &clsid);
  if (hr == platform::S_OK) hr = platform::create_instance(clsid, platform::CLSCTX_ALL, fresh);
  if (hr == platform::S_OK && fresh) {
    platform::Bstr in(u"<HAL_CLSID>\r\n\t" + halClsid + u"\r\n</HAL_CLSID>");
    platform::Bstr out;
    platform::Variant bufIn;
    platform::Variant bufOut;
    hr = fresh->Control(hal::MRVHAL_CC_CONNECT, in.get(), out.put(), bufIn.get(), bufOut.get());
  }
  if (hr == platform::S_OK && !fresh) hr = platform::E_FAIL;
  if (hr != platform::S_OK) fresh = nullptr;
  return hr;
}

void SharedHal::State::Reconnect(const std::shared_ptr<State>& state) {
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(state->mutex);
      if (state->closed) {
        state->reconnecting = false;
        return;
      }
    }
    platform::ComPtr<hal::IMRVHAL> fresh;
    const platform::HRESULT hr = state->Connect(fresh);
    std::unique_lock<std::mutex> hold(state->mutex);
    if (hr == platform::S_OK && fresh) {
      if (state->closed) {
        // Nobody wants it any more: let go of it again.
        hold.unlock();
        LetGoOfHal(fresh);
        fresh = nullptr;
        hold.lock();
      } else {
        state->hal = std::move(fresh);
        state->notAnswering = false;
      }
      state->reconnecting = false;
      hold.unlock();
      state->wake.notify_all();
      return;
    }
    // A HAL that does not answer has used up the attempt's bound already.
    if (hr != platform::RPC_E_TIMEOUT) state->wake.wait_for(hold, kRetryPause, [&] { return state->closed; });
  }
}

SharedHal::SharedHal(platform::ComPtr<hal::IMRVHAL> connected, std::u16string inprocClsid, std::u16string halClsid)
    : m_State(std::make_shared<State>()) {
  m_State->hal = std::move(connected);
  m_State->inprocClsid = std::move(inprocClsid);
  m_State->halClsid = std::move(halClsid);
}

SharedHal::~SharedHal() {
  platform::ComPtr<hal::IMRVHAL> last;
  {
    std::lock_guard<std::mutex> hold(m_State->mutex);
    m_State->closed = true;
    last = std::move(m_State->hal);
  }
  m_State->wake.notify_all();
}

bool SharedHal::NotAnswering() const {
  std::lock_guard<std::mutex> hold(m_State->mutex);
  return m_State->notAnswering;
}

namespace {

// How long a call waits for the new connection being made: a HAL that runs
// again answers it within this; one still stopped is not waited for.
constexpr std::chrono::milliseconds kReconnectGrace{500};

// The connection to call, or none when the HAL is known not to answer.
platform::ComPtr<hal::IMRVHAL> Current(SharedHal::State& state, bool& notAnswering) {
  std::unique_lock<std::mutex> hold(state.mutex);
  if (state.notAnswering && state.reconnecting) {
    state.wake.wait_for(hold, kReconnectGrace, [&] { return !state.notAnswering || state.closed; });
  }
  notAnswering = state.notAnswering;
  return notAnswering ? platform::ComPtr<hal::IMRVHAL>() : state.hal;
}

// The connection ended under the call: the HAL's process went (killed, or
// restarted by an upgrade) or closed it. Nothing of it answers again.
bool ConnectionBroken(platform::HRESULT hr) {
  return hr == platform::RPC_S_SERVER_UNAVAILABLE_HR || hr == platform::RPC_E_DISCONNECTED;
}

// A call whose connection broke: a new one is made at once (a HAL started
// again answers it) and takes the call again; the broken one is let go. A
// HAL that does not answer the new connection gives RPC_E_TIMEOUT, which
// the caller handles as any call that found it so.
template <class Call>
platform::HRESULT ReplaceBrokenConnection(const std::shared_ptr<SharedHal::State>& state,
                                          platform::ComPtr<hal::IMRVHAL>& current, Call& call) {
  {
    std::lock_guard<std::mutex> hold(state->mutex);
    if (state->closed || state->hal != current) return platform::RPC_E_DISCONNECTED;
  }
  platform::ComPtr<hal::IMRVHAL> fresh;
  const platform::HRESULT connected = state->Connect(fresh);
  if (connected == platform::RPC_E_TIMEOUT) return connected;
  if (connected != platform::S_OK) return platform::RPC_E_DISCONNECTED;
  platform::ComPtr<hal::IMRVHAL> old;
  {
    std::lock_guard<std::mutex> hold(state->mutex);
    old = std::move(state->hal);
    state->hal = fresh;
  }
  current = fresh;
  // Its last calls end at once on a connection that is gone.
  RunOffTheUiThread([old]() mutable {
    LetGoOfHal(old);
    old = nullptr;
  });
  return call(*current);
}

// Every call: fails at once while the HAL is known not to answer; one that
// finds it so marks the connection and starts the making of a new one; one
// whose connection broke is made again on a new connection.
template <class Call>
platform::HRESULT Forward(const std::shared_ptr<SharedHal::State>& state, Call call, bool last = false) {
  std::lock_guard<std::mutex> oneAtATime(state->calls);
  if (last) {
    // The sheet lets go: a new connection made from now on is let go again
    // by its maker, since no later call would reach it.
    std::lock_guard<std::mutex> hold(state->mutex);
    state->closed = true;
  }
  bool notAnswering = false;
  platform::ComPtr<hal::IMRVHAL> hal = Current(*state, notAnswering);
  if (notAnswering) return platform::RPC_E_TIMEOUT;
  if (!hal) return platform::RPC_E_DISCONNECTED;
  platform::HRESULT hr = call(*hal);
  if (ConnectionBroken(hr)) hr = ReplaceBrokenConnection(state, hal, call);
  if (hr != platform::RPC_E_TIMEOUT) return hr;
  bool start = false;
  platform::ComPtr<hal::IMRVHAL> stalled;
  {
    std::lock_guard<std::mutex> hold(state->mutex);
    if (state->hal == hal && !state->closed) {
      state->notAnswering = true;
      start = !state->reconnecting;
      state->reconnecting = true;
      // The sheet never calls it again: the new connection replaces it.
      stalled = std::move(state->hal);
    }
  }
  // Its last calls go on a thread of their own, where they end at once when
  // the time-out closed the connection, or by their bound; a HAL that
  // answers again takes them, so it keeps no connection of the sheet's.
  if (stalled) RunOffTheUiThread([stalled]() mutable {
    LetGoOfHal(stalled);
    stalled = nullptr;
  });
  if (start) RunOffTheUiThread([state] { SharedHal::State::Reconnect(state); });
  return hr;
}

}  // namespace

platform::HRESULT SharedHal::LockScanner(std::int32_t lPID, std::int32_t* lpStatus, std::uint32_t dwTimeout) noexcept {
  return Forward(m_State, [&](hal::IMRVHAL& hal) { return hal.LockScanner(lPID, lpStatus, dwTimeout); });
}

platform::HRESULT SharedHal::UnlockScanner(std::int32_t* lpStatus) noexcept {
  return Forward(m_State, [&](hal::IMRVHAL& hal) { return hal.UnlockScanner(lpStatus); });
}

platform::HRESULT SharedHal::Control(std::int32_t lCC, platform::BSTR strXMLIn, platform::BSTR* strXMLOut,
                                     platform::VARIANT* pvBufIn, platform::VARIANT* pvBufOut) noexcept {
  const bool disconnect = hal::control_is_standard(lCC) && hal::control_code(lCC) == hal::MRVHAL_CC_DISCONNECT;
  return Forward(
      m_State, [&](hal::IMRVHAL& hal) { return hal.Control(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut); },
      disconnect);
}

platform::HRESULT SharedHal::Read(platform::BSTR strMMRasterName, platform::BSTR strMMMetaData,
                                  std::int32_t lSessionBoundary) noexcept {
  return Forward(m_State, [&](hal::IMRVHAL& hal) { return hal.Read(strMMRasterName, strMMMetaData, lSessionBoundary); });
}

}  // namespace settings_ui

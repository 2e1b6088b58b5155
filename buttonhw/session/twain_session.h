// One connection to the scanner's TWAIN data source without a source
// manager: the package loads the source's library itself, calls its
// DS_Entry, and plays the manager's part towards it (its own DSM_Entry and
// memory functions). It counts the TWAIN states 2 to 7, refuses operations
// in the wrong state, catches what the source throws (C++ exceptions: a
// crash inside the source stays a crash), and answers packed statuses.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "buttonhw/session/fix32_value.h"
#include "buttonhw/session/source_calls.h"
#include "buttonhw/session/twain_containers.h"
#include "buttonhw/session/twain_status.h"
#include "framework/twain/twain_defs.h"
#include "platform/modules/module_loader.h"
#include "platform/sync/kernel_objects.h"
#include "platform/sync/message_queue.h"

// How long one call into the source may take. Generous: a block of a page
// may wait for the scanner's paper path.
inline constexpr std::chrono::milliseconds kDefaultSourceCallDeadline{120000};

class CTWAINSession {
 public:
  CTWAINSession();
  ~CTWAINSession();
  CTWAINSession(const CTWAINSession&) = delete;
  CTWAINSession& operator=(const CTWAINSession&) = delete;

  // State 2 -> 3: the application identity, its Id = key, its last byte 0.
  TwStatus SetAppIdentity(int key, const twain::TW_IDENTITY& identity);
  // State 3 or more -> 2; a source still open is closed and unloaded.
  TwStatus Reset();
  // State 3 -> 4: loads the source (the path, or the one stored before),
  // opens it and negotiates indicators, native transfer and inches. Without
  // a path in state 4 or more: 0.
  TwStatus Open(const std::optional<std::string>& path = std::nullopt);
  // The scanner the source is bound to, by its friendly name, handed to the
  // source as its identity's product name at the open (empty: the source's
  // own choice).
  void SetSourceUnit(std::string unit) { m_unitName = std::move(unit); }
  // State 4 or more -> 3: MSG_CLOSEDS and the library freed.
  TwStatus Close();
  // As Close in any state, without changing it.
  void CloseAndUnload();

  // State 4 -> 5 (back to 4 when the source fails): MSG_ENABLEDS without
  // the source's own interface. `event` receives the event the source's
  // announcements set.
  TwStatus Enable(platform::Event* event);
  TwStatus Disable();
  TwStatus SendPrivateUIMessage(std::uint16_t message, std::uint32_t value);
  TwStatus SetCustomDSData(std::uint32_t length, twain::TW_HANDLE data);
  // 256 elements each.
  TwStatus SetGrayResponse(std::span<const twain::TW_ELEMENT8> elements);
  TwStatus SetRGBResponse(std::span<const twain::TW_ELEMENT8> elements);
  TwStatus GetImageInfo(twain::TW_IMAGEINFO& info);
  // `record` holds a TW_EXTIMAGEINFO: NumInfos, then that many entries.
  TwStatus GetPrivateImageData(std::span<std::byte> record);
  // Frame edges in inches (16.16) on both.
  TwStatus GetImageLayout(twain::TW_IMAGELAYOUT& layout);
  TwStatus SetImageLayout(CFix32Value left, CFix32Value top, CFix32Value right, CFix32Value bottom,
                          std::uint32_t document, std::uint32_t page, std::uint32_t frame);
  // A BytesWritten above the buffer's Length is clamped and answers kTwBadValue.
  TwStatus TransferMemory(twain::TW_IMAGEMEMXFER& block);
  TwStatus GetSetupMemXfer(twain::TW_SETUPMEMXFER& setup);
  TwStatus EndTransfer(bool& more, std::uint32_t& end_of_job);
  TwStatus ResetTransfers();
  TwStatus ProcessEvent(const platform::Message& message, bool& handled, std::uint16_t& source_message);
  // A source's TWRC_FAILURE or TWRC_CHECKSTATUS as its packed condition.
  TwStatus GetStatus(std::uint16_t answer);

  // Capabilities (twain_capabilities.cpp).
  TwResult<CapabilityValue> GetCapability(std::uint16_t cap);
  TwStatus SetCapability(std::uint16_t cap, std::uint16_t item_type, std::uint16_t con_type, bool empty,
                         CFix32Value value);
  TwResult<CapabilityValues> GetCapabilityValues(std::uint16_t cap);
  TwResult<std::vector<bool>> GetBooleanValues(std::uint16_t cap);
  TwResult<StringValues> GetStringValues(std::uint16_t cap);
  TwResult<StringValue> GetStringCapability(std::uint16_t cap);
  TwStatus SetStringCapability(std::uint16_t cap, std::uint16_t item_type, std::string_view text);

  int state() const { return m_state.load(); }
  int key() const { return m_key; }
  std::uint16_t units() const { return m_units; }
  std::uint16_t last_message() const { return m_lastMessage.load(); }
  const twain::TW_IDENTITY& source_identity() const { return m_srcIdentity; }

  // How long one call into the source may take; past it the source is lost
  // (the call answers bummer, and so does every later one).
  void SetCallDeadline(std::chrono::milliseconds deadline);

  // The source announced `message` through the manager's entry (any thread).
  void OnSourceMessage(std::uint16_t message);

 private:
  struct SourceAnswer {
    bool threw = false;
    bool timed_out = false;  // the source did not return by the deadline
    std::uint16_t code = twain::TWRC_FAILURE;
  };
  // `data` points at `record_size` bytes, or is a value carried in its place (0).
  SourceAnswer CallSource(std::uint32_t group, std::uint16_t dat, std::uint16_t msg, void* data,
                          std::size_t record_size);
  // The status convention for one answer.
  TwStatus StatusOf(SourceAnswer answer);
  // DAT_STATUS from the loaded source, whatever the state.
  TwStatus QuerySourceStatus(std::uint16_t answer);
  bool LoadEntry();
  void Unload();
  TwStatus NegotiateOpen();
  TwStatus NegotiateUnits();
  TwStatus SendResponse(std::uint16_t dat, std::span<const twain::TW_ELEMENT8> elements);

  // Capability exchanges: the answer's container, owned while it is read.
  struct CapabilityAnswer;
  TwStatus AskCapability(std::uint16_t cap, std::uint16_t msg, CapabilityAnswer& answer);
  // Asks and decodes the answer's container; the container is freed either way.
  template <typename Decoded>
  TwResult<Decoded> AskAndDecode(std::uint16_t cap, std::uint16_t msg,
                                 TwResult<Decoded> (*decode)(std::uint16_t, std::span<const std::byte>));
  TwStatus SendContainer(std::uint16_t cap, std::uint16_t con_type, std::span<const std::byte> block);

  int m_key = 0;
  std::uint16_t m_units = twain::TWUN_INCHES;
  twain::TW_HANDLE m_hParent = nullptr;
  std::optional<platform::Library> m_hModule;
  twain::DSENTRYPROC m_pDSEntry = nullptr;
  twain::TW_IDENTITY m_appIdentity{};
  twain::TW_IDENTITY m_srcIdentity{};
  std::atomic<int> m_state{2};
  platform::Event m_hEvent;
  std::atomic<std::uint16_t> m_lastMessage{0};
  std::string m_dsPath;
  std::string m_unitName;
  std::chrono::milliseconds m_callDeadline{kDefaultSourceCallDeadline};
  std::unique_ptr<SourceCalls> m_calls;
};

// The DSM_Entry handed to the source: announcements reach the session named
// by the destination's Id.
twain::TW_UINT16 DsmEntryCallback(twain::TW_IDENTITY* origin, twain::TW_IDENTITY* dest, twain::TW_UINT32 group,
                                  twain::TW_UINT16 dat, twain::TW_UINT16 msg, twain::TW_MEMREF data);

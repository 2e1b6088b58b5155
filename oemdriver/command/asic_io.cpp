// CAsicIO's life, its connection test, buttons and the fixed answers of the
// hooks that only other transports use.
#include "oemdriver/command/asic_io.h"

#include <algorithm>

#include "oemdriver/debuglog/debug_log.h"

namespace oem {

std::atomic<std::int32_t> CAsicIO::s_LastOpenedDeviceHandle{0};

CAsicIO::CAsicIO() {
  DebugPrint(kLogLevelCalls, "=> CAsicIO::CAsicIO");
  m_Transport = std::make_unique<CNT96226>();
  SetInterfaceText(0, "USB Unlink");
  SetInterfaceText(1, "USB ");
}

CAsicIO::~CAsicIO() {
  DebugPrint(kLogLevelCalls, "=> CAsicIO::~CAsicIO,pStage=%d", 0);
  CAsicIO::TerminateDevice();
}

void CAsicIO::TerminateDevice() {
  DebugPrint(kLogLevelCalls, "=> CAsicIO::TerminateDevice");
  // The transport goes first: the vendor library is freed with it.
  if (m_Transport && m_Transport->IsLoaded()) m_Transport->Close();
  m_Note = {};
  IoObject::TerminateDevice();
  DebugPrint(kLogLevelCalls, "<= CAsicIO::TerminateDevice");
}

bool CAsicIO::CheckDevice() { return m_Transport && m_Transport->ConnectIsAvailable(m_DeviceHandle); }

bool CAsicIO::GetButtonStatus(ButtonRecord& record) {
  DebugPrint(kLogLevelCalls, "=> CAsicIO::GetButtonStatus");
  // A call that holds the lock already enters it again and keeps it; a busy
  // device is this call's failure.
  const LockResult start = IoLockStart();
  if (!start) throw IoFailure{start.code};
  bool ok = true;
  {
    ButtonRecord read{};
    ok = Read10Plain(read.data(), kButtonRecordSize, data_type::kButtons);
    if (ok) {
      record = read;
      if (record[0] != 0) {
        DebugPrint(kLogLevelCalls, "GetButtonStatus.PressState = %d", record[0]);
        DebugPrint(kLogLevelCalls, "GetButtonStatus.FuncNum = %d", record[6]);
        for (int i = 1; i <= 5; ++i) DebugPrint(kLogLevelCalls, "GetButtonStatus.ButtonIndex[%d] = %d", i - 1, record[i]);
      }
    }
    IoLockEnd();
  }
  DebugPrint(kLogLevelCalls, "<= CAsicIO::GetButtonStatus ret = %d", ok ? 1 : 0);
  return ok;
}

std::int32_t CAsicIO::CallTransportHook(TransportHook hook, std::span<std::uint8_t> buffer) {
  switch (hook) {
    case TransportHook::k23:
    case TransportHook::k25:
    case TransportHook::k33:
      std::fill(buffer.begin(), buffer.end(), 0);
      return 1;
    case TransportHook::k30:
      std::fill_n(buffer.begin(), std::min<std::size_t>(buffer.size(), 16), 0);
      return 1;
    case TransportHook::k32:
      return 1;
    default:
      return 0;
  }
}

std::unique_ptr<IoObject> CreateAsicIO(const FullDeviceRecord& record, const IoTimings& timings) {
  try {
    auto io = std::make_unique<CAsicIO>();
    io->SetTimings(timings);
    if (io->InitializeDevice(record)) return io;
  } catch (...) {
    // A device that cannot be opened is left out, whatever the reason.
  }
  return nullptr;
}

}  // namespace oem

// The raw-data exchange: the control request sent and its reply kept, and
// raw data read through the image read, repacked to interleaved colour when
// the scanner delivers planar lines.
#include <algorithm>
#include <cstring>

#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/driver/export_frame.h"
#include "oemdriver/general/general_api.h"
#include "oemdriver/imageproc/image_process_stage_list.h"
#include "oemdriver/imageproc/stage_params.h"
#include "oemdriver/system/byte_order.h"

namespace oem {

namespace {

namespace ip = oemdriver::imageproc;

// Carries out the raw-data exchange in two steps that share the stored request and reply.
// SendControlRawData sends the 16-byte request, reads the 32-byte reply and keeps both in the
// driver state. ReadRawData then takes the pixel count from that reply and the colour settings
// from that request, so the control call has to come first. It reads the data into the caller's
// buffer and, for planar colour, repacks it there.
constexpr std::uint8_t kRawRequestType = 0x93;
constexpr std::uint8_t kRawReplyType = 0x99;
constexpr std::uint8_t kRawDataType = 0x9A;
// This offset and the next are into the stored control request; kPlanarByte is an offset into the
// INQUIRY data.
constexpr std::size_t kColourKindByte = 8;
constexpr std::size_t kBytesPerChannelByte = 10;
constexpr std::uint8_t kColourKind = 4;
constexpr std::size_t kPlanarByte = 94;
constexpr std::uint8_t kPlanarBit = 0x40;

// The caller's result with the exit line the raw-data exports write.
int Finish(const char* name, int result) {
  DebugPrint(kLogLevelCalls, "<= %s ret=%d", name, result);
  return result;
}

}  // namespace

namespace api {

int SendControlRawData(const std::uint8_t* request, std::uint8_t* reply) {
  return GuardExport([&] {
    DebugPrint(kLogLevelCalls, "=> SendControlRawData");
    DriverState& state = Driver();
    if (!state.HasCurrent()) {
      state.SetStatusFromCode(kErrorNotFindScanner);
      return Finish("SendControlRawData", 0);
    }
    if (request == nullptr || reply == nullptr) {
      state.SetStatusFromCode(kErrorParameterCheck);
      return Finish("SendControlRawData", 0);
    }
    RawDataExchange& raw = state.general.raw;
    std::memcpy(raw.request.data(), request, raw.request.size());
    // Only bytes 0 and 1 become big-endian, and the stored copy keeps them that way. The single
    // bytes ReadRawData looks at later are not affected.
    ByteSwap16InPlace(raw.request.data());
    IoObject& io = *state.current_io;
    bool ok = false;
    ErrorCode failure = kErrorNone;
    {
      // The send and the read of its reply share one lock scope, so that another user of the lock
      // cannot put a command between them.
      DeviceLockScope lock(io);
      ok = lock.held() && io.Send10(raw.request.data(), raw.request.size(), kRawRequestType, 0) &&
           io.Read10Plain(raw.reply.data(), raw.reply.size(), kRawReplyType);
      if (!ok) failure = lock.error();
    }
    if (!ok) {
      state.SetStatusFromCode(failure);
      return Finish("SendControlRawData", 0);
    }
    // Five words, bytes 0 to 9, go to host order; the other 22 bytes stay as received.
    for (std::size_t at = 0; at < 10; at += 2) ByteSwap16InPlace(raw.reply.data() + at);
    // The caller's reply buffer must have room for all 32 bytes. It is written only on success.
    std::memcpy(reply, raw.reply.data(), raw.reply.size());
    return Finish("SendControlRawData", 1);
  });
}

int ReadRawData(std::uint8_t* data, std::uint32_t length) {
  return GuardExport([&] {
    DebugPrint(kLogLevelCalls, "=> ReadRawData");
    DriverState& state = Driver();
    if (!state.HasCurrent()) {
      state.SetStatusFromCode(kErrorNotFindScanner);
      return Finish("ReadRawData", 0);
    }
    if (data == nullptr || length == 0) {
      state.SetStatusFromCode(kErrorParameterCheck);
      return Finish("ReadRawData", 0);
    }
    const RawDataExchange& raw = state.general.raw;
    std::uint16_t pixels = 0;
    std::memcpy(&pixels, raw.reply.data(), 2);
    // Planar colour lines are repacked by the "ZL417 Color Pack" stage.
    std::unique_ptr<ip::ImageProcessStageList> pipeline;
    // Declared outside the if because the stage entry only points at it; this way it lives until
    // the pipeline has run.
    std::array<std::uint8_t, ip::PixelParams::kSize> block{};
    // Repacking needs both the scanner's planar bit and a colour request; otherwise the data stays
    // as read.
    if ((state.device.inquiry[kPlanarByte] & kPlanarBit) != 0 && raw.request[kColourKindByte] == kColourKind) {
      ip::PixelParams{pixels}.Write(block.data());
      const ip::ImageProcessEntry entry{ip::kStageZl417ColorPack, block.data()};
      pipeline = std::make_unique<ip::ImageProcessStageList>();
      // Set up before the device is read, so a pipeline that cannot start fails the call without
      // fetching data.
      if (!pipeline->Setup(1, &entry) || !pipeline->BeginPage()) {
        state.SetStatus({static_cast<std::int32_t>(pipeline->Status()), static_cast<std::int32_t>(pipeline->Error())});
        return Finish("ReadRawData", 0);
      }
    }
    IoObject& io = *state.current_io;
    DeviceLockScope lock(io);
    // The lock is held until the function returns, so it also covers the repacking.
    if (!lock.held() || !io.ImageRead(data, length, kRawDataType, kPlainQualifier, 0)) {
      state.SetStatusFromCode(lock.error());
      return Finish("ReadRawData", 0);
    }
    if (pipeline) {
      // Never more than the caller's buffer, in either direction.
      const std::uint64_t wanted = std::uint64_t{raw.request[kBytesPerChannelByte]} * pixels * 3;
      // Three channels of pixels times the request's byte 10: 2480 pixels and a value of 8 give
      // 59520 bytes, cut to the caller's length if that is smaller.
      const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted, length));
      const std::uint8_t* out = nullptr;
      std::uint32_t out_size = 0;
      if (!pipeline->Process(data, size, &out, &out_size)) {
        state.SetStatus({static_cast<std::int32_t>(pipeline->Status()), static_cast<std::int32_t>(pipeline->Error())});
        return Finish("ReadRawData", 0);
      }
      // Uses memmove because the output may overlap the buffer it was made from. With no output
      // the data stays as read.
      if (out_size != 0) std::memmove(data, out, std::min(out_size, length));
    }
    return Finish("ReadRawData", 1);
  });
}

}  // namespace api

}  // namespace oem

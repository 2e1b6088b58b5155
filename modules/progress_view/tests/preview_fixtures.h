// Test pieces around the progress view: a scripted source module that fills
// payloads page by page, a client callback that records and can hold the
// worker, and a reader for the BMP images it gets.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/memmgr/memmgr_interfaces.h"
#include "modules/inproc_hal/module_interfaces.h"
#include "modules/progress_view/prgsview_interfaces.h"
#include "platform/com/com_object.h"

namespace progress_view::testing {

// One block of the script.
struct ScriptBlock {
  std::int32_t page = 1;
  std::int32_t side = 0;
  std::int32_t width = 16;
  std::int32_t bitsPerPixel = 24;
  std::int32_t bytesPerLine = 48;
  std::int32_t lines = 4;
  std::int32_t lineOffset = 0;
  std::int32_t boundary = 1;
  std::int32_t linesPerSide = 0;
  std::int32_t sideOrder = 0;
  // Bytes written; -1: bytesPerLine x lines.
  std::int64_t dataBytes = -1;
  std::string result = "<Result><EstimateLength>100</EstimateLength></Result>";
};

// Pages of `blocks` blocks of `lines` lines each, ending with boundary 3
// (6 on the last page).
std::vector<ScriptBlock> Pages(int pages, int blocks, int lines, std::int32_t width = 16, std::int32_t bpp = 24);

// The byte a block's data holds at `index`, so images can be checked.
std::uint8_t Pattern(const ScriptBlock& block, std::size_t index);

// A pipeline source that fills each payload with the script's next blocks
// (stopping after a block that ends a page) and fails at call `failAt`.
class ScriptedSource final : public platform::ComObject<ScriptedSource, inproc_hal::IMRVModule> {
 public:
  ScriptedSource(std::vector<ScriptBlock> script, int failAt = -1) : script_(std::move(script)), failAt_(failAt) {}
  platform::HRESULT Control(std::int32_t, platform::BSTR, platform::BSTR*, platform::VARIANT*,
                            platform::VARIANT*) noexcept override {
    return platform::E_NOTIMPL;
  }
  platform::HRESULT Configure(std::int32_t, platform::IUnknown*, platform::IUnknown*, platform::IUnknown*,
                              platform::BSTR) noexcept override {
    return platform::S_OK;
  }
  platform::HRESULT Produce(platform::IUnknown* plData) noexcept override;
  bool Done() const { return next_ >= script_.size(); }
  int Calls() const { return calls_; }

 private:
  std::vector<ScriptBlock> script_;
  std::size_t next_ = 0;
  int calls_ = 0;
  int failAt_;
};

// A new payload of `count` blocks of `size` bytes.
platform::ComPtr<memmgr::IRasterBlocks> Payload(std::uint64_t size, std::uint32_t count);

struct ProgressCall {
  int page, side, lines, offset, end;
};

// The client: new memory streams per page, every call recorded. A closed
// gate holds the worker inside SendProgress until it opens.
class RecordingClient final : public platform::ComObject<RecordingClient, _IMRVPrgsViewCallback> {
 public:
  ~RecordingClient() override;
  platform::HRESULT SetPageDimensions(std::int32_t lWidth, std::int32_t lHeight, std::int32_t, std::int32_t,
                                      std::int32_t, std::int32_t lBitsPerPixel, std::int32_t lBytesPerLine,
                                      std::int32_t) noexcept override;
  platform::HRESULT GetPageStreams(platform::IStream** pFrontStream,
                                   platform::IStream** pBackStream) noexcept override;
  platform::HRESULT SendProgress(std::int32_t lPage, std::int32_t lSide, std::int32_t lNumberOfLines,
                                 std::int32_t lLineOffset, std::int32_t lEndImage) noexcept override;

  void CloseGate();
  void OpenGate();
  // Waits until `n` progress calls have begun.
  void WaitForProgressCalls(std::size_t n);

  struct Page {
    platform::ComPtr<platform::IStream> front, back;
  };
  std::vector<Page> Pages() const;
  std::vector<ProgressCall> Progress() const;
  std::vector<std::array<int, 4>> Dimensions() const;

  // Set from the client's destructor, which runs when its last holder lets go.
  struct Released {
    std::mutex mutex;
    std::condition_variable event;
    bool released = false;
    void Wait();
  };
  std::shared_ptr<Released> released = std::make_shared<Released>();
  // Every call fails (GetPageStreams hands out no stream).
  bool failing = false;
  // A hook run inside each progress call (before the gate).
  std::function<void()> onProgress;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool gateOpen_ = true;
  std::size_t progressBegun_ = 0;
  std::vector<Page> pages_;
  std::vector<ProgressCall> progress_;
  std::vector<std::array<int, 4>> dimensions_;
};

// The fields a viewer reads back from a BMP image.
struct Bmp {
  bool valid = false;
  std::uint32_t fileSize = 0, offset = 0, width = 0, imageSize = 0;
  std::int32_t height = 0;
  std::uint16_t bpp = 0;
  std::vector<std::uint8_t> pixels;
};
Bmp ReadBmp(const std::vector<std::uint8_t>& bytes);

}  // namespace progress_view::testing

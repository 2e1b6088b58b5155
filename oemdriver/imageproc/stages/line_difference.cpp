// Stage 23 "Line Difference": realigns colour channels that the sensor
// delivers some lines apart by delaying each channel in a ring of its own.
#include <algorithm>

#include "oemdriver/imageproc/stage_params.h"
#include "oemdriver/imageproc/stages/stage_util.h"
#include "oemdriver/imageproc/stages/stages.h"

namespace oemdriver::imageproc {

namespace {

// Lines up the three channels of interleaved pixels by holding the earlier ones back in rings
// until the latest one arrives. Init sizes the rings from the skip counts, BeginPage reloads the
// counters, and Process first fills the rings without output, then swaps each new line for the
// oldest stored one. Counters, positions and the aligned flag last across packets, so a page may
// be split at any whole line.
struct LineDifferenceState : StagePrivate {
  std::uint32_t pixel = 0;
  std::unique_ptr<std::uint8_t[]> buffer;  // the three rings back to back
  std::uint8_t* ring[3] = {};
  std::uint64_t ring_bytes[3] = {};
  std::uint32_t skip[3] = {};
  // Page state.
  bool aligned = false;
  std::uint32_t counter[3] = {};
  std::uint64_t position[3] = {};
};

}  // namespace

void LineDifferenceInit(ImageProcessStage& stage) {
  const auto p = LineDifferenceParams::Read(stage.Params);
  const std::uint32_t m = std::max({p.dwSkipLines[0], p.dwSkipLines[1], p.dwSkipLines[2]});
  if (p.Pixel == 0 || m > 0xFFFF) {
    stage.FailBadParameter();
    return;
  }
  if (!InitState<LineDifferenceState>(stage)) return;
  auto& st = stage.PrivateAs<LineDifferenceState>();
  st.pixel = p.Pixel;
  std::uint64_t total = 0;
  for (int c = 0; c < 3; ++c) {
    st.skip[c] = p.dwSkipLines[c];
    st.ring_bytes[c] = std::uint64_t{m - p.dwSkipLines[c]} * p.Pixel;
    total += st.ring_bytes[c];
  }
  // Equal skips need no storage at all; one byte is still requested so that a null pointer can
  // only mean failure.
  st.buffer = AllocateArray<std::uint8_t>(total == 0 ? 1 : total);
  if (!st.buffer) {
    stage.FailOutOfMemory();
    return;
  }
  std::uint8_t* next = st.buffer.get();
  for (int c = 0; c < 3; ++c) {
    st.ring[c] = next;
    next += st.ring_bytes[c];
  }
}

void LineDifferenceBeginPage(ImageProcessStage& stage) {
  auto& st = stage.PrivateAs<LineDifferenceState>();
  st.aligned = false;
  for (int c = 0; c < 3; ++c) {
    // Without this reload the counters would stand at zero and the first line would pass as
    // aligned before the rings were filled.
    st.counter[c] = st.skip[c];
    st.position[c] = 0;
  }
}

void LineDifferenceExit(ImageProcessStage& stage) {
  if (stage.Private) stage.PrivateAs<LineDifferenceState>().buffer.reset();
}

void LineDifferenceProcess(ImageProcessStage& stage) {
  auto& st = stage.PrivateAs<LineDifferenceState>();
  if (LineDifferenceParams::Read(stage.Params).Pixel != st.pixel) {
    stage.FailBadParameter();  // the rings were sized for the first width
    return;
  }
  const std::uint32_t pixel = st.pixel;
  const std::uint64_t line_bytes = std::uint64_t{pixel} * 3;
  const std::uint32_t lines = WholeLines(stage.InputSize, line_bytes);
  // Lines before alignment give no output.
  std::uint32_t waiting = 0;
  if (!st.aligned) {
    // The largest counter is the number of lines still to be consumed before output starts, which
    // keeps the output size equal to what the loop writes.
    const std::uint32_t most = std::max({st.counter[0], st.counter[1], st.counter[2]});
    waiting = std::min(most, lines);
  }
  if (!PrepareOutput(stage, (lines - waiting) * line_bytes)) return;
  std::uint8_t* out = stage.Output;
  for (std::uint32_t k = 0; k < lines; ++k) {
    const std::uint8_t* in = stage.Input + k * line_bytes;
    if (!st.aligned && st.counter[0] == 0 && st.counter[1] == 0 && st.counter[2] == 0) st.aligned = true;
    if (!st.aligned) {
      for (int c = 0; c < 3; ++c) {
        // A channel drops its first skip lines, then stores the rest; its ring is exactly full,
        // with the position back at 0, when the largest counter runs out.
        if (st.counter[c] > 0) {
          --st.counter[c];
          continue;
        }
        if (st.ring_bytes[c] == 0) continue;
        std::uint8_t* slot = st.ring[c] + st.position[c];
        for (std::uint32_t i = 0; i < pixel; ++i) slot[i] = in[3 * i + c];
        st.position[c] = (st.position[c] + pixel) % st.ring_bytes[c];
      }
      continue;
    }
    for (int c = 0; c < 3; ++c) {
      if (st.ring_bytes[c] == 0) {
        for (std::uint32_t i = 0; i < pixel; ++i) out[3 * i + c] = in[3 * i + c];
        continue;
      }
      std::uint8_t* slot = st.ring[c] + st.position[c];
      for (std::uint32_t i = 0; i < pixel; ++i) {
        // The old sample must leave the slot before the new one overwrites it.
        out[3 * i + c] = slot[i];
        slot[i] = in[3 * i + c];
      }
      st.position[c] = (st.position[c] + pixel) % st.ring_bytes[c];
    }
    out += line_bytes;
  }
}

}  // namespace oemdriver::imageproc

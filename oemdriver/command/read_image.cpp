// ReadImage and ReadImageEx: one block of each given side of a page, judged
// side by side, with the outcome order that ends of page and multifeeds take.
#include <algorithm>

#include "oemdriver/command/io_object.h"
#include "oemdriver/debuglog/debug_log.h"

namespace oem {

namespace {

// Reads one block from the front, the rear or both sides of a page and merges the two outcomes
// into one return value, error code and size. Each side is read in turn through Read10 or
// ImageRead, and a failed read is sorted by Judge into a real failure, an end of page, a multifeed
// or a mere report. The merge then ranks them in that order. True is returned only when neither
// side left a code, so an end of page comes back as false with its code on the object.
struct Side {
  bool read = false;
  bool good = true;
  bool end_of_page = false;
  bool multifeed = false;
  ErrorCode code = kErrorNone;
  std::uint32_t size = 0;
};

// How a failed read of one side counts.
void Judge(Side& side, ErrorCode code, bool multifeed_continue) {
  side.code = code;
  switch (code) {
    case kErrorEndOfPage:
    case kErrorStartOfPage:
      side.end_of_page = true;
      break;
    case kErrorEopMultifeed:
      side.end_of_page = true;
      side.multifeed = true;
      // A multifeed fails the side unless the last window sent had the continue bit set.
      side.good = multifeed_continue;
      break;
    case kErrorMultifeed:
      side.multifeed = true;
      side.good = multifeed_continue;
      break;
    // The side stays good but keeps its code, so the read returns false with that code while the
    // size is still reported.
    case kErrorMultipleSopEop:
    case kErrorMultipleEop:
      break;
    default:
      side.good = false;
      break;
  }
}

}  // namespace

bool IoObject::ReadImage(void* front, void* rear, std::uint32_t size, std::uint8_t type, std::uint32_t* out_size) {
  return ReadImageSides(ImageReadForm::kPlain, front, rear, size, type, out_size);
}

bool IoObject::ReadImageEx(void* front, void* rear, std::uint32_t size, std::uint8_t type, std::uint32_t* out_size) {
  return ReadImageSides(ImageReadForm::kImage, front, rear, size, type, out_size);
}

bool IoObject::ReadImageSides(ImageReadForm form, void* front, void* rear, std::uint32_t size, std::uint8_t type,
                              std::uint32_t* out_size) {
  const bool ex = form == ImageReadForm::kImage;
  const char* name = ex ? "IoObject::ReadImageEx" : "IoObject::ReadImage()";
  DebugPrint(kLogLevelCalls, "Front = %x Rear = %x type = %d size = %d", front != nullptr ? 1 : 0,
             rear != nullptr ? 1 : 0, type, size);
  std::uint32_t out = size;
  // Cleared so that the size of an earlier call cannot be taken for this one's in the image form.
  m_LastTransferSize = 0;

  auto read_side = [&](Side& side, void* buffer, const char* which) {
    side.read = true;
    side.size = size;
    const bool ok = ex ? ImageRead(buffer, size, type, kPlainQualifier, 0) : Read10Plain(buffer, size, type, 0);
    if (ok) return;
    // Code and EOP size have to be taken now, because reading the rear side can overwrite both on
    // the object.
    Judge(side, m_ErrorCode, m_MultifeedContinue);
    if (side.end_of_page) {
      side.size = m_EopSize;
      if (side.size > size) {
        if (ex) {
          DebugPrint(kLogLevelCalls,
                     "IoObject::ReadImageEx() detect error : %s EOP size%s%d exceed transfer size, change to %d",
                     which, which[0] == 'F' ? " = " : "=", side.size, size);
        } else {
          DebugPrint(kLogLevelCalls, "IoObject::ReadImage() detect error : %s EOP size=%d exceed transfer size, change to %d",
                     which, side.size, size);
        }
        // With 1000 bytes asked and an EOP size of 1200, the side counts 1000, so the caller is
        // never told of more than its buffer holds.
        side.size = size;
      }
    }
  };

  Side front_side;
  Side rear_side;
  if (front != nullptr) read_side(front_side, front, "Front");
  // A front side that was not asked for keeps its defaults and does not hold up the rear. In the
  // image form a plain end of page on the front skips the rear read; the other end-of-page codes
  // do not.
  const bool rear_after_front = front_side.good && !(ex && front_side.code == kErrorEndOfPage);
  if (rear != nullptr && rear_after_front) read_side(rear_side, rear, "Rear");

  if (ex) {
    // What the image exchange received, never more than was asked.
    out = std::min(m_LastTransferSize, size);
  } else {
    // With both sides given, the front's size is the one reported, even where the rear's differs.
    // With neither given, the untouched rear side makes it 0.
    out = front != nullptr ? front_side.size : rear_side.size;
  }

  bool ok = false;
  if (!front_side.good || !rear_side.good) {
    // One failed side voids the whole block, including data the other side delivered.
    out = 0;
    DebugPrint(kLogLevelCalls, "%s Error Code Front = %d, Rear = %d", name, front_side.code, rear_side.code);
    m_ErrorCode = !front_side.good ? front_side.code : rear_side.code;
  } else if (front_side.end_of_page || rear_side.end_of_page) {
    const char* prefix = ex ? "IoObject::ReadImageEx" : "IoObject::ReadImage()";
    if (front != nullptr && rear != nullptr && front_side.end_of_page != rear_side.end_of_page) {
      DebugPrint(kLogLevelCalls, "%s detect error : Front EOP = %d RearEOP = %d, not both page have EOP", prefix,
                 front_side.end_of_page ? 1 : 0, rear_side.end_of_page ? 1 : 0);
    } else if (front_side.end_of_page && rear_side.end_of_page && front_side.size != rear_side.size) {
      DebugPrint(kLogLevelCalls,
                 "%s detect error : Front EOP size = %d RearEOP size = %d, both page does different EOP size", prefix,
                 front_side.size, rear_side.size);
    }
    // The two sides' codes are folded into one: a start of page on the front and a tolerated
    // multifeed at the end of the rear give kErrorEopMultifeed.
    m_ErrorCode = front_side.multifeed || rear_side.multifeed ? kErrorEopMultifeed : kErrorEndOfPage;
  } else if (front_side.multifeed || rear_side.multifeed) {
    m_ErrorCode = kErrorMultifeed;
  } else if (front_side.code == kErrorNone && rear_side.code == kErrorNone) {
    ok = true;
  } else {
    DebugPrint(kLogLevelCalls, "%s Error Code Front = %d, Rear = %d", name, front_side.code, rear_side.code);
    // The side that reported the code, so that a rear-only report is never
    // recorded as "no error".
    m_ErrorCode = front_side.code != kErrorNone ? front_side.code : rear_side.code;
  }
  // Written on failure too, so the caller reads 0 after a failed side and the last block's size
  // after an end of page.
  if (out_size != nullptr) *out_size = out;
  return ok;
}

}  // namespace oem

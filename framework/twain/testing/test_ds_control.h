// The test TWAIN data source's control half: what a test scripts before the
// session talks to the source, and what the source logged. Tests reach it
// through the module's export TestDS_Control, on the same loaded copy the
// session uses (a library loaded twice in a process is one copy).
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "framework/twain/source/capability.h"
#include "framework/twain/twain_defs.h"

namespace twain::testds {

// Which units the source accepts.
enum class Units {
  kInches,            // inches, centimetres and pixels
  kCentimetresOnly,   // offers pixels and centimetres, takes centimetres
  kPixelsOnly,        // pixels alone
};

// A scripted answer to one triplet (for DAT_CAPABILITY optionally one
// capability); it answers `times` calls, or every call with -1.
struct Fault {
  // kHang: the call blocks until the test releases it, then fails.
  enum class Kind { kFail, kThrow, kAnswer, kHang };
  TW_UINT16 dat = 0;
  TW_UINT16 msg = 0;
  TW_UINT16 cap = 0;  // 0: any
  Kind kind = Kind::kFail;
  TW_UINT16 condition = TWCC_BUMMER;  // kFail: TWRC_FAILURE with this condition
  TW_UINT16 answer = TWRC_SUCCESS;    // kAnswer: this return code, nothing done
  int times = -1;
  int after = 0;  // matching calls answered normally before the fault begins
};

// One capability as the source holds it.
using Capability = source::Capability;

// A container sent as it stands, whatever it says.
struct RawContainer {
  TW_UINT16 con_type = TWON_ONEVALUE;
  std::vector<unsigned char> bytes;
  bool no_container = false;  // answer success without any container
  bool freed_container = false;  // answer with a handle it has freed already
};

// How the source announces its page after MSG_ENABLEDS.
enum class Announcement { kNever, kDuringEnable, kFromThread, kCloseRequest };

// The pages the source delivers: every page alike.
struct PageScript {
  TW_INT32 width = 2550;
  TW_INT32 length = 3300;
  TW_INT16 bits_per_pixel = 1;
  TW_INT16 pixel_type = TWPT_BW;
  TW_UINT16 compression = TWCP_NONE;
  TW_UINT32 bytes_per_row = 0;     // 0: the pixels' bytes rounded up to 4
  TW_UINT32 compressed_bytes = 0;  // a compressed page: its stream's length
  TW_UINT16 page_side_answer = TWRC_SUCCESS;  // the extended information's answer
  bool same_rows = false;  // every row is row 0, a stream all 0x5A (cheap to deliver)
  bool length_unknown = false;  // the description says -1: the page ends when delivered
};

// Byte `offset` of row `row` of every uncompressed page (a compressed
// stream is row 0): pixels in RGB order, each sample telling its place.
inline unsigned char PatternByte(TW_UINT32 row, TW_UINT32 offset) {
  return static_cast<unsigned char>(row * 31u + offset * 7u + (offset % 3u) * 101u);
}

struct Script {
  bool ds2 = true;  // DF_DS2 among the supported groups
  Units units = Units::kInches;
  Announcement announce = Announcement::kNever;
  // Added to (and replacing) the source's own capabilities.
  std::map<TW_UINT16, Capability> capabilities;
  // (capability, MSG_GET or MSG_GETCURRENT) answered with these bytes.
  std::map<std::pair<TW_UINT16, TW_UINT16>, RawContainer> raw;
  std::vector<Fault> faults;
  TW_UINT16 pending_pages = 0;        // Count after MSG_ENDXFER
  TW_UINT16 event_message = MSG_NULL;  // DAT_EVENT answers TWRC_DSEVENT with it when set
  TW_UINT32 bytes_written = 0;         // when set, BytesWritten of every DAT_IMAGEMEMXFER, whatever was written
  PageScript page;
  // Pages in the batch; ENDXFER counts them down. 0: Count is pending_pages.
  TW_UINT16 pages = 0;
  bool duplex = false;         // pages alternate front and back
  TW_UINT32 end_of_job = 0;    // the value after Count in MSG_ENDXFER
  bool frees_what_it_is_sent = false;  // frees the application's containers of MSG_SET (misbehaving)
};

// Every set the source received, in order.
using SetRecord = source::SetRecord;

struct CallRecord {
  TW_UINT32 group = 0;
  TW_UINT16 dat = 0;
  TW_UINT16 msg = 0;
  friend bool operator==(const CallRecord&, const CallRecord&) = default;
};

class Control {
 public:
  // Forgets everything (entry points, open state, logs) and takes the script.
  virtual void Reset(const Script& script) = 0;
  virtual std::vector<SetRecord> Sets() const = 0;
  virtual std::vector<CallRecord> Calls() const = 0;
  virtual bool IsOpen() const = 0;
  // The application identity's Id the source was opened with.
  virtual TW_UINT32 AppId() const = 0;
  // Calls the manager's entry now on this thread with DAT_NULL and the
  // message (and `app_id` as the destination's Id when given, else the
  // opener's); its answer, or TWRC_FAILURE without an entry.
  virtual TW_UINT16 Announce(TW_UINT16 message, TW_UINT32 app_id = 0) = 0;
  // Waits for the thread of Announcement::kFromThread to have announced.
  virtual void JoinAnnouncer() = 0;
  // What the source saw in the last DAT_CUSTOMDSDATA set.
  virtual std::vector<unsigned char> CustomData() const = 0;
  // The private user-interface messages (message, value) and the tone
  // responses (DAT_GRAYRESPONSE or DAT_RGBRESPONSE, 256 elements) received.
  virtual std::vector<std::pair<TW_UINT16, TW_UINT32>> PrivateMessages() const = 0;
  virtual std::vector<std::pair<TW_UINT16, std::vector<TW_ELEMENT8>>> ToneResponses() const = 0;
  // The image layouts set, in the source's units.
  virtual std::vector<TW_IMAGELAYOUT> Layouts() const = 0;
  // Lets every call of a kHang fault return, now and later (until Reset).
  virtual void ReleaseHung() = 0;
  // The product name of the source identity it was opened with: the unit
  // the caller bound it to, or the source's own name.
  virtual std::string OpenedAs() const = 0;

 protected:
  ~Control() = default;
};

}  // namespace twain::testds

extern "C" twain::testds::Control* TestDS_Control();

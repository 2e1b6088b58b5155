// Validation of a client's settings document C against a working copy S of
// the supported document: each rule marks the client's choices in S and
// corrects what it can. S alone is changed; the caller commits it.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <optional>
#include <string>

#include "lld/settings/node_path.h"
#include "lld/settings/settings_log.h"
#include "lld/util/lld_errors.h"

namespace lld {

// The power time-outs S holds after validation, to be stored once it is committed.
struct PowerTimeouts {
  std::optional<std::uint16_t> sleep;
  std::optional<std::uint16_t> off;
};

class SettingsValidation {
 public:
  // `before` is the supported document as it stands (read only).
  SettingsValidation(SettingsLog& log, xmlDoc* s, xmlDoc* c, xmlDoc* before, bool wordGamma)
      : log_(log), s_(s), c_(c), before_(before), wordGamma_(wordGamma) {}

  // 0 or LLD_ERR_VALUE_ADJUSTED when S holds the result; otherwise the
  // failure (0x8002, 0x8004, 0x8006) and S must be dropped.
  LLDError Run();
  const PowerTimeouts& Timeouts() const { return timeouts_; }

 private:
  LLDError ApplyEnums();
  LLDError ApplyEnum(xmlNode* clientEnum);
  LLDError ApplyLists();
  LLDError ApplyList(xmlNode* clientList);
  LLDError ApplyRanges();
  LLDError ApplyRange(xmlNode* clientRange);
  LLDError ApplyFrames();
  LLDError ApplyFrame(xmlNode* clientFrame);
  LLDError ApplyToneTables();
  LLDError ApplyMatrices();
  LLDError ApplyCopies();
  LLDError ApplyTimeouts();
  void ApplyEjectDirection();

  // S's element at the path of C's element; logs the skip when there is none.
  xmlNode* Counterpart(const xmlNode* clientNode, bool logSkip = true);
  // The child of S's element that stands where C's child stands below C's element.
  static xmlNode* CounterpartChild(xmlNode* supportedParent, const xmlNode* clientChild);
  std::optional<std::int64_t> FrameLimit(xmlNode* limits, const char* name);
  std::int64_t MaxLength(xmlNode* limits, xmlNode* supportedFrame, const NodePath& sourcePath, bool& found);
  void Adjusted() { result_ = LLD_ERR_VALUE_ADJUSTED; }

  SettingsLog& log_;
  xmlDoc* s_;
  xmlDoc* c_;
  xmlDoc* before_;
  bool wordGamma_;
  LLDError result_ = LLD_OK;
  PowerTimeouts timeouts_;
};

}  // namespace lld

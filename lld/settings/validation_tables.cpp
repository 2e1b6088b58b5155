// The text rules: tone tables, the colour matrix, the elements copied as
// sent, the power time-outs and the forced eject direction.
#include "lld/settings/settings_validation.h"

#include "lld/settings/decimal_value.h"
#include "lld/settings/settings_xml.h"
#include "lld/settings/tone_tables.h"

namespace lld {
namespace {

// A time-out of the supported document in minutes, when it is one.
std::optional<std::uint16_t> Minutes(const xmlNode* value) {
  std::optional<MicroValue> parsed = ParseDecimalMicros(sx::Text(value));
  // Fractions, negatives and saturated numbers give no time-out: 15 passes, while 7.5 leaves a
  // remainder and is refused.
  if (!parsed || parsed->saturated || parsed->micros < 0 || parsed->micros % kMicrosPerUnit != 0) return std::nullopt;
  std::int64_t minutes = parsed->micros / kMicrosPerUnit;
  // 65535 is the most the 16-bit result can hold; a larger count is refused, not wrapped.
  if (minutes > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(minutes);
}

}  // namespace

LLDError SettingsValidation::ApplyToneTables() {
  for (xmlNode* clientTables : sx::Select(c_, nullptr, "//Gamma/EightBit")) {
    xmlNode* supported = Counterpart(clientTables);
    if (supported == nullptr) continue;
    for (const char* channel : {"Red", "Green", "Blue", "Gray"}) {
      xmlNode* sent = sx::Child(clientTables, channel);
      if (sent == nullptr) continue;
      std::string text = sx::Text(sent);
      // The parsed table is a check and is dropped; what reaches the supported document is the
      // client's text, not these bytes.
      GammaTable check{};
      if (!ParseGammaText(text, check, wordGamma_)) {
        log_.Error("SetCurrent failed to parse %s Gamma table - %s", channel, text.c_str());
        return LLD_ERR_INVALID_XML_VALUE;
      }
      xmlNode* target = sx::Child(supported, channel);
      // A description without this channel gets a new element for it. Channels the client left out
      // are not touched, and those handled before a failure stay written.
      if (target == nullptr) target = sx::AddChild(supported, channel);
      if (target == nullptr || !sx::SetText(target, text)) {
        log_.Error("SetCurrent failed to set %s Gamma table - %s", channel, text.c_str());
        return LLD_ERR_UNEXPECTED;
      }
    }
  }
  return LLD_OK;
}

LLDError SettingsValidation::ApplyMatrices() {
  for (xmlNode* sent : sx::Select(c_, nullptr, "//Matrix/TwelveBitMatrix")) {
    xmlNode* target = Counterpart(sent);
    if (target == nullptr) continue;
    std::string text = sx::Text(sent);
    ColorMatrix check{};
    if (!ParseMatrixText(text, check)) {
      log_.Error("SetCurrent failed to parse 3x3 Matrix - %s", text.c_str());
      return LLD_ERR_INVALID_XML_VALUE;
    }
    if (!sx::SetText(target, text)) {
      log_.Error("SetCurrent failed to set 3x3 Matrix - %s", text.c_str());
      return LLD_ERR_UNEXPECTED;
    }
  }
  return LLD_OK;
}

LLDError SettingsValidation::ApplyCopies() {
  for (xmlNode* sent : sx::Select(c_, nullptr, "//PrinterEscString")) {
    xmlNode* target = Counterpart(sent);
    if (target == nullptr) continue;
    std::string text = sx::Text(sent);
    if (!sx::SetText(target, text)) {
      log_.Error("SetCurrent failed to PrinterEscString - %s", text.c_str());
      return LLD_ERR_UNEXPECTED;
    }
  }
  for (xmlNode* sent : sx::Select(c_, nullptr, "//BriscaStreamRequestOption")) {
    xmlNode* target = Counterpart(sent);
    if (target == nullptr) continue;
    // The parent is noted now because target can't be asked for it once deleted.
    xmlNode* parent = target->parent;
    // A deep copy made for the supported document, so the client's tree keeps its own node. It
    // comes before the delete: if copying fails, the old element is still in place.
    xmlNode* copy = xmlDocCopyNode(sent, s_, 1);
    if (copy == nullptr) return LLD_ERR_UNEXPECTED;
    sx::Delete(target);
    // xmlAddChild appends, so the copy becomes the parent's last child wherever the old one stood.
    // On success the tree owns the copy; on failure it is still ours to free.
    if (xmlAddChild(parent, copy) == nullptr) {
      xmlFreeNode(copy);
      return LLD_ERR_UNEXPECTED;
    }
  }
  return LLD_OK;
}

// Reads the supported document, not the client's, so a time-out the client sent counts here once
// ApplyRange has written it there. An absent element leaves its time-out member as it was.
LLDError SettingsValidation::ApplyTimeouts() {
  if (xmlNode* sleep = sx::SelectFirst(s_, nullptr, "//SleepTimeout/Range/Value")) {
    timeouts_.sleep = Minutes(sleep);
    if (!timeouts_.sleep) {
      log_.Error("SetCurrent failed because cannot find Timeout value in Supported settings");
      return LLD_ERR_UNEXPECTED;
    }
  }
  if (xmlNode* off = sx::SelectFirst(s_, nullptr, "//OffTimeout/Range/Value")) {
    timeouts_.off = Minutes(off);
    if (!timeouts_.off) {
      log_.Error("SetCurrent failed because cannot find Timeout value in Supported settings");
      return LLD_ERR_UNEXPECTED;
    }
    // The scanner never powers off before it sleeps.
    if (*timeouts_.off > 0 && timeouts_.sleep && *timeouts_.off < *timeouts_.sleep) {
      // Sleep 15 and off 10 give off 15, in the member and in the document alike. An off time of 0
      // is exempt.
      timeouts_.off = timeouts_.sleep;
      if (!sx::SetText(off, std::to_string(*timeouts_.off))) return LLD_ERR_UNEXPECTED;
    }
  }
  return LLD_OK;
}

void SettingsValidation::ApplyEjectDirection() {
  std::vector<xmlNode*> sources = sx::Select(c_, nullptr, "//Item[@Name=\"DocumentSource\"][@IsSet=\"true\"]");
  if (sources.size() < 2) return;
  // The second set source is taken if it is a Feeder, else the first, without a look at its type;
  // further ones are ignored.
  xmlNode* source = sx::AttrIs(sources[1], "Type", "Feeder") ? sources[1] : sources[0];
  xmlNode* chosen = sx::SelectFirst(c_, source, "EjectDirection/Enum/Value[@IsCurrent=\"true\"]");
  if (chosen == nullptr || sx::Text(chosen) != "Back") return;
  // The tray ejects to the front only.
  xmlNode* trayEnum = sx::SelectFirst(s_, nullptr, "//Item[@Name=\"DocumentSource\"][@ID=\"Tray\"]/EjectDirection/Enum");
  std::vector<xmlNode*> values = sx::ElementChildren(trayEnum);
  // Values past the second are left out of the correction.
  if (values.size() > 2) values.resize(2);
  // These are marks that ApplyEnum also clears and sets, so running ApplyEnums afterwards could
  // bring Back again.
  for (xmlNode* value : values) {
    std::string text = sx::Text(value);
    bool current = sx::AttrIs(value, "IsCurrent", "true");
    if (text == "Front" && !current) {
      sx::SetAttr(value, "IsCurrent", "true");
      Adjusted();
    } else if (text == "Back" && sx::Attr(value, "IsCurrent")) {
      sx::RemoveAttr(value, "IsCurrent");
      Adjusted();
    }
  }
}

}  // namespace lld

// The block metadata of a chunk: the result template filled from the scan
// window, the job's counters and the current settings' source and stream.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lld/device/scan_job_state.h"
#include "lld/settings/window_description.h"
#include "platform/text/bstr.h"

namespace lld {

struct BlockMetadataInput {
  WindowDescription window{};
  std::uint32_t dwLines = 0;
  bool bEndOfImage = false;
  std::string strSourceID;
  ScanJobState job;
  OEM_ScannerAbilityEx ability{};
  // The device's USB ids; 0 keeps the template's text.
  std::uint32_t dwVendorId = 0;
  std::uint32_t dwProductId = 0;
};

// The IDs of the document source, image source and stream in a stream item's
// node path.
struct StreamIds {
  std::string documentSource;
  std::string imageSource;
  std::string stream;
};

// Cuts the three IDs out of a path such as
// /Scanner/DocumentSources/List/Item[@ID="Feeder"]/ImageSources/.../Streams/List/Item[@ID="Color1"].
// On failure `failure` names the step that found nothing.
std::optional<StreamIds> StreamIdsFromNodePath(std::string_view path, std::string& failure);

// Fills the result template (NUL-terminated UTF-16) from the input and the
// current-settings text. On failure `out` is null and `failure` holds the
// reason as logged after "GenerateMetaData failed because ".
bool FillBlockMetadata(const BlockMetadataInput& in, const char16_t* templateXml, const char16_t* currentSettings,
                        platform::Bstr& out, std::string& failure);

}  // namespace lld

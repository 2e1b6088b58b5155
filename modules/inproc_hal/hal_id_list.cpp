/*
 * Holds the table of HAL class ids and builds the XML list of them that is handed to clients.
 */
#include "modules/inproc_hal/hal_id_list.h"

namespace inproc_hal {

// The order is part of the contract: an id's index is the instance number published with it, so
// moving an entry renumbers that HAL.
const std::array<platform::CLSID, 10> kHalClassIds = {
    platform::guid("{A4C31911-82B8-4174-AA79-307F7227F1C7}"), platform::guid("{6C397DEB-9E2A-4C68-B391-F26B6B55B897}"),
    platform::guid("{48E052FB-C070-4831-9507-4C7BF4E71EE9}"), platform::guid("{3FDCDC91-C327-4D89-AFFD-37335E8A4EAB}"),
    platform::guid("{5C391E69-3D21-4002-B141-F9BCA2CDE7AE}"), platform::guid("{F0CE0AFD-87F0-4378-97C7-9E81186336AB}"),
    platform::guid("{74B0C001-4905-4C57-82EC-E46618447718}"), platform::guid("{E7AC5FA4-C2B0-45ED-B44C-8565B959526C}"),
    platform::guid("{D2B10131-726F-4916-98E4-ADB229CA70A8}"), platform::guid("{34CE469B-4762-4521-AE4C-28DC6AD31358}"),
};

std::string HalIdListXml() {
  // The same run of 31 blanks follows the opening tag and each HALGUID element, the last one
  // included.
  const std::string blanks(31, ' ');
  std::string xml = "<HALIDList ScannerModel=\"" + std::string(kModelShortName) + "\">" + blanks;
  for (std::size_t i = 0; i < kHalClassIds.size(); ++i) {
    xml += "<HALGUID ID=\"" + std::to_string(i) + "\">" + platform::to_string(kHalClassIds[i]) + "</HALGUID>" + blanks;
  }
  return xml + "</HALIDList>";
}

}  // namespace inproc_hal

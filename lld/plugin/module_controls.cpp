// Module-level texts.
#include "lld/plugin/module_controls.h"

#include <array>
#include <cstdint>
#include <utility>

namespace lld {
namespace {

// Builds the XML texts and lookups that need no open device: numbered device paths, the namespace
// URIs on offer, and the resource number of a namespace. The URIs are this host plus a path. The
// list and the lookup hold separate copies of the same four paths, so a change to one needs the
// same change in the other.
constexpr const char* kNamespaceHost = "http://www.kestrelon.com";

std::string Cdata(const std::string& text) {
  std::string out = "<![CDATA[";
  std::size_t from = 0;
  // Cuts after the two brackets: "a]]>b" is split at index 1 + 2 = 3, leaving "a]]" in one section
  // and ">b" in the next.
  for (std::size_t at; (at = text.find("]]>", from)) != std::string::npos; from = at + 2) {
    out += text.substr(from, at + 2 - from) + "]]><![CDATA[";
  }
  return out + text.substr(from) + "]]>";
}

}  // namespace

std::string DeviceListXml(const std::vector<std::string>& paths) {
  std::string xml = "<DeviceList ScannerModel=\"DUNE9X\">\r\n";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    xml += "\t<DeviceID ID=\"" + std::to_string(i) + "\">" + Cdata(paths[i]) + "</DeviceID>\r\n";
  }
  return xml + "</DeviceList>";
}

std::string NamespaceListXml() {
  std::string xml = "<NamespaceList>";
  for (const char* path : {"/xmlschemas/1.0/Scanner", "/xmlschemas/1.0/MRVTypes", "/xmlschemas/1.0/Transform",
                           "/xmlschemas/1.0/Document"}) {
    xml += std::string("         <Namespace>") + kNamespaceHost + path + "</Namespace>";
  }
  return xml + "       </NamespaceList>";
}

std::optional<int> SchemaResourceOf(const std::string& namespaceUri) {
  static constexpr std::array<std::pair<const char*, int>, 4> kSchemas{{
      {"/xmlschemas/1.0/Scanner", 126},
      {"/xmlschemas/1.0/MRVTypes", 121},
      {"/xmlschemas/1.0/Transform", 123},
      {"/xmlschemas/1.0/Document", 125},
  }};
  for (const auto& [path, id] : kSchemas) {
    if (namespaceUri == std::string(kNamespaceHost) + path) return id;
  }
  return std::nullopt;
}

}  // namespace lld

// Preset detection with libxml2: no network, no entity expansion, and a
// document that declares an outside entity is refused outright.
#include "settings_ui/driver_page/presets.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include "settings_ui/module/module_names.h"

namespace settings_ui {

namespace {

// Builds a sorted list of preset names through three steps that feed one another: ListPresets
// filters directory entries by kind and name, HasStreamItems vets the file and reads it, and
// HasStreamItemsInText parses the bytes and runs the XPath query. A failed check just yields
// false, so a broken file drops out of the list without an error. The libxml2 objects sit in
// unique_ptrs with these deleters, which free them on the early returns too.
struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct XPathContextFree {
  void operator()(xmlXPathContext* context) const { xmlXPathFreeContext(context); }
};
struct XPathObjectFree {
  void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};

// Parameter entities count as well, even ones defined inline, because only the internal general
// and predefined kinds pass. A document without a DOCTYPE has no DTD node and gives false.
bool DeclaresOutsideEntity(const xmlDtd* dtd) {
  if (dtd == nullptr) return false;
  for (const xmlNode* node = dtd->children; node != nullptr; node = node->next) {
    if (node->type != XML_ENTITY_DECL) continue;
    const auto* entity = reinterpret_cast<const xmlEntity*>(node);
    if (entity->etype != XML_INTERNAL_GENERAL_ENTITY && entity->etype != XML_INTERNAL_PREDEFINED_ENTITY) return true;
  }
  return false;
}

}  // namespace

bool HasStreamItemsInText(std::string_view xml) {
  // This cap also keeps the cast to int below in range.
  if (xml.size() > kMaxPresetBytes) return false;
  // No XML_PARSE_NOENT and no DTDLOAD: entities stay references and no
  // outside DTD or entity is fetched.
  std::unique_ptr<xmlDoc, DocFree> doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) return false;
  if (doc->extSubset != nullptr || DeclaresOutsideEntity(doc->intSubset)) return false;
  std::unique_ptr<xmlXPathContext, XPathContextFree> context(xmlXPathNewContext(doc.get()));
  if (!context) return false;
  // Declared after doc and context, so it is destroyed before them; its nodes point into the
  // document.
  std::unique_ptr<xmlXPathObject, XPathObjectFree> found(
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(kPresetStreamXPath), context.get()));
  // A path that matches nothing may give a null node set or an empty one, so both are tested.
  return found && found->type == XPATH_NODESET && found->nodesetval != nullptr && found->nodesetval->nodeNr > 0;
}

bool HasStreamItems(const std::filesystem::path& file) {
  struct stat info{};
  // lstat describes a link itself rather than its target, so links fail the S_ISREG test.
  if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxPresetBytes) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  return HasStreamItemsInText(text.str());
}

std::vector<std::string> ListPresets(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // A folder that can't be opened sets ec, which skips the loop and returns an empty list.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    const std::string file = it->path().filename().string();
    if (file.rfind("LastUsed", 0) == 0) continue;
    const std::size_t dot = file.rfind('.');
    // "a.b.xml" becomes "a.b"; ".xml" becomes "" and is dropped by the next test.
    const std::string name = dot == std::string::npos ? file : file.substr(0, dot);
    if (!IsIniSafeText(name) || name.empty()) continue;
    if (HasStreamItems(it->path())) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace settings_ui

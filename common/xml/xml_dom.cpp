// The store's document life, files, navigation and saved positions.
#include "common/xml/xml_dom.h"

#include "common/xml/xml_serialize.h"
#include "common/xml/xml_text.h"
#include "common/xml/xml_xpath.h"

#include <libxml/parser.h>

#include "platform/files/path_mapping.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>

namespace common {
namespace {

// A file made by the store: the owner's and the group's to read.
constexpr mode_t kNewFileMode = 0640;

// Turns an exception from the mapping into a failed MappedPath, so ParseFile and SaveFile have one
// kind of failure to test.
platform::MappedPath MapPath(const std::string& windows_path) {
  try {
    return platform::map_windows_path(windows_path);
  } catch (const std::exception& error) {
    return platform::MappedPath::failure(platform::kErrorPathNotFound, error.what());
  }
}

// The DOM's parent: attributes and the document have none.
xmlNode* DomParent(xmlNode* node) {
  // libxml2 does set an attribute's parent to its element, so it has to be hidden here.
  // MoveToParent and MoveToNextSibling rely on the null result to stay put on an attribute.
  if (node->type == XML_ATTRIBUTE_NODE || node->type == XML_DOCUMENT_NODE) return nullptr;
  return node->parent;
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than asked: if the first call takes 4 of 10, the next starts at
    // offset 4 with 6 left. A call interrupted by a signal is repeated; a result of 0 counts as
    // failure, since repeating it might never end.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

XmlDom::XmlDom() {
  // The parser's tables are set up once per process, before any thread parses.
  static const bool parser_ready = (xmlInitParser(), true);
  (void)parser_ready;
}
XmlDom::~XmlDom() = default;

bool XmlDom::Initialize() {
  // The old document goes first, so the store is left without one when xmlNewDoc fails.
  Uninitialize();
  XmlDocPtr doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
  if (!doc) return false;
  document_ = std::make_shared<XmlDocument>(std::move(doc));
  return true;
}

// context_ is a bare pointer into the document's tree, so it must be cleared whenever the document
// is dropped.
void XmlDom::Uninitialize() {
  context_ = nullptr;
  selection_.reset();
  schemas_.reset();
  document_.reset();
}

xmlNode* XmlDom::Root() const { return doc() != nullptr ? xmlDocGetRootElement(doc()) : nullptr; }

bool XmlDom::Parse(std::string_view bytes, XmlSource source, const std::string& url, XmlError& error) {
  XmlDocPtr parsed = ParseXml(bytes, source, url, error);
  if (!parsed) return false;
  // Reached only once parsing has succeeded, which is what keeps the old document on failure. The
  // new XmlDocument object also makes RestoreContext refuse positions saved before this point.
  context_ = nullptr;
  selection_.reset();
  schemas_.reset();
  document_ = std::make_shared<XmlDocument>(std::move(parsed));
  return true;
}

bool XmlDom::ParseFile(const std::string& windows_path, XmlError& error) {
  error = XmlError{};
  if (windows_path.empty() || windows_path.find('\0') != std::string::npos) {
    error.reason = "no file name";
    return false;
  }
  const platform::MappedPath mapped = MapPath(windows_path);
  if (!mapped) {
    error.reason = mapped.message();
    return false;
  }
  std::ifstream in(mapped.host(), std::ios::binary);
  struct stat info {};
  // Opening a directory for reading can succeed on Linux, so a good stream alone does not prove a
  // regular file.
  if (!in || ::stat(mapped.host().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    error.reason = "the file '" + windows_path + "' cannot be read";
    return false;
  }
  // Tested before the read, so an oversized file is never loaded into memory; a file of exactly
  // the limit passes.
  if (info.st_size > static_cast<off_t>(kMaxXmlBytes)) {
    error.reason = "the file '" + windows_path + "' is too large";
    return false;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error.reason = "the file '" + windows_path + "' cannot be read";
    return false;
  }
  return Parse(bytes, XmlSource::File, mapped.host().string(), error);
}

bool XmlDom::SaveFile(const std::string& windows_path) const {
  if (doc() == nullptr || windows_path.empty() || windows_path.find('\0') != std::string::npos) return false;
  const platform::MappedPath mapped = MapPath(windows_path);
  if (!mapped) return false;
  std::filesystem::path target = mapped.host();
  std::error_code ec;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec))) {
    // The mapping checked that the link stays in the machine root; the file
    // it names is replaced, not the link.
    target = std::filesystem::canonical(target, ec);
    if (ec) return false;
  }
  // An existing file keeps its mode (never world-writable); a new one is the
  // owner's and the group's to read.
  mode_t mode = kNewFileMode;
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0) {
    if (!S_ISREG(existing.st_mode)) return false;
    // Only the write bit for others is dropped: 0666 becomes 0664, while 0640 stays as it is.
    mode = existing.st_mode & 07777 & ~static_cast<mode_t>(S_IWOTH);
  }
  // Serialized before the temporary file exists, so a failure here leaves nothing to clean up.
  std::optional<std::string> text = SerializeXmlDocument(doc());
  if (!text) return false;
  // Written beside the target and renamed over it, so a failed save never
  // leaves a truncated document behind.
  std::string temp = (target.parent_path() / ".xml-save-XXXXXX").string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // mkostemp creates the file with mode 0600, hence the explicit fchmod. The fsync comes before
  // the rename so that the target's name is not given to contents that are still unwritten.
  bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, *text) && ::fsync(fd) == 0;
  // close stands first in the expression so that it runs even after a failed step; its own error
  // also fails the save.
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

// Moves the context to the first match and keeps the whole list for MoveToNextMatch. Except for
// "..", which only steps up and keeps the selection, the old selection is dropped even when the
// query then fails; the context moves only on success.
bool XmlDom::Select(std::string_view xpath) {
  if (xpath == "..") return MoveToParent();
  selection_.reset();
  if (doc() == nullptr || xpath.empty()) return false;
  // A relative path starts at the context, or at the document element when there is none. With no
  // document element an absolute path fails too, as there is no base node.
  xmlNode* base = (context_ != nullptr && xpath.front() != '/') ? context_ : Root();
  if (base == nullptr) return false;
  std::optional<std::vector<xmlNode*>> nodes = xpath_.Select(doc(), base, xpath);
  if (!nodes || nodes->empty()) return false;
  auto selection = std::make_shared<XmlSelection>();
  selection->nodes = std::move(*nodes);
  // The index of the match MoveToNextMatch takes next. With three matches the context starts on
  // nodes[0], two calls reach nodes[1] and nodes[2], and a third returns false and leaves the
  // context there.
  selection->next = 1;
  // The document holds the set only weakly: selection_ keeps it alive, and once it is dropped
  // these nodes no longer hold back the freeing of removed ones.
  document_->Pin(selection);
  context_ = selection->nodes.front();
  selection_ = std::move(selection);
  return true;
}

bool XmlDom::GoToRoot() {
  // Fails when there is no document element, so Root() below is not null. The previous selection
  // is replaced as well.
  if (!Select("/")) return false;
  // Callers read relative to the document element; nodes before it (comments,
  // processing instructions) are not the root.
  context_ = Root();
  return true;
}

bool XmlDom::MoveToParent() {
  if (context_ == nullptr) return false;
  xmlNode* parent = DomParent(context_);
  if (parent == nullptr) return false;
  context_ = parent;
  return true;
}

bool XmlDom::MoveToFirstChild() {
  // Without a context this goes to the document element and then on to its first child. If it has
  // no child the call returns false, but the context now stands on the document element.
  if (context_ == nullptr && !GoToRoot()) return false;
  switch (context_->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_DOCUMENT_NODE:
      break;
    default:
      return false;
  }
  if (context_->children == nullptr) return false;
  context_ = context_->children;
  return true;
}

bool XmlDom::MoveToNextSibling() {
  if (context_ == nullptr && !GoToRoot()) return false;
  // Attributes are chained through next as well; the parent test keeps the cursor from walking
  // from one attribute to another.
  if (DomParent(context_) == nullptr || context_->next == nullptr) return false;
  context_ = context_->next;
  return true;
}

bool XmlDom::MoveToNextMatch() {
  if (context_ == nullptr || !selection_ || selection_->next >= selection_->nodes.size()) return false;
  context_ = selection_->nodes[selection_->next++];
  return true;
}

std::optional<std::string> XmlDom::CurrentName() {
  if (context_ == nullptr && !GoToRoot()) return std::nullopt;
  return DomNodeName(context_);
}

// The returned position owns a set of one node, and pinning that set keeps the node allocated if
// it is removed from the tree later.
std::unique_ptr<XmlStoreContext> XmlDom::SaveContext() const {
  if (context_ == nullptr) return nullptr;
  auto node = std::make_shared<XmlNodeSet>();
  node->nodes.push_back(context_);
  document_->Pin(node);
  return std::make_unique<XmlStoreContext>(document_, std::move(node), selection_);
}

bool XmlDom::RestoreContext(const XmlStoreContext& saved) {
  std::shared_ptr<XmlDocument> owner = saved.document_.lock();
  // Comparing the owners comes before any use of the saved node pointer, which is only valid while
  // its own document lives. The node may have been removed since; it is then still allocated, but
  // outside the tree.
  if (!owner || owner != document_) return false;
  context_ = saved.node_->nodes.front();
  selection_ = saved.selection_;
  return true;
}

std::optional<std::string> XmlDom::DocumentElementXml() const {
  xmlNode* root = Root();
  if (root == nullptr) return std::nullopt;
  return SerializeXmlNode(root);
}

std::optional<std::string> XmlDom::ContextXml() const {
  if (context_ == nullptr) return std::nullopt;
  return SerializeXmlNode(context_);
}

XmlDom::SchemaAdd XmlDom::AddSchema(const std::string& namespace_uri, std::string_view schema_text,
                                     XmlError& error) {
  error = XmlError{};
  if (doc() == nullptr) return SchemaAdd::kNoDocument;
  if (!schemas_) {
    schemas_.reset(new (std::nothrow) XmlSchemaCache());
    if (!schemas_) return SchemaAdd::kNoCache;
  }
  XmlDocPtr schema_doc = ParseXml(schema_text, XmlSource::Text, "", error);
  // Running out of memory is reported apart from a schema text that does not parse.
  if (!schema_doc) return error.out_of_memory ? SchemaAdd::kNoSchemaDocument : SchemaAdd::kRefused;
  return schemas_->Add(namespace_uri, std::move(schema_doc), error) ? SchemaAdd::kAdded : SchemaAdd::kRefused;
}

bool XmlDom::ClearSchemas() {
  if (doc() == nullptr || !schemas_) return false;
  schemas_.reset();
  return true;
}

bool XmlDom::Validate(XmlError& error) const {
  error = XmlError{};
  // A false result with an empty error means there was nothing to validate or nothing to validate
  // against.
  if (doc() == nullptr || !schemas_) return false;
  return schemas_->Validate(doc(), error);
}

}  // namespace common

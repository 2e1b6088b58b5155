// The XML store's navigation, integer and tree operations.
#include "common/xml/msxml6_store_base.h"

#include "common/xml/xml_text.h"

namespace common {
// Carries out the store operations that do not depend on the string type, nearly all by handing
// them to the one XmlDom member. That object holds the document and the cursor, so a move made
// here decides which node the next text, name or delete call works on. What is added here is the
// logging, the check on the other store's type, and default values where the document has no
// answer.
MSXML6StoreBase::~MSXML6StoreBase() { dom_.Uninitialize(); }

bool MSXML6StoreBase::Initialize() {
  if (dom_.Initialize()) return true;
  KES_LOG_ERROR("MSXML6StoreBase::Initialize failed, hr=%x\n", kXmlOutOfMemoryHr);
  // Clears whatever a failed start left behind, so that a later Initialize begins from an empty
  // state.
  dom_.Uninitialize();
  return false;
}

void MSXML6StoreBase::Uninitialize() { dom_.Uninitialize(); }
void MSXML6StoreBase::Destroy() { dom_.Uninitialize(); }
bool MSXML6StoreBase::GoToRoot() { return dom_.GoToRoot(); }
bool MSXML6StoreBase::MoveToParent() { return dom_.MoveToParent(); }
bool MSXML6StoreBase::MoveToFirstChild() { return dom_.MoveToFirstChild(); }
bool MSXML6StoreBase::MoveToNextSibling() { return dom_.MoveToNextSibling(); }
bool MSXML6StoreBase::MoveToNextMatch() { return dom_.MoveToNextMatch(); }

unsigned MSXML6StoreBase::GetNodeNameLength() {
  std::optional<std::string> name = dom_.CurrentName();
  return name ? LengthInChars(*name) : 0;
}

bool MSXML6StoreBase::AppendStore(XmlStoreRoot* other) {
  // The cast gives null for a null argument and for a store of another kind, and both then answer
  // false. It has to be dynamic, as static_cast cannot go down from a virtual base.
  auto* source = dynamic_cast<MSXML6StoreBase*>(other);
  return source != nullptr && dom_.AppendCopyOf(source->dom_);
}

bool MSXML6StoreBase::ReplaceContextWithStore(XmlStoreRoot* other) {
  auto* source = dynamic_cast<MSXML6StoreBase*>(other);
  return source != nullptr && dom_.ReplaceContextWithCopyOf(source->dom_);
}

bool MSXML6StoreBase::DeleteContextNode() { return dom_.DeleteContextNode(); }

std::unique_ptr<XmlStoreContext> MSXML6StoreBase::SaveContext() { return dom_.SaveContext(); }

// Taking the pointer by value ends the caller's ownership; a null one is harmless.
void MSXML6StoreBase::FreeContext(std::unique_ptr<XmlStoreContext> context) { context.reset(); }

void MSXML6StoreBase::RestoreContext(const XmlStoreContext* context) {
  if (context == nullptr) return;
  if (!dom_.RestoreContext(*context)) {
    KES_LOG_WARN("RestoreContext refused: the position belongs to another document\n");
  }
}

bool MSXML6StoreBase::SetContextTextInt(int value) { return dom_.SetContextText(IntToText(value)); }

unsigned MSXML6StoreBase::GetContextTextLength() {
  std::optional<std::string> text = dom_.ContextText();
  return text ? LengthInChars(*text) : 0;
}

int MSXML6StoreBase::GetContextTextInt(int default_value) {
  std::optional<std::string> text = dom_.ContextText();
  // The default stands in only when there is no text at all; text that is present goes through
  // TextToInt, whatever it holds.
  return text ? TextToInt(*text) : default_value;
}

void MSXML6StoreBase::ShowContext() {
  // Tested first so that the context is not serialised when no one would log it.
  if ((_getFeatureFlag() & kLogInfo) == 0 || GetLogObject() == nullptr) return;
  std::optional<std::string> xml = dom_.ContextXml();
  if (xml) {
    _LogFmtInfo("Document from Context: %s\n", xml->c_str());
  } else {
    _LogFmtInfo("Context is Null.\n");
  }
}

}  // namespace common

// The XML store's navigation, integer and tree operations over its document.
#pragma once

#include "common/xml/msxml6_root.h"

namespace common {

// Holds the document and implements the operations that need no string type. The value operations
// sit in a sibling template that reaches the same document through Dom(), declared in the shared
// virtual base MSXML6Root. A concrete store inherits from both, and virtual inheritance makes them
// meet in one base object.
class MSXML6StoreBase : public virtual MSXML6Root {
  DUNE9X_XML_LOG_BLOCK("MSXML6StoreBase")

 public:
  MSXML6StoreBase() = default;
  ~MSXML6StoreBase() override;

  bool Initialize() override;
  void Uninitialize() override;
  void Destroy() override;
  bool GoToRoot() override;
  bool MoveToParent() override;
  bool MoveToFirstChild() override;
  bool MoveToNextSibling() override;
  bool MoveToNextMatch() override;
  unsigned GetNodeNameLength() override;
  bool AppendStore(XmlStoreRoot* other) override;
  bool ReplaceContextWithStore(XmlStoreRoot* other) override;
  bool DeleteContextNode() override;
  std::unique_ptr<XmlStoreContext> SaveContext() override;
  void FreeContext(std::unique_ptr<XmlStoreContext> context) override;
  void RestoreContext(const XmlStoreContext* context) override;
  bool SetContextTextInt(int value) override;
  unsigned GetContextTextLength() override;
  int GetContextTextInt(int default_value) override;
  void ShowContext() override;

  XmlDom& Dom() override { return dom_; }
  const XmlDom& Dom() const override { return dom_; }

 private:
  // Held by value, so the document lives no longer than the store.
  XmlDom dom_;
};

}  // namespace common

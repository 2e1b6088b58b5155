// The string-free half of the XML store's interface: navigation, integers,
// lengths, tree changes between stores and the store's life.
#pragma once

#include <memory>

namespace common {

class XmlStoreContext;

class XmlStoreRoot {
 public:
  virtual ~XmlStoreRoot() = default;

  // A new empty document; any previous one is dropped first.
  virtual bool Initialize() = 0;
  // Drops context, selection, document and schema cache.
  virtual void Uninitialize() = 0;
  // Ends the store's use: everything it holds is released. The object itself
  // belongs to whoever owns it (a unique_ptr), never to the store.
  virtual void Destroy() = 0;

  // Context := the document element.
  virtual bool GoToRoot() = 0;
  virtual bool MoveToParent() = 0;
  virtual bool MoveToFirstChild() = 0;
  virtual bool MoveToNextSibling() = 0;
  // Context := the next node of the last selection.
  virtual bool MoveToNextMatch() = 0;
  // In the store's own characters (bytes of UTF-8 for a std::string store).
  virtual unsigned GetNodeNameLength() = 0;

  // Deep copy of the other store's document element, below the context.
  virtual bool AppendStore(XmlStoreRoot* other) = 0;
  // The context is replaced by a deep copy of the other store's document element.
  virtual bool ReplaceContextWithStore(XmlStoreRoot* other) = 0;
  // Removes the context; context := its parent.
  virtual bool DeleteContextNode() = 0;

  // Null when there is no context. The saved position refers to its nodes even
  // after they are removed from the tree, for as long as this document lives.
  virtual std::unique_ptr<XmlStoreContext> SaveContext() = 0;
  virtual void FreeContext(std::unique_ptr<XmlStoreContext> context) = 0;
  // Returns to a saved position (it stays valid for later restores). A position
  // saved from another document, or before the document was reloaded, is refused.
  virtual void RestoreContext(const XmlStoreContext* context) = 0;

  virtual bool SetContextTextInt(int value) = 0;
  virtual unsigned GetContextTextLength() = 0;
  virtual int GetContextTextInt(int default_value) = 0;
  // Writes the context's XML to the log as an information line.
  virtual void ShowContext() = 0;
};

}  // namespace common

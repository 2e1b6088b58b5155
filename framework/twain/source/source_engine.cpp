// The shared data source engine: identity, entry points, open and close,
// status, capabilities, custom data and the image layout.
#include "framework/twain/source/source_engine.h"

#include <cstring>

namespace twain::source {

// Answers the TWAIN triplets that need no page data and keeps the state behind them. An owner
// calls Begin first, so that conditions_ is read and written under the calling application's Id,
// then Status or Control, which hands the triplet to one handler. Each refusal goes through Fail,
// which files the condition that a later Status reads and erases. The manager's entry points have
// to be set before an open or a capability exchange succeeds, because containers live in memory
// that only the manager's functions allocate, lock and free.
void SourceEngine::Reset(const TW_IDENTITY& self, std::map<TW_UINT16, source::Capability> capabilities) {
  self_ = self;
  app_ = TW_IDENTITY{};
  entry_ = TW_ENTRYPOINT{};
  has_entry_ = false;
  open_ = false;
  store_ = std::move(capabilities);
  custom_data_.clear();
  layout_.reset();
  conditions_.clear();
}

// Files the condition under the application named by the last Begin and returns TWRC_FAILURE, so a
// handler can end with it. A second failure before the status is read replaces the first.
TW_UINT16 SourceEngine::Fail(TW_UINT16 condition) {
  conditions_[caller_] = condition;
  return TWRC_FAILURE;
}

TW_UINT16 SourceEngine::Status(TW_MEMREF data) {
  if (data == nullptr) return Fail(TWCC_BADVALUE);
  auto kept = conditions_.find(caller_);
  *static_cast<TW_STATUS*>(data) = {kept != conditions_.end() ? kept->second : TWCC_SUCCESS, 0};
  // Erased only after the copy above, as erasing ends the entry `kept` points to. The next read
  // finds no entry and gives TWCC_SUCCESS.
  conditions_.erase(caller_);
  return TWRC_SUCCESS;
}

// The group is compared for DAT_CAPABILITY alone; under another group that triplet ends in
// nullopt. The rest are chosen by `dat` whatever the group says.
std::optional<TW_UINT16> SourceEngine::Control(TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  if (group == DG_CONTROL && dat == DAT_CAPABILITY) {
    return data == nullptr ? Fail(TWCC_BADVALUE) : Capability(msg, *static_cast<TW_CAPABILITY*>(data));
  }
  switch (dat) {
    case DAT_IDENTITY: return Identity(msg, data);
    case DAT_ENTRYPOINT: return EntryPoints(msg, data);
    case DAT_USERINTERFACE:
      // Enable and disable are taken as they come; the source acts on them.
      return open_ ? TWRC_SUCCESS : Fail(TWCC_SEQERROR);
    case DAT_CUSTOMDSDATA: return CustomData(msg, data);
    case DAT_EVENT: return TWRC_NOTDSEVENT;  // no window of its own
    case DAT_IMAGELAYOUT: return data == nullptr ? Fail(TWCC_BADVALUE) : Layout(msg, data);
    case DAT_GRAYRESPONSE:
    // A tone curve is accepted but not kept; an owner that needs its contents must read them
    // itself.
    case DAT_RGBRESPONSE: return data == nullptr ? Fail(TWCC_BADVALUE) : TWRC_SUCCESS;
    default: return std::nullopt;
  }
}

TW_UINT16 SourceEngine::Identity(TW_UINT16 msg, TW_MEMREF data) {
  if (data == nullptr) return Fail(TWCC_BADVALUE);
  if (msg == MSG_DS_IDENTITY) {
    *static_cast<TW_IDENTITY*>(data) = self_;
    return TWRC_SUCCESS;
  }
  if (msg == MSG_OPENDS) {
    if (!has_entry_) return Fail(TWCC_SEQERROR);
    // The entry points are checked first, so a source without them reports TWCC_SEQERROR and
    // TWCC_MAXCONNECTIONS is left for a second open. Closing resets only the flag: app_ still
    // names the last opener.
    if (open_) return Fail(TWCC_MAXCONNECTIONS);
    open_ = true;
    std::memcpy(&app_, data, sizeof app_);
    return TWRC_SUCCESS;
  }
  if (msg == MSG_CLOSEDS) {
    open_ = false;
    return TWRC_SUCCESS;
  }
  return Fail(TWCC_BADPROTOCOL);
}

TW_UINT16 SourceEngine::EntryPoints(TW_UINT16 msg, TW_MEMREF data) {
  if (msg != MSG_SET || data == nullptr) return Fail(TWCC_BADPROTOCOL);
  TW_ENTRYPOINT entry;
  std::memcpy(&entry, data, sizeof entry);
  // Checked on the local copy, so a refused record leaves the earlier entry points in use.
  if (entry.Size != sizeof(TW_ENTRYPOINT) || entry.DSM_Entry == nullptr || entry.DSM_MemAllocate == nullptr ||
      entry.DSM_MemFree == nullptr || entry.DSM_MemLock == nullptr || entry.DSM_MemUnlock == nullptr) {
    return Fail(TWCC_BADVALUE);
  }
  entry_ = entry;
  has_entry_ = true;
  return TWRC_SUCCESS;
}

TW_UINT16 SourceEngine::CustomData(TW_UINT16 msg, TW_MEMREF data) {
  if (msg != MSG_SET || data == nullptr) return Fail(TWCC_BADPROTOCOL);
  TW_CUSTOMDSDATA custom;
  std::memcpy(&custom, data, sizeof custom);
  auto* bytes = static_cast<unsigned char*>(entry_.DSM_MemLock(custom.hData));
  if (bytes == nullptr) return Fail(TWCC_BADVALUE);
  custom_data_.assign(bytes, bytes + custom.InfoLength);
  entry_.DSM_MemUnlock(custom.hData);
  return TWRC_SUCCESS;
}

// Until a frame is set, MSG_GET answers 8.5 by 11: Frac counts 65536ths, so {8, 0x8000} is 8 +
// 32768 / 65536 = 8.5. Control has already refused a null `data`.
TW_UINT16 SourceEngine::Layout(TW_UINT16 msg, TW_MEMREF data) {
  if (msg == MSG_SET) {
    TW_IMAGELAYOUT layout;
    std::memcpy(&layout, data, sizeof layout);
    layout_ = layout;
  } else if (msg == MSG_GET) {
    // The last frame set, or a letter page in inches.
    TW_IMAGELAYOUT layout = layout_.value_or(TW_IMAGELAYOUT{{{0, 0}, {0, 0}, {8, 0x8000}, {11, 0}}, 1, 1, 1});
    std::memcpy(data, &layout, sizeof layout);
  }
  return TWRC_SUCCESS;
}

TW_UINT16 SourceEngine::AnswerContainer(TW_CAPABILITY& request, TW_UINT16 con_type,
                                        const std::vector<unsigned char>& bytes) {
  TW_HANDLE handle = entry_.DSM_MemAllocate(static_cast<TW_UINT32>(bytes.size()));
  void* memory = entry_.DSM_MemLock(handle);
  if (memory == nullptr) {
    entry_.DSM_MemFree(handle);
    return Fail(TWCC_LOWMEMORY);
  }
  std::memcpy(memory, bytes.data(), bytes.size());
  entry_.DSM_MemUnlock(handle);
  // Written last, so a failed lock leaves the request as it came. The handle is not freed here: it
  // passes to the application, which must free it.
  request.ConType = con_type;
  request.hContainer = handle;
  return TWRC_SUCCESS;
}

TW_UINT16 SourceEngine::Capability(TW_UINT16 msg, TW_CAPABILITY& request,
                                   const std::function<void(const SetRecord&)>& read) {
  if (!has_entry_) return Fail(TWCC_SEQERROR);
  if (msg == MSG_SET) {
    auto* block = static_cast<const unsigned char*>(entry_.DSM_MemLock(request.hContainer));
    if (block == nullptr) return Fail(TWCC_BADVALUE);
    SetRecord record = DecodeSet(request.Cap, request.ConType, block);
    // Only `record` is used from here on, not `block`. The order matters because `read` may free
    // the container, as the test source can be scripted to do.
    entry_.DSM_MemUnlock(request.hContainer);
    if (read) read(record);
    // Looked up after `read` has run, so a set of an unsupported capability is still seen by the
    // callback.
    auto found = store_.find(request.Cap);
    if (found == store_.end()) return Fail(TWCC_CAPUNSUPPORTED);
    const TW_UINT16 condition = ApplySet(found->second, record);
    return condition == TWCC_SUCCESS ? TWRC_SUCCESS : Fail(condition);
  }
  if (msg != MSG_GET && msg != MSG_GETCURRENT) return Fail(TWCC_CAPBADOPERATION);
  auto found = store_.find(request.Cap);
  if (found == store_.end()) return Fail(TWCC_CAPUNSUPPORTED);
  // A copy, so narrowing it to the current value leaves the stored list whole. Without
  // current_as_one_value, MSG_GETCURRENT gets the same full container as MSG_GET.
  source::Capability answer = found->second;
  if (msg == MSG_GETCURRENT && answer.current_as_one_value) answer = CurrentOf(answer);
  return AnswerContainer(request, answer.con_type, EncodeFull(answer));
}

// Gives nullopt both for a capability the store lacks and for one whose current value has no
// numeric item, so front() is not called on an empty list.
std::optional<TW_UINT32> SourceEngine::Current(TW_UINT16 cap) const {
  auto found = store_.find(cap);
  if (found == store_.end()) return std::nullopt;
  const source::Capability current = CurrentOf(found->second);
  if (current.items.empty()) return std::nullopt;
  return current.items.front();
}

}  // namespace twain::source

// The test data source: the shared engine, with scripted faults, raw
// containers, announcements, a patterned page and logs around it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "framework/twain/source/source_engine.h"
#include "framework/twain/testing/test_ds_control.h"

namespace twain::testds {

class TestSource final : public Control {
 public:
  TestSource();
  ~TestSource();

  // The source's entry: one triplet from the application.
  TW_UINT16 Entry(TW_IDENTITY* origin, TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);

  void Reset(const Script& script) override;
  std::vector<SetRecord> Sets() const override;
  std::vector<CallRecord> Calls() const override;
  bool IsOpen() const override;
  TW_UINT32 AppId() const override;
  TW_UINT16 Announce(TW_UINT16 message, TW_UINT32 app_id) override;
  std::string OpenedAs() const override;
  void JoinAnnouncer() override;
  std::vector<unsigned char> CustomData() const override;
  std::vector<std::pair<TW_UINT16, TW_UINT32>> PrivateMessages() const override;
  std::vector<std::pair<TW_UINT16, std::vector<TW_ELEMENT8>>> ToneResponses() const override;
  std::vector<TW_IMAGELAYOUT> Layouts() const override;
  void ReleaseHung() override;

 private:
  // Capability exchanges (test_ds_capabilities.cpp); under the lock.
  TW_UINT16 HandleCapability(TW_UINT16 msg, TW_CAPABILITY& request);
  TW_UINT16 Fail(TW_UINT16 condition);
  std::optional<Fault> TakeFault(TW_UINT16 dat, TW_UINT16 msg, TW_UINT16 cap);
  static std::map<TW_UINT16, Capability> Capabilities(const Script& script);
  TW_UINT16 HandleControl(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data, bool& announce_after);
  // The transfer half (test_ds_transfer.cpp); under the lock.
  TW_UINT16 HandleImage(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
  TW_UINT16 Transfer(TW_IMAGEMEMXFER& block);
  TW_UINT16 ExtendedInfo(TW_MEMREF data);
  TW_UINT16 EndTransfer(TW_UINT16 msg, TW_PENDINGXFERS& pending);
  TW_UINT32 RowBytes() const;

  mutable std::mutex mutex_;
  std::condition_variable hang_released_changed_;
  bool hang_released_ = false;
  Script script_;
  source::SourceEngine engine_;
  std::vector<SetRecord> sets_;
  std::vector<CallRecord> calls_;
  std::thread announcer_;
  std::vector<std::pair<TW_UINT16, TW_UINT32>> private_messages_;
  std::vector<std::pair<TW_UINT16, std::vector<TW_ELEMENT8>>> tone_responses_;
  std::vector<TW_IMAGELAYOUT> layouts_;
  TW_UINT32 page_index_ = 0;   // pages ended so far in this source's life
  TW_UINT32 delivered_ = 0;    // rows (or stream bytes) of the current page
  TW_UINT16 pages_left_ = 0;
};

}  // namespace twain::testds

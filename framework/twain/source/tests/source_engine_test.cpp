// The shared data source engine: open only with the manager's entry points,
// one status per application, and sets judged against what a capability
// accepts.
#include "framework/twain/source/source_engine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace twain::source {
namespace {

// The manager's memory: plain blocks, the handle is the address.
TW_HANDLE Allocate(TW_UINT32 size) { return std::calloc(size, 1); }
void Free(TW_HANDLE handle) { std::free(handle); }
// A null handle locks to null, which the engine takes as a failed lock.
TW_MEMREF Lock(TW_HANDLE handle) { return handle; }
void Unlock(TW_HANDLE) {}
// Present because the engine refuses entry points with a null DSM_Entry; the engine does not call
// it itself.
TW_UINT16 ManagerEntry(TW_IDENTITY*, TW_IDENTITY*, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF) { return TWRC_SUCCESS; }

// Plays the owner of an engine whose store holds two capabilities: a pixel type that is RGB and
// accepts gray or RGB, and a list of units with inches current. Application 7 is the default
// caller.
class SourceEngineTest : public ::testing::Test {
 protected:
  SourceEngineTest() {
    engine_.Reset(TW_IDENTITY{}, {{ICAP_PIXELTYPE, OneValue(TWTY_UINT16, TWPT_RGB, {TWPT_GRAY, TWPT_RGB})},
                                  {ICAP_UNITS, Enumeration(TWTY_UINT16, {TWUN_INCHES, TWUN_PIXELS}, 0)}});
    app_.Id = 7;
  }

  // Keeps the order an owner must follow: Begin names the caller, then the old condition is
  // cleared, then the triplet runs. A triplet the engine leaves to its owner (nullopt) counts as
  // TWRC_FAILURE.
  TW_UINT16 Call(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data, TW_UINT32 app_id = 7) {
    TW_IDENTITY origin{};
    origin.Id = app_id;
    engine_.Begin(&origin);
    // Status skips ClearCondition, which would wipe the very condition it is asked for.
    if (dat == DAT_STATUS) return engine_.Status(data);
    engine_.ClearCondition();
    return engine_.Control(DG_CONTROL, dat, msg, data).value_or(TWRC_FAILURE);
  }

  // Reading uses the condition up, so a second call for the same application gives TWCC_SUCCESS.
  TW_UINT16 Condition(TW_UINT32 app_id = 7) {
    TW_STATUS status{};
    EXPECT_EQ(Call(DAT_STATUS, MSG_GET, &status, app_id), TWRC_SUCCESS);
    return status.ConditionCode;
  }

  // Entry points go first, as an open without them is refused. The fixture's engine must be
  // closed, or the open fails with TWCC_MAXCONNECTIONS.
  void Connect() {
    TW_ENTRYPOINT entry{sizeof(TW_ENTRYPOINT), ManagerEntry, Allocate, Free, Lock, Unlock};
    ASSERT_EQ(Call(DAT_ENTRYPOINT, MSG_SET, &entry), TWRC_SUCCESS);
    ASSERT_EQ(Call(DAT_IDENTITY, MSG_OPENDS, &app_), TWRC_SUCCESS);
  }

  TW_UINT16 SetOne(TW_UINT16 cap, TW_UINT16 type, TW_UINT32 value) {
    // Builds the container by hand: the item type in the first two bytes, the value in four bytes
    // at kOneValueItem. The vector owns the memory and outlives the call, and the engine only
    // locks and unlocks it.
    std::vector<unsigned char> block(kOneValueItem + 4);
    std::memcpy(block.data(), &type, 2);
    std::memcpy(block.data() + kOneValueItem, &value, 4);
    TW_CAPABILITY request{cap, TWON_ONEVALUE, block.data()};
    return Call(DAT_CAPABILITY, MSG_SET, &request);
  }

  SourceEngine engine_;
  TW_IDENTITY app_{};
};

TEST_F(SourceEngineTest, OpensOnlyOnceAndOnlyWithEntryPoints) {
  EXPECT_EQ(Call(DAT_IDENTITY, MSG_OPENDS, &app_), TWRC_FAILURE);
  EXPECT_EQ(Condition(), TWCC_SEQERROR);
  Connect();
  EXPECT_TRUE(engine_.open());
  EXPECT_EQ(Call(DAT_IDENTITY, MSG_OPENDS, &app_), TWRC_FAILURE);
  EXPECT_EQ(Condition(), TWCC_MAXCONNECTIONS);
  EXPECT_EQ(Call(DAT_IDENTITY, MSG_CLOSEDS, &app_), TWRC_SUCCESS);
  EXPECT_FALSE(engine_.open());
}

TEST_F(SourceEngineTest, EachApplicationReadsItsOwnStatusOnce) {
  EXPECT_EQ(Call(DAT_USERINTERFACE, MSG_ENABLEDS, nullptr, 7), TWRC_FAILURE);  // not open
  // Application 8 reads first, to show that its read neither sees nor clears the condition kept
  // for 7.
  EXPECT_EQ(Condition(8), TWCC_SUCCESS);
  EXPECT_EQ(Condition(7), TWCC_SEQERROR);
  EXPECT_EQ(Condition(7), TWCC_SUCCESS);
}

TEST_F(SourceEngineTest, SetsAreJudgedAgainstWhatTheCapabilityAccepts) {
  struct Case {
    TW_UINT16 cap;
    TW_UINT32 value;
    TW_UINT16 answer;
    TW_UINT16 condition;
    TW_UINT32 current;
  };
  // Two sets name a listed value and become current. The other two name one outside the list:
  // black and white is not in {gray, RGB}, so RGB stays, and centimetres are not in {inches,
  // pixels}, so inches stay.
  const Case cases[] = {
      {ICAP_PIXELTYPE, TWPT_GRAY, TWRC_SUCCESS, TWCC_SUCCESS, TWPT_GRAY},
      {ICAP_PIXELTYPE, TWPT_BW, TWRC_FAILURE, TWCC_BADVALUE, TWPT_RGB},  // refused: the current value stays
      {ICAP_UNITS, TWUN_PIXELS, TWRC_SUCCESS, TWCC_SUCCESS, TWUN_PIXELS},
      {ICAP_UNITS, TWUN_CENTIMETERS, TWRC_FAILURE, TWCC_BADVALUE, TWUN_INCHES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cap " << c.cap << " value " << c.value);
    // Restores the starting values, so one case's set does not reach the next. Load leaves the
    // open state alone, which is why each round also connects and closes.
    engine_.Load({{ICAP_PIXELTYPE, OneValue(TWTY_UINT16, TWPT_RGB, {TWPT_GRAY, TWPT_RGB})},
                  {ICAP_UNITS, Enumeration(TWTY_UINT16, {TWUN_INCHES, TWUN_PIXELS}, 0)}});
    Connect();
    EXPECT_EQ(SetOne(c.cap, TWTY_UINT16, c.value), c.answer);
    // Read directly after the set, because the next call through Call would clear the condition.
    EXPECT_EQ(Condition(), c.condition);
    EXPECT_EQ(engine_.Current(c.cap), c.current);
    Call(DAT_IDENTITY, MSG_CLOSEDS, &app_);
  }
}

TEST_F(SourceEngineTest, AnswersTheCurrentValueOfAListAsOneValue) {
  Connect();
  ASSERT_EQ(SetOne(ICAP_UNITS, TWTY_UINT16, TWUN_PIXELS), TWRC_SUCCESS);
  TW_CAPABILITY request{ICAP_UNITS, 0, nullptr};
  ASSERT_EQ(Call(DAT_CAPABILITY, MSG_GETCURRENT, &request), TWRC_SUCCESS);
  // The record is packed: its handle is read by value, never bound.
  void* const container = request.hContainer;
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(request.ConType, TWON_ONEVALUE);
  TW_UINT32 value = 0;
  std::memcpy(&value, static_cast<unsigned char*>(container) + kOneValueItem, 4);
  EXPECT_EQ(value, TWUN_PIXELS);
  // The answered container belongs to the application, whose part the test plays.
  Free(request.hContainer);
  // CAP_XFERCOUNT is not in the fixture's store, so the set fails on the lookup before its value
  // is judged.
  EXPECT_EQ(SetOne(CAP_XFERCOUNT, TWTY_INT16, 1), TWRC_FAILURE);
  EXPECT_EQ(Condition(), TWCC_CAPUNSUPPORTED);
}

}  // namespace
}  // namespace twain::source

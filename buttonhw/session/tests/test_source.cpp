// The test data source installed into a test's machine root.
#include "buttonhw/session/tests/test_source.h"

#include <dlfcn.h>

#include "buttonhw/session/session_table.h"
#include "platform/testing/install_file.h"

using namespace twain;

namespace buttonhw_testing {

// Sets up what the session tests share: SetUp installs the test source under the machine root,
// loads it and fetches its control object, through which tests script the source and read its log.
// NewSession reserves a key, gives the session its identity and publishes it; OpenSession resets
// the source to a script first, because the open itself already meets that script. Reserved keys
// are collected so TearDown can take them out of the shared table.
TW_IDENTITY AppIdentity() {
  TW_IDENTITY identity{};
  identity.Version = {5, 1, TWLG_ENGLISH_USA, TWCY_USA, "5.1 JL4onTWAIN"};
  identity.ProtocolMajor = 2;
  identity.ProtocolMinor = 2;
  identity.SupportedGroups = DF_APP2 | DG_IMAGE | DG_CONTROL;
  std::snprintf(identity.Manufacturer, sizeof identity.Manufacturer, "Kestrelon");
  std::snprintf(identity.ProductFamily, sizeof identity.ProductFamily, "JL4onTWAIN");
  std::snprintf(identity.ProductName, sizeof identity.ProductName, "JL4onTWAIN1");
  return identity;
}

// RTLD_NOLOAD yields a handle only for a library already mapped, so asking never loads it. That
// handle counts as a reference, so it is closed again.
bool IsLoaded(const std::filesystem::path& host_file) {
  void* handle = dlopen(host_file.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

void SourceTest::SetUp() {
  host_source_ = platform::testing::install_file(root(), DUNE9X_TEST_TWAIN_DS, kSourcePath);
  platform::ModuleError error;
  library_ = platform::Library::load(kSourcePath, &error);
  ASSERT_TRUE(library_) << error.detail;
  auto* control = library_->function<testds::Control*()>("TestDS_Control");
  ASSERT_NE(control, nullptr);
  control_ = control();
  control_->Reset({});
}

void SourceTest::TearDown() {
  // TearDown also runs after a failed assertion in SetUp, when the control was never fetched.
  if (control_ != nullptr) {
    // No call of a test stays blocked in the source after it.
    control_->ReleaseHung();
    control_->JoinAnnouncer();
  }
  for (int key : keys_) SessionTable::Instance().Remove(key);
}

std::shared_ptr<CTWAINSession> SourceTest::NewSession() {
  int key = SessionTable::Instance().ReserveKey();
  keys_.push_back(key);
  auto session = std::make_shared<CTWAINSession>();
  EXPECT_EQ(session->SetAppIdentity(key, AppIdentity()), kTwOk);
  SessionTable::Instance().Publish(key, session);
  return session;
}

std::shared_ptr<CTWAINSession> SourceTest::OpenSession(const testds::Script& script) {
  control_->Reset(script);
  auto session = NewSession();
  EXPECT_EQ(session->Open(std::string(kSourcePath)), kTwOk);
  EXPECT_EQ(session->state(), 4);
  return session;
}

std::vector<testds::SetRecord> SourceTest::SetsAfterOpen() const {
  std::vector<testds::SetRecord> sets = control_->Sets();
  // The min keeps a log shorter than three records from erasing past its end; it then comes back
  // empty.
  sets.erase(sets.begin(), sets.begin() + std::min<std::size_t>(3, sets.size()));
  return sets;
}

}  // namespace buttonhw_testing

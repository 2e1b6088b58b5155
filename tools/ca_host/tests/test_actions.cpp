// A small custom-action library for the custom-action host's and the
// sequence runner's tests.
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "platform/files/path_mapping.h"
#include "platform/installer/msi_api.h"
#include "platform/sync/kernel_objects.h"

extern "C" __attribute__((visibility("default"))) std::uint32_t Initialize(platform::MsiHandle session) {
  platform::MsiSetProperty(session, "SEL_INSTALL2", "1");
  return platform::MsiSetProperty(session, "SEL_INSTALL1", "0");
}

extern "C" __attribute__((visibility("default"))) std::uint32_t EchoData(platform::MsiHandle session) {
  char data[64];
  std::uint32_t size = sizeof data;
  std::uint32_t rc = platform::MsiGetProperty(session, "CustomActionData", data, &size);
  if (rc != 0) return rc;
  platform::ScopedMsiHandle record(platform::MsiCreateRecord(2));
  platform::MsiRecordSetInteger(record.get(), 1, 2);
  platform::MsiRecordSetString(record.get(), 2, data);
  platform::MsiProcessMessage(session, platform::kInstallMessageCommonData, record.get());
  platform::MsiSetMode(session, platform::MsiRunMode::RebootAtEnd, true);
  return platform::MsiGetActiveDatabase(session) == platform::kMsiNullHandle ? 0 : 1;
}

// A hung action as its host sees it: says it runs through the named event
// "Global\TestActionRunning", then never returns.
extern "C" __attribute__((visibility("default"))) std::uint32_t Hang(platform::MsiHandle) {
  platform::Created<platform::Event> running =
      platform::Event::create(platform::EventReset::kManual, false, "Global\\TestActionRunning");
  running.object.set();
  for (;;) ::pause();
}

// A step that fails, as a rollback step that can't put back what it took.
extern "C" __attribute__((visibility("default"))) std::uint32_t Fail(platform::MsiHandle) { return 1603; }

// A step that leaves a file: CustomActionData names it (a Windows path).
extern "C" __attribute__((visibility("default"))) std::uint32_t Touch(platform::MsiHandle session) {
  char data[260];
  std::uint32_t size = sizeof data;
  if (platform::MsiGetProperty(session, "CustomActionData", data, &size) != 0) return 1603;
  const platform::MappedPath path = platform::map_windows_path(data);
  return path && std::ofstream(path.host()) << "left by a step" ? 0 : 1603;
}

// A step that takes its time: says it runs through "Global\TestActionRunning",
// then waits (a minute at most) for "Global\TestActionGoOn" and succeeds.
extern "C" __attribute__((visibility("default"))) std::uint32_t Hold(platform::MsiHandle) {
  platform::Created<platform::Event> go_on =
      platform::Event::create(platform::EventReset::kManual, false, "Global\\TestActionGoOn");
  platform::Created<platform::Event> running =
      platform::Event::create(platform::EventReset::kManual, false, "Global\\TestActionRunning");
  running.object.set();
  return go_on.object.wait(60000) == platform::kWaitObject0 ? 0 : 1603;
}

// Takes back what Touch left: CustomActionData names it.
extern "C" __attribute__((visibility("default"))) std::uint32_t Untouch(platform::MsiHandle session) {
  char data[260];
  std::uint32_t size = sizeof data;
  if (platform::MsiGetProperty(session, "CustomActionData", data, &size) != 0) return 1603;
  const platform::MappedPath path = platform::map_windows_path(data);
  return path && ::unlink(path.host().c_str()) == 0 ? 0 : 1603;
}

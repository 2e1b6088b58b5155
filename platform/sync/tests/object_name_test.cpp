// Parsing object names into namespaces and shared-memory names.
#include "platform/sync/object_name.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/process/session.h"

namespace platform::sync_detail {
namespace {

// Checks that a name's prefix picks its scope, and that scope and name together decide the
// object's file name while the machine root decides the folder prefix. A name the parser refuses
// makes std::get throw, which fails the test.
ObjectName parse(const char* name) { return std::get<ObjectName>(parse_object_name(name)); }

TEST(ObjectNameTest, PrefixesChooseTheNamespace) {
  ::setenv(kSessionEnvironmentVariable, "3", 1);
  struct Case {
    const char* name;
    const char* scope;
    const char* rest;
  };
  // With the session set to 3, "A" and "Local\A" both land in session.3, while session 0 is the
  // global scope. Only the prefix is cut off: the slash in "A b/c#d" stays.
  for (Case c : {Case{"Global\\A b/c#d", "global", "A b/c#d"}, Case{"global\\A", "global", "A"},
                 Case{"Local\\A", "session.3", "A"}, Case{"A", "session.3", "A"},
                 Case{"Session\\7\\A", "session.7", "A"}, Case{"Session\\0\\A", "global", "A"}}) {
    SCOPED_TRACE(c.name);
    ObjectName parsed = parse(c.name);
    EXPECT_EQ(parsed.scope, c.scope);
    EXPECT_EQ(parsed.name, c.rest);
  }
  ::unsetenv(kSessionEnvironmentVariable);
}

TEST(ObjectNameTest, FileNamesDependOnNamespaceAndCaseAndFoldersOnTheRoot) {
  std::string base = object_file_for(parse("Global\\Lock"));
  // Case is ignored in the prefix but counts in the name.
  EXPECT_EQ(base, object_file_for(parse("GLOBAL\\Lock")));
  EXPECT_NE(base, object_file_for(parse("Global\\lock")));
  EXPECT_NE(base, object_file_for(parse("Session\\1\\Lock")));
  EXPECT_EQ(base.find('/'), std::string::npos);
  EXPECT_EQ(base.size(), 32u);
  EXPECT_NE(object_folder_prefix(MachineRoot("/tmp/root-a")), object_folder_prefix(MachineRoot("/tmp/root-b")));
}

}  // namespace
}  // namespace platform::sync_detail

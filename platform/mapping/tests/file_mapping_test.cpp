// File mappings: sizes, views at offsets, lifetimes, access and sharing
// between processes.
#include "platform/mapping/file_mapping.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/sync/kernel_objects.h"
#include "platform/sync/named_store.h"
#include "platform/sync/object_folder.h"
#include "platform/sync/object_name.h"
#include "platform/sync/tests/child_process.h"
#include "platform/testing/shrink_mapping.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

using testing::ChildProcess;
using testing::NotePipe;

class FileMappingTest : public testing::MachineRootTest {
 protected:
  // Runs after each test of the fixture, also the one that kills a child before it can release its
  // mapping.
  void TearDown() override { sync_detail::sweep_orphaned_objects(root()); }
};

// Copies without a terminator and without a bounds check, so the view must be valid and at least
// as long as the text.
void write_text(const MappedView& view, const std::string& text) { std::memcpy(view.data(), text.data(), text.size()); }
// Returns a copy, which lets callers pass a temporary view that is unmapped at the end of the
// statement.
std::string read_text(const MappedView& view, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(view.data()), n);
}

TEST_F(FileMappingTest, WrittenByOneProcessReadByAnotherAtAnOffset) {
  constexpr std::uint64_t kOffset = 70001;  // not page aligned
  NotePipe to_parent;
  NotePipe to_child;
  // The child's exit code names the step that failed, 1 to 4, and the parent expects 0. Notes fix
  // the order: the child writes before 'w', the parent answers at offset 0 before 'd', and only
  // then does the child map the whole and look.
  ChildProcess client([&] {
    auto mapping = FileMapping::create("Meta", 0x100000);
    if (!mapping.ok()) return 1;
    MappedView view = mapping.object.map_view(MappingAccess::kReadWrite, kOffset, 5);
    if (!view.valid()) return 2;
    write_text(view, "hello");
    to_parent.send('w');
    if (to_child.receive() != 'd') return 3;
    MappedView whole = mapping.object.map_view(MappingAccess::kRead, 0, 0);
    return read_text(whole, 3) == "HAL" ? 0 : 4;
  });
  // Opening before this note could come ahead of the child's create and find no mapping.
  ASSERT_EQ(to_parent.receive(), 'w');
  auto opened = FileMapping::open("Meta");
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened.object.size(), 0x100000u);
  MappedView view = opened.object.map_view(MappingAccess::kReadWrite, kOffset, 5);
  ASSERT_TRUE(view.valid());
  EXPECT_EQ(read_text(view, 5), "hello");
  MappedView head = opened.object.map_view(MappingAccess::kReadWrite, 0, 3);
  write_text(head, "HAL");
  to_child.send('d');
  EXPECT_EQ(client.wait(), 0);
}

TEST_F(FileMappingTest, CreateOfAnExistingMappingOpensIt) {
  auto first = FileMapping::create("Local\\Buf", 8192);
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(first.already_existed);
  // A smaller size than the existing one: the request succeeds, and the size reported stays that
  // of the first create.
  auto second = FileMapping::create("Local\\Buf", 100);
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second.already_existed);
  EXPECT_EQ(second.object.size(), 8192u);
}

TEST_F(FileMappingTest, ViewsAndHandlesKeepTheMappingAlive) {
  auto mapping = FileMapping::create("Local\\Kept", 4096);
  ASSERT_TRUE(mapping.ok());
  MappedView view = mapping.object.map_view(MappingAccess::kReadWrite, 100, 10);
  write_text(view, "kept");
  // From here the view alone holds the mapping, through its shared core, and opening by name must
  // still find it.
  mapping.object.close();
  auto opened = FileMapping::open("Local\\Kept");
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(read_text(opened.object.map_view(MappingAccess::kRead, 100, 4), 4), "kept");
  opened.object.close();
  // Both handles are closed by now, so this drops the last holder and the name goes with it.
  view.unmap();
  EXPECT_EQ(FileMapping::open("Local\\Kept").error, kErrorFileNotFound);
}

TEST_F(FileMappingTest, MappingOutlivesItsCreatorWhileAnotherProcessHoldsIt) {
  NotePipe notes;
  NotePipe never;
  ChildProcess creator([&] {
    auto mapping = FileMapping::create("Local\\Raster", 65536);
    if (!mapping.ok()) return 1;
    // 65530 + 6 = 65536, so the text ends on the mapping's last byte. The temporary view is gone
    // after this statement; the handle keeps the bytes.
    write_text(mapping.object.map_view(MappingAccess::kReadWrite, 65530, 6), "raster");
    notes.send('c');
    // Nothing is sent on this pipe, so the child sits here holding its handle until the parent
    // kills it.
    never.receive();
    return 0;
  });
  ASSERT_EQ(notes.receive(), 'c');
  // Opened before the kill, so that there is a holder at every moment; otherwise the mapping would
  // end with its creator.
  auto opened = FileMapping::open("Local\\Raster");
  ASSERT_TRUE(opened.ok());
  creator.kill_now();
  creator.wait();
  EXPECT_EQ(read_text(opened.object.map_view(MappingAccess::kRead, 65530, 6), 6), "raster");
  EXPECT_TRUE(FileMapping::open("Local\\Raster").ok());
}

TEST_F(FileMappingTest, SizesAndViewsOutOfRangeAreRefused) {
  EXPECT_EQ(FileMapping::create("Local\\Zero", 0).error, kErrorInvalidParameter);
  EXPECT_EQ(FileMapping::create("", 0).error, kErrorInvalidParameter);
  // Refused by the size check before the store is asked for anything.
  EXPECT_EQ(FileMapping::create("Local\\Huge", ~0ull).error, kErrorNotEnoughMemory);
  // The refused create above must leave no object behind under that name.
  EXPECT_EQ(FileMapping::open("Local\\Zero").error, kErrorFileNotFound);

  auto mapping = FileMapping::create("Local\\Small", 1000);
  ASSERT_TRUE(mapping.ok());
  struct Case {
    std::uint64_t offset;
    std::size_t length;
    Win32Error error;
  };
  // Around the end of 1000 bytes: 999 with length 0 means the one byte left, while 1000 with
  // length 0 has nothing left and is refused. 500 + 501 is one byte too far. The last case would
  // wrap round to 1 if offset and length were simply added.
  for (Case c : {Case{0, 1000, kErrorSuccess}, Case{999, 1, kErrorSuccess}, Case{999, 0, kErrorSuccess},
                 Case{0, 1001, kErrorAccessDenied}, Case{1000, 0, kErrorAccessDenied},
                 Case{500, 501, kErrorAccessDenied}, Case{~0ull, 2, kErrorAccessDenied}}) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
    // A value none of the cases expects, so a success that left the error unwritten would show.
    Win32Error error = 12345;
    MappedView view = mapping.object.map_view(MappingAccess::kRead, c.offset, c.length, &error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(view.valid(), c.error == kErrorSuccess);
  }
  Win32Error error = 0;
  // A default handle has no core, and that is checked before any range.
  FileMapping closed;
  EXPECT_FALSE(closed.map_view(MappingAccess::kRead, 0, 1, &error).valid());
  EXPECT_EQ(error, kErrorInvalidHandle);
}

TEST_F(FileMappingTest, ReadOnlyHandleGivesNoWritableView) {
  auto mapping = FileMapping::create("Local\\RO", 4096);
  auto reader = FileMapping::open("Local\\RO", MappingAccess::kRead);
  ASSERT_TRUE(reader.ok());
  Win32Error error = 0;
  // Refused although this process also holds the mapping writable through the first handle: access
  // belongs to the handle.
  EXPECT_FALSE(reader.object.map_view(MappingAccess::kReadWrite, 0, 0, &error).valid());
  EXPECT_EQ(error, kErrorAccessDenied);
  EXPECT_TRUE(reader.object.map_view(MappingAccess::kRead, 0, 0).valid());
}

TEST_F(FileMappingTest, MappingsAndKernelObjectsShareOneNamespace) {
  auto event = Event::create(EventReset::kManual, false, "Local\\Both");
  ASSERT_TRUE(event.ok());
  // The name is taken by an event, so neither create nor open may return it as a mapping; the
  // reverse is checked below with Event::open.
  EXPECT_EQ(FileMapping::create("Local\\Both", 4096).error, kErrorInvalidHandle);
  EXPECT_EQ(FileMapping::open("Local\\Both").error, kErrorInvalidHandle);
  auto mapping = FileMapping::create("Local\\Map", 4096);
  EXPECT_EQ(Event::open("Local\\Map").error, kErrorInvalidHandle);
  EXPECT_EQ(FileMapping::create("a\\b", 10).error, kErrorPathNotFound);
}

// A named mapping is its root owner's alone, also one the package asks to
// share with the group: a machine root is never shared.
TEST_F(FileMappingTest, NamedMappingsAreTheOwnersAlone) {
  for (const auto& [name, sharing] : {std::pair{"Local\\Private", MappingSharing::kOwnerOnly},
                                      std::pair{"Local\\Group", MappingSharing::kOwnerAndGroup}}) {
    SCOPED_TRACE(name);
    auto mapping = FileMapping::create(name, 4096, sharing);
    ASSERT_TRUE(mapping.ok());
    // std::get throws if the name did not parse, which fails the test here and not later on a
    // wrong path.
    auto parsed = std::get<sync_detail::ObjectName>(sync_detail::parse_object_name(name));
    struct stat st {};
    ASSERT_EQ(::stat(sync_detail::object_path_for(root(), parsed).value_or("").c_str(), &st), 0);
    // The mask drops the file type bits. Both cases must give 0600, even though create asks for
    // 0660 in the second.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

TEST_F(FileMappingTest, UnnamedMappingWorksInProcess) {
  auto mapping = FileMapping::create("", 3 * 4096 + 7);
  ASSERT_TRUE(mapping.ok());
  // The mapping has 12295 bytes, and this view covers the last five, from 12290. It is mapped from
  // the page boundary at 12288 with a lead of 2.
  MappedView a = mapping.object.map_view(MappingAccess::kReadWrite, 3 * 4096 + 2, 5);
  write_text(a, "tail!");
  // Length 0 from 12288 runs to the end, 12295 - 12288 = 7 bytes, so the text written through the
  // other view starts at index 2.
  MappedView b = mapping.object.map_view(MappingAccess::kRead, 3 * 4096, 0);
  EXPECT_EQ(b.size(), 7u);
  EXPECT_EQ(read_text(b, 7).substr(2), "tail!");
}

// The creator of a mapping shrinks it under the views another process holds
// (a client cutting its own buffer while a server writes into it): the
// server goes on, its views read zeros and say they are lost, and a new view
// is refused; its views of other mappings are untouched.
TEST_F(FileMappingTest, AMappingShrunkByItsCreatorLosesTheOthersViewsWithoutEndingThem) {
  if (sizeof(void*) == 4) {
    // The x86 build runs under a user-mode emulator, which does not deliver
    // a fault past a mapped file's end as the kernel does: the access hangs.
    GTEST_SKIP() << "fault delivery is the emulator's";
  }
  constexpr std::size_t kPage = 4096;
  NotePipe to_parent;
  NotePipe to_child;
  ChildProcess client([&] {
    auto mapping = FileMapping::create("Local\\Shrinking", 4 * kPage);
    if (!mapping.ok()) return 1;
    // The child maps only its first page and keeps off the rest, so the faults to come are all the
    // parent's.
    MappedView own = mapping.object.map_view(MappingAccess::kReadWrite, 0, kPage);
    to_parent.send('c');
    if (to_child.receive() != 's') return 2;
    if (!testing::shrink_mapping_file(own.data(), kPage)) return 3;
    to_parent.send('s');
    to_child.receive();
    return 0;
  });
  ASSERT_EQ(to_parent.receive(), 'c');
  // The control: it is mapped and watched like the other but not shrunk, so it must come through
  // unchanged.
  auto other = FileMapping::create("Local\\Steady", 4 * kPage);
  ASSERT_TRUE(other.ok());
  MappedView steady = other.object.map_view(MappingAccess::kReadWrite, 0, 0);
  auto opened = FileMapping::open("Local\\Shrinking");
  ASSERT_TRUE(opened.ok());
  MappedView whole = opened.object.map_view(MappingAccess::kReadWrite, 0, 0);
  // Overlaps the last page of the view above, yet has a watch of its own. Losing one does not mark
  // the other.
  MappedView tail = opened.object.map_view(MappingAccess::kReadWrite, 3 * kPage, 10);
  ASSERT_TRUE(whole.valid() && tail.valid());
  write_text(whole, "before");
  to_child.send('s');
  ASSERT_EQ(to_parent.receive(), 's');

  // Past the new end, then within it: both land in the lost view.
  std::memset(whole.data(), 0x5A, whole.size());
  EXPECT_TRUE(whole.lost());
  // The fault swapped the view's whole range for private zeroed pages and the write ran again, so
  // the rest of the fill landed there and can be read back.
  EXPECT_EQ(whole.data()[2 * kPage], std::byte{0x5A});
  // This read is what makes the tail fault. It has to come before lost(), which reports a fault
  // already taken and does not look at the file.
  EXPECT_EQ(read_text(tail, 4), std::string(4, '\0'));
  EXPECT_TRUE(tail.lost());
  Win32Error error = 0;
  // The handle still reports four pages, so the range check passes. It is the file's present
  // length that refuses the view, hence ERROR_FILE_INVALID and not ERROR_ACCESS_DENIED.
  EXPECT_FALSE(opened.object.map_view(MappingAccess::kRead, 2 * kPage, 10, &error).valid());
  EXPECT_EQ(error, kErrorFileInvalid);
  EXPECT_TRUE(opened.object.map_view(MappingAccess::kRead, 0, 10).valid()) << "what is left stays readable";

  write_text(steady, "steady");
  EXPECT_EQ(read_text(steady, 6), "steady");
  EXPECT_FALSE(steady.lost());
  to_child.send('e');
  EXPECT_EQ(client.wait(), 0);
}

// A fault that is no view of a mapping ends the process as it always did.
TEST_F(FileMappingTest, AFaultOutsideTheMappingsStillEndsTheProcess) {
  if (sizeof(void*) == 4) {
    // The x86 build runs under a user-mode emulator, which does not deliver
    // a fault past a mapped file's end as the kernel does: the access hangs.
    GTEST_SKIP() << "fault delivery is the emulator's";
  }
  const std::string file = (root().directory() / "short").string();
  ChildProcess faulting([&] {
    auto mapping = FileMapping::create("Local\\Watched", 4096);
    // Mapping a view of a named mapping installs the SIGBUS handler and fills a watch, so the
    // fault below goes through the handler and not straight to the default action.
    MappedView watched = mapping.object.map_view(MappingAccess::kReadWrite, 0, 0);
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (!watched.valid() || fd < 0 || ::ftruncate(fd, 2 * 4096) != 0) return 1;
    auto* bytes = static_cast<volatile char*>(::mmap(nullptr, 2 * 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    // Cutting the file to nothing leaves both pages mapped with no file behind them, so touching
    // either raises SIGBUS.
    if (bytes == MAP_FAILED || ::ftruncate(fd, 0) != 0) return 2;
    // No watch holds this address, so the handler restores the default action and returns; the
    // write then runs again and kills the child. Exit code 3 would mean it went through.
    bytes[4096] = 1;
    return 3;
  });
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer reports the fault itself and ends the process its own way.
  const auto code = faulting.wait();
  EXPECT_NE(code, 0);
  EXPECT_NE(code, 3);
#else
  // wait() gives a death by signal as 128 plus its number, which is 135 where SIGBUS is 7.
  EXPECT_EQ(faulting.wait(), 128 + SIGBUS);
#endif
}

}  // namespace
}  // namespace platform

// Validation against the schema cache.
#include "common/xml/msxml6_store_stl.h"
#include "common/xml/tests/store_log_capture.h"

#include <gtest/gtest.h>
#include <libxml/xmlmemory.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace common {
namespace {

// With no targetNamespace, this schema covers document elements that are in no namespace. Its
// sequence allows exactly one ErrorCode of type xs:int, so an empty Result fails, and so does a
// Result with anything after ErrorCode.
const char kNoNamespaceSchema[] = R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:element name="Result">
    <xs:complexType><xs:sequence>
      <xs:element name="ErrorCode" type="xs:int"/>
    </xs:sequence></xs:complexType>
  </xs:element>
</xs:schema>)";

// The dpi attribute is both required and a positive integer, so 300 passes and 0 does not. A Scan
// element in another namespace finds no declaration here.
const char kScanSchema[] = R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
    targetNamespace="urn:dune9x:scan" elementFormDefault="qualified">
  <xs:element name="Scan"><xs:complexType><xs:attribute name="dpi" type="xs:positiveInteger" use="required"/>
  </xs:complexType></xs:element>
</xs:schema>)";

// Both schemas are present in every case, so the namespace of the document element decides which
// declarations apply. A valid document must also leave the log empty, and an invalid one must
// write a single line however much of it is wrong.
TEST(XmlSchema, ValidAndInvalidDocuments) {
  struct Case {
    const char* document;
    bool valid;
  } cases[] = {
      {"<Result><ErrorCode>0</ErrorCode></Result>", true},
      {"<Result><ErrorCode>-12</ErrorCode></Result>", true},
      {"<Result><ErrorCode>zero</ErrorCode></Result>", false},
      {"<Result/>", false},
      {"<Result><ErrorCode>1</ErrorCode><Extra/></Result>", false},
      {"<Other/>", false},
      {"<s:Scan xmlns:s=\"urn:dune9x:scan\" dpi=\"300\"/>", true},
      {"<s:Scan xmlns:s=\"urn:dune9x:scan\" dpi=\"0\"/>", false},
      {"<Scan xmlns=\"urn:dune9x:other\"/>", false},
  };
  // Store and log are made afresh for each case, so the number of lines belongs to that document
  // alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    testing::StoreLogCapture log({{"MSXML6StoreSTL", kLogError}});
    MSXML6StoreSTL store;
    store.SetLogObject2(log.holder());
    // The document goes in before the schemas because a load drops the schemas added earlier. With
    // the order turned round, Validate would fail for every case.
    ASSERT_TRUE(store.LoadXML(c.document));
    ASSERT_TRUE(store.AddSchema("", kNoNamespaceSchema));
    ASSERT_TRUE(store.AddSchema("urn:dune9x:scan", kScanSchema));
    EXPECT_EQ(store.Validate(), c.valid);
    const auto lines = log.lines();
    if (c.valid) {
      EXPECT_TRUE(lines.empty());
    } else {
      // The fatal size check guards the index on the next line. Calling rfind with position 0 is a
      // prefix test: it can only match at the very start of the message.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].message.rfind("Parse error in line ", 0), 0u);
    }
  }
}

// Walks one store through the states that matter: no schemas, one added, cleared, and added but
// followed by another load. Validate succeeds only in the second of these.
TEST(XmlSchema, ValidateNeedsSchemasAddedAfterTheLastLoad) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.LoadXML("<Result><ErrorCode>0</ErrorCode></Result>"));
  EXPECT_FALSE(store.Validate());
  // With nothing to clear, ClearSchemas reports false; further down, with one schema present, it
  // reports true.
  EXPECT_FALSE(store.ClearSchemas());
  ASSERT_TRUE(store.AddSchema("", kNoNamespaceSchema));
  EXPECT_TRUE(store.Validate());
  ASSERT_TRUE(store.ClearSchemas());
  EXPECT_FALSE(store.Validate());
  // The text loaded next is the same as before and would satisfy this schema, so the final failure
  // can only come from the load having dropped it.
  ASSERT_TRUE(store.AddSchema("", kNoNamespaceSchema));
  ASSERT_TRUE(store.LoadXML("<Result><ErrorCode>0</ErrorCode></Result>"));
  EXPECT_FALSE(store.Validate());
}

// The schema stays in force while the document is edited, and each Validate looks at the tree as
// it stands. The text "many" is not an xs:int, so it fails; writing 3 over it makes the same store
// valid again without another load or AddSchema.
TEST(XmlSchema, ChangedDocumentIsValidatedAsItIsNow) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.LoadXML("<Result><ErrorCode>0</ErrorCode></Result>"));
  ASSERT_TRUE(store.AddSchema("", kNoNamespaceSchema));
  // SetText looks for its name below the context, so the context has to be on Result before
  // ErrorCode can be changed.
  ASSERT_TRUE(store.GoToRoot());
  ASSERT_TRUE(store.SetText("ErrorCode", "many"));
  EXPECT_FALSE(store.Validate());
  ASSERT_TRUE(store.SetTextInt("ErrorCode", 3));
  EXPECT_TRUE(store.Validate());
}

// The first three rows are sound schemas offered under a namespace that is not their target. The
// rest are an element declaration with neither name nor ref, a document that is no schema, text
// that is not well formed, and a schema carrying a DOCTYPE.
TEST(XmlSchema, BadSchemasAreRefused) {
  struct Case {
    const char* namespace_uri;
    const char* schema;
  } cases[] = {
      {"urn:other", kScanSchema},  // target namespace differs
      {"", kScanSchema},
      {"urn:dune9x:scan", kNoNamespaceSchema},
      {"", "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element/></xs:schema>"},
      {"", "<notaschema/>"},
      {"", "<xs:schema"},
      {"", "<!DOCTYPE xs:schema [<!ENTITY e \"x\">]><xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"/>"},
  };
  // Validate is asked after each refusal as well, since a refused schema must leave nothing behind
  // that could count as an added one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schema);
    MSXML6StoreSTL store;
    ASSERT_TRUE(store.LoadXML("<Result><ErrorCode>0</ErrorCode></Result>"));
    EXPECT_FALSE(store.AddSchema(c.namespace_uri, c.schema));
    EXPECT_FALSE(store.Validate());
  }
}

// The first schema knows only Result, so Other fails. The second declares Other without a type,
// which accepts any content, so the same document passes once it has taken the first one's place.
TEST(XmlSchema, ALaterSchemaReplacesTheOneForItsNamespace) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.LoadXML("<Other/>"));
  ASSERT_TRUE(store.AddSchema("", kNoNamespaceSchema));
  EXPECT_FALSE(store.Validate());
  ASSERT_TRUE(store.AddSchema("", R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
    <xs:element name="Other"/></xs:schema>)"));
  EXPECT_TRUE(store.Validate());
}

// A TCP listener on the loopback that counts the connections made to it; it
// answers none, closing each at once so a fetching client cannot hang on it.
class CountingListener {
 public:
  CountingListener() {
    // The socket must not block, because AcceptAll calls accept4 until it fails. On a blocking
    // socket the serving thread would hang there once the queue was empty and would never see the
    // stop event.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port was left at zero, so bind picks a free one and getsockname reads it back into
    // address. The chain stops at the first failure; the thread is then not started, and Stop has
    // nothing to join.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no listener";
      return;
    }
    port_ = ntohs(address.sin_port);
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    // The thread starts last because Serve reads fd_ and stop_ without a lock; both must be set by
    // then and stay unchanged until the join.
    thread_ = std::thread([this] { Serve(); });
  }
  // Destroying a std::thread that is still joinable ends the process, so a test that leaves early
  // must still get here. After an explicit Stop this call does nothing more.
  ~CountingListener() { Stop(); }

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Stops serving; connections that completed before are all counted.
  int Stop() {
    // Only the first call finds the thread joinable. Later calls skip the shutdown and just return
    // the count.
    if (thread_.joinable()) {
      // An eventfd takes writes of eight bytes, hence the 64-bit value. A nonzero count makes
      // stop_ readable and wakes the poll in Serve.
      const std::uint64_t one = 1;
      EXPECT_EQ(::write(stop_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
      // Joining comes before the two closes so that the thread never polls a closed descriptor,
      // and it makes the count final before it is read.
      thread_.join();
      ::close(stop_);
      ::close(fd_);
    }
    return connections_.load();
  }

 private:
  void AcceptAll() {
    for (int client; (client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      ++connections_;
      ::close(client);
    }
  }
  void Serve() {
    for (;;) {
      pollfd events[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
      // On failure, such as an interrupting signal, poll leaves nothing usable in revents, so the
      // wait is simply started again.
      if (::poll(events, 2, -1) < 0) continue;
      // Accepting before looking at the stop event is what makes the final count complete:
      // connections already queued when Stop writes are still taken in this last round.
      AcceptAll();
      if (events[1].revents) return;
    }
  }

  int fd_ = -1;
  int stop_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

std::string SchemaReferringTo(const std::string& reference) {
  return R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:o="urn:dune9x:outside"
    targetNamespace="urn:dune9x:scan" elementFormDefault="qualified">)" +
         reference + R"(
  <xs:element name="Scan"><xs:complexType><xs:attribute name="dpi" type="xs:int"/></xs:complexType></xs:element>
</xs:schema>)";
}

// Offers each way a schema can point elsewhere and checks three traces of a fetch: the result of
// AddSchema, output on stderr, and connections to the listener.
TEST(XmlSchema, OutsideLocationsAreNeverLoaded) {
  // A schema on disk that an include or import could pull in.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("xsd-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path local = folder / "outside.xsd";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before any schema refers to it. Its target namespace matches that of the including schema, so
  // an include that was followed would succeed.
  std::ofstream(local) << R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
    targetNamespace="urn:dune9x:scan"><xs:simpleType name="Dpi"><xs:restriction base="xs:int"/></xs:simpleType>
</xs:schema>)";
  CountingListener listener;
  // Covers a bare path, a file URL and an HTTP address. The last entry has no schemaLocation at
  // all: its namespace name merely looks like an address and must not be tried as one.
  const std::string references[] = {
      "<xs:include schemaLocation=\"" + local.string() + "\"/>",
      "<xs:include schemaLocation=\"file://" + local.string() + "\"/>",
      "<xs:redefine schemaLocation=\"" + local.string() + "\"/>",
      "<xs:include schemaLocation=\"" + listener.Url("/include.xsd") + "\"/>",
      "<xs:import namespace=\"urn:dune9x:outside\" schemaLocation=\"" + listener.Url("/import.xsd") + "\"/>",
      "<xs:import namespace=\"urn:dune9x:outside\" schemaLocation=\"" + local.string() + "\"/>",
      "<xs:import namespace=\"" + listener.Url("/namespace") + "\"/>",
  };
  for (const std::string& reference : references) {
    SCOPED_TRACE(reference);
    testing::StoreLogCapture log({{"MSXML6StoreSTL", kLogError}});
    MSXML6StoreSTL store;
    store.SetLogObject2(log.holder());
    ASSERT_TRUE(store.LoadXML("<s:Scan xmlns:s=\"urn:dune9x:scan\" dpi=\"300\"/>"));
    ::testing::internal::CaptureStderr();
    // Capturing covers both compiling and validating, because libxml2 prints its errors to stderr
    // unless they are directed elsewhere.
    const bool added = store.AddSchema("urn:dune9x:scan", SchemaReferringTo(reference).c_str());
    const bool valid = added && store.Validate();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // An import without a location is kept (the namespace is known by name);
    // an include names nothing but a location, so the schema is refused.
    const bool is_import = reference.find("xs:import") != std::string::npos;
    // The redefine entry contains no xs:import, so it is expected to be refused just as the
    // includes are.
    EXPECT_EQ(added, is_import);
    EXPECT_EQ(valid, is_import);
    if (!added) {
      const auto lines = log.lines();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].message.find("Parse error in line 2: the schema refers to"), std::string::npos) << lines[0].message;
    }
  }
  // The count is conclusive only after Stop has drained the queue and joined the thread, so it is
  // checked once, after all the references.
  EXPECT_EQ(listener.Stop(), 0);
  std::filesystem::remove_all(folder);
}

// The hint pairs an address with a namespace the document does not use, and the added schema alone
// is enough to validate Scan. A true result together with zero connections shows that the hint was
// passed over.
TEST(XmlSchema, SchemaLocationHintsOfADocumentAreNotFetched) {
  CountingListener listener;
  MSXML6StoreSTL store;
  const std::string document = "<s:Scan xmlns:s=\"urn:dune9x:scan\" "
                               "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                               "xsi:schemaLocation=\"urn:dune9x:other " + listener.Url("/hint.xsd") + "\" dpi=\"1\"/>";
  ASSERT_TRUE(store.LoadXML(document.c_str()));
  ASSERT_TRUE(store.AddSchema("urn:dune9x:scan", kScanSchema));
  EXPECT_TRUE(store.Validate());
  EXPECT_EQ(listener.Stop(), 0);
}

// libxml2's allocator, failing on demand, for the store's out-of-memory paths.
std::atomic<bool> g_fail_xml_allocations{false};
// While the flag is off, these three functions pass straight on to the C library. While it is on,
// they return null as an exhausted heap would.
void* FailingMalloc(std::size_t size) { return g_fail_xml_allocations ? nullptr : std::malloc(size); }
// Returning null without touching the block matches realloc, whose caller still owns the old block
// after a failure.
void* FailingRealloc(void* block, std::size_t size) {
  return g_fail_xml_allocations ? nullptr : std::realloc(block, size);
}
char* FailingStrdup(const char* text) { return g_fail_xml_allocations ? nullptr : ::strdup(text); }

TEST(XmlSchemaDeathTest, NoMemoryForTheSchemaDocumentIsLoggedInTheStoresWords) {
  // The statement runs in a child process, so the exchanged allocator and the flag cannot reach
  // other tests. The document is loaded before the exchange, so only AddSchema runs short, and the
  // flag is off again before the log is read. Exit code 2 means the setup failed and 1 that the
  // outcome was wrong. The lines are printed because EXPECT_EXIT matches its pattern against the
  // child's stderr.
  EXPECT_EXIT(
      {
        testing::StoreLogCapture log({{"MSXML6StoreSTL", kLogError}});
        MSXML6StoreSTL store;
        store.SetLogObject2(log.holder());
        if (!store.LoadXML("<Result/>")) std::_Exit(2);
        xmlMemSetup(std::free, FailingMalloc, FailingRealloc, FailingStrdup);
        g_fail_xml_allocations = true;
        const bool added = store.AddSchema("", kNoNamespaceSchema);
        g_fail_xml_allocations = false;
        const auto lines = log.lines();
        for (const auto& line : lines) std::fprintf(stderr, "[%s]", line.message.c_str());
        const bool as_said = lines.size() == 1 && lines[0].message == "MSXML6Store::Initialize failed, hr=8007000e\n";
        std::_Exit(!added && as_said ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "MSXML6Store::Initialize failed, hr=8007000e");
}

}  // namespace
}  // namespace common

// The serial-number walk over tables of USB trees.
#include <gtest/gtest.h>

#include <functional>

#include "hal/usb_serial/tests/fake_usb_tree.h"
#include "hal/usb_serial/usb_serial_number.h"

namespace hal::testing {
namespace {

// Runs GetUsbSerialNumber over small in-memory trees and compares the string it returns. Each
// table row builds its own tree in a function, so no row sees another's changes. The helpers start
// from a scanner the walk would find and alter one part of it, which ties a changed result to that
// part. The second test also reads the tree's request log, to see where the walk stopped and not
// just what it returned.
constexpr const char* kOtherKey = "{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0002";

// A tree with one controller whose root hub holds `ports`.
FakeUsbTree RootHubWith(std::vector<FakePort> ports) {
  FakeUsbTree tree;
  // The name links the two maps: the controller gives "ROOT0", and the walk uses it as the key to
  // the hub's ports.
  tree.controllers[0] = "ROOT0";
  tree.hubs["ROOT0"].ports = std::move(ports);
  return tree;
}

// A port with nothing attached. Rows put it ahead of the scanner, so the walk must go on past it.
FakePort Empty() {
  FakePort port;
  port.connected = false;
  return port;
}

// The placeholder serial "X" makes ScannerPort set serial index 3 and the language list; only the
// answer for the serial string is then replaced, so the walk gets as far as reading these bytes.
FakePort WithSerialDescriptor(std::vector<std::uint8_t> bytes) {
  FakePort port = ScannerPort(kDriverKey, u"X");
  port.descriptors[{0x0303, 0x0409}] = std::move(bytes);
  return port;
}

// Empty bytes remove the entry, so the request gets no answer at all, which differs from an answer
// of no bytes. The serial string stays readable, so the language list alone decides the result.
FakePort WithLanguages(std::vector<std::uint8_t> bytes) {
  FakePort port = ScannerPort(kDriverKey, u"D9X1");
  if (bytes.empty()) {
    port.descriptors.erase({0x0300, 0});
  } else {
    port.descriptors[{0x0300, 0}] = std::move(bytes);
  }
  return port;
}

struct WalkCase {
  const char* name;
  std::function<FakeUsbTree()> tree;
  std::string expected;
  // Last with a default, so a row names a key only when it looks for another one.
  std::string driver_key = kDriverKey;
};

TEST(GetUsbSerialNumber, WalkTable) {
  const WalkCase cases[] = {
      {"on the root hub", [] { return RootHubWith({Empty(), ScannerPort(kDriverKey, u"D9X123")}); }, "D9X123"},
      {"behind a hub",
       [] {
         FakeUsbTree tree = RootHubWith({Empty(), HubPort("HUB1")});
         tree.hubs["HUB1"].ports = {Empty(), Empty(), ScannerPort(kDriverKey, u"D9X123")};
         return tree;
       },
       "D9X123"},
      {"behind two hubs on the third controller",
       [] {
         FakeUsbTree tree;
         // Controllers 0 and 1 have no root hub here; the walk must go on past the gaps to reach
         // this one.
         tree.controllers[2] = "ROOT2";
         tree.hubs["ROOT2"].ports = {HubPort("HUB1")};
         tree.hubs["HUB1"].ports = {HubPort("HUB2")};
         tree.hubs["HUB2"].ports = {ScannerPort(kDriverKey, u"DEEP")};
         return tree;
       },
       "DEEP"},
      {"two scanners on one hub, ours second",
       [] { return RootHubWith({ScannerPort(kOtherKey, u"FIRST"), ScannerPort(kDriverKey, u"SECOND")}); }, "SECOND"},
      {"two scanners on one hub, ours first",
       [] { return RootHubWith({ScannerPort(kDriverKey, u"FIRST"), ScannerPort(kOtherKey, u"SECOND")}); }, "FIRST"},
      {"driver key in another case",
       [] { return RootHubWith({ScannerPort("{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0003", u"D9X1")}); }, "D9X1"},
      {"no driver key", [] {
         FakePort port = ScannerPort(kDriverKey, u"D9X1");
         port.driver_key.reset();
         return RootHubWith({port});
       }, ""},
      {"another model with our driver key", [] { return RootHubWith({ScannerPort(kDriverKey, u"D9X1", kVid, 0x04DE)}); },
       ""},
      {"no serial string (iSerialNumber 0)", [] { return RootHubWith({ScannerPort(kDriverKey, u"")}); }, ""},
      {"serial string index with no answer",
       [] {
         FakePort port = ScannerPort(kDriverKey, u"");
         // Byte 16 is the serial index: the device now promises string 3, for which the table has
         // no answer.
         port.device_descriptor[16] = 3;
         return RootHubWith({port});
       },
       ""},
      {"odd bLength", [] { return RootHubWith({WithSerialDescriptor({5, 3, 'A', 0, 'B'})}); }, ""},
      {"bLength longer than the answer", [] { return RootHubWith({WithSerialDescriptor({8, 3, 'A', 0})}); }, ""},
      {"bLength shorter than the answer", [] { return RootHubWith({WithSerialDescriptor({4, 3, 'A', 0, 'B', 0})}); },
       ""},
      {"not a string descriptor", [] { return RootHubWith({WithSerialDescriptor({4, 2, 'A', 0})}); }, ""},
      {"one byte", [] { return RootHubWith({WithSerialDescriptor({1})}); }, ""},
      {"empty serial string", [] { return RootHubWith({WithSerialDescriptor({2, 3})}); }, ""},
      {"a NUL ends the serial", [] { return RootHubWith({WithSerialDescriptor({8, 3, 'A', 0, 0, 0, 'B', 0})}); }, "A"},
      {"unpaired surrogate", [] { return RootHubWith({WithSerialDescriptor({4, 3, 0x00, 0xD8})}); }, ""},
      {"serial beyond ASCII", [] { return RootHubWith({ScannerPort(kDriverKey, u"\u00c9T\u00c9")}); }, "\u00c9T\u00c9"},
      {"language list too short", [] { return RootHubWith({WithLanguages({2, 3})}); }, ""},
      {"language list odd", [] { return RootHubWith({WithLanguages({5, 3, 0x09, 0x04, 0})}); }, ""},
      {"no language list", [] { return RootHubWith({WithLanguages({})}); }, ""},
      {"another language",
       [] {
         FakePort port = WithLanguages({6, 3, 0x07, 0x04, 0x09, 0x04});
         // With the 0x0409 string gone, the row passes only if the walk asks in the first listed
         // language, 0x0407.
         port.descriptors.erase({0x0303, 0x0409});
         port.descriptors[{0x0303, 0x0407}] = StringDescriptor(u"DE1");
         return RootHubWith({port});
       },
       "DE1"},
      {"device descriptor cut short",
       [] {
         FakePort port = ScannerPort(kDriverKey, u"D9X1");
         // Twelve bytes still hold both ids, at offsets 8 to 11, so it is the length check that
         // must refuse the descriptor.
         port.device_descriptor.resize(12);
         return RootHubWith({port});
       },
       ""},
      {"device descriptor of the wrong type",
       [] {
         FakePort port = ScannerPort(kDriverKey, u"D9X1");
         port.device_descriptor[1] = 2;
         return RootHubWith({port});
       },
       ""},
      {"extended information fails, the plain form answers",
       [] {
         FakePort port = ScannerPort(kDriverKey, u"PLAIN");
         port.extended_fails = true;
         return RootHubWith({port});
       },
       "PLAIN"},
      {"a port that answers nothing is passed over",
       [] {
         FakePort broken = ScannerPort(kOtherKey, u"NO");
         // Both flags are needed: with the extended form alone failing, the walk would fall back
         // on the plain one and get an answer.
         broken.extended_fails = broken.plain_fails = true;
         return RootHubWith({broken, ScannerPort(kDriverKey, u"YES")});
       },
       "YES"},
      {"a hub that claims more ports than it has", [] {
         FakeUsbTree tree = RootHubWith({ScannerPort(kDriverKey, u"D9X1")});
         tree.hubs["ROOT0"].port_count = 255;
         return tree;
       }, "D9X1"},
      {"a hub without a name, and one that can't be opened",
       [] { return RootHubWith({HubPort(""), HubPort("GONE"), ScannerPort(kDriverKey, u"D9X1")}); }, "D9X1"},
      {"a hub that names itself",
       [] {
         FakeUsbTree tree = RootHubWith({HubPort("HUB1")});
         // The hub lists itself and the root before the scanner, so both loops must be turned away
         // before port 3 is reached.
         tree.hubs["HUB1"].ports = {HubPort("HUB1"), HubPort("ROOT0"), ScannerPort(kDriverKey, u"LOOP")};
         return tree;
       },
       "LOOP"},
      {"hubs deeper than USB allows",
       [] {
         FakeUsbTree tree;
         tree.controllers[0] = "H0";
         // H0 to H8 each hold the next hub, which puts H9 at depth 9. The walk enters depths 0 to
         // 6, so it turns back at H7 and never sees the scanner.
         for (int i = 0; i < 9; ++i) tree.hubs["H" + std::to_string(i)].ports = {HubPort("H" + std::to_string(i + 1))};
         tree.hubs["H9"].ports = {ScannerPort(kDriverKey, u"TOO_DEEP")};
         return tree;
       },
       ""},
      {"only controllers 0 to 9 are looked for",
       [] {
         FakeUsbTree tree;
         // kHostControllerCount is 10, so index 9 is the last one asked for and this controller
         // stays unseen.
         tree.controllers[10] = "ROOT10";
         tree.hubs["ROOT10"].ports = {ScannerPort(kDriverKey, u"D9X1")};
         return tree;
       },
       ""},
      {"no expected driver key", [] {
         FakePort port = ScannerPort(kDriverKey, u"D9X1");
         port.driver_key = "";
         return RootHubWith({port});
       }, "", ""},
  };
  for (const WalkCase& c : cases) {
    // Adds the row's name to a failure message. The check below is an EXPECT, so a failing row
    // does not keep later rows from running.
    SCOPED_TRACE(c.name);
    // The walk takes the tree by non-const reference, so it needs a named object rather than the
    // function's temporary.
    FakeUsbTree tree = c.tree();
    EXPECT_EQ(GetUsbSerialNumber(tree, kVid, kPid, c.driver_key), c.expected);
  }
}

TEST(GetUsbSerialNumber, StopsAtTheScannerItLooksFor) {
  // The wanted scanner comes first, with another one both on the next port and on the next
  // controller. A walk that went on could leave requests for those in the log.
  FakeUsbTree tree = RootHubWith({ScannerPort(kDriverKey, u"FIRST"), ScannerPort(kOtherKey, u"SECOND")});
  tree.controllers[1] = "ROOT1";
  tree.hubs["ROOT1"].ports = {ScannerPort(kOtherKey, u"THIRD")};
  EXPECT_EQ(GetUsbSerialNumber(tree, kVid, kPid, kDriverKey), "FIRST");
  // Reading the serial takes two requests, the language list and the string, and both must name
  // port 1 of the first root hub.
  for (const auto& [hub, port] : tree.descriptor_requests) {
    EXPECT_EQ(hub, "ROOT0");
    EXPECT_EQ(port, 1u);
  }
}

}  // namespace
}  // namespace hal::testing

// Module-level codes: the device list from enumeration, the namespace list,
// the schemas, and the match rules of the scanner enumeration.
#include <gtest/gtest.h>

#include <vector>

#include "lld/plugin/module_controls.h"
#include "lld/plugin/scanner_enum.h"
#include "lld/plugin/tests/plugin_fixture.h"

namespace lld::testing {
namespace {

// Feeds the module a scripted list of device interface paths and checks what Control answers on
// handle 0, where no device is open. Device lists are compared as exact text, then parsed back for
// a path that contains markup. The vendor and product matching behind the list is tested directly
// on CScannerEnum. The namespace list and the schema queries do not depend on the interfaces.
const std::string kScanner2 = "\\\\?\\usb#vid_e7a2&pid_04dd#7&99&0&1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
const std::string kOther = "\\\\?\\usb#vid_1234&pid_5678#1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
const std::string kUpper = "\\\\?\\USB#VID_E7A2&PID_04DD#3#{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";

// Interfaces by index; an empty entry stands for a failing detail call.
InterfaceSource Present(std::vector<std::string> paths) {
  // The lambda holds its own copy of the paths, so the source stays usable after the caller's list
  // is gone. The end of the list and a failing entry both give nullopt, so an enumeration cannot
  // tell them apart and stops at either.
  return [paths](std::size_t index) -> std::optional<std::string> {
    if (index >= paths.size() || paths[index].empty()) return std::nullopt;
    return paths[index];
  };
}

using ModuleControls = PluginTest;

TEST_F(ModuleControls, DeviceListListsTheScannersInEnumerationOrder) {
  struct Row {
    std::vector<std::string> present;
    std::string text;
  };
  // IDs number the listed scanners, not the interfaces: in the second row kScannerPath sits at
  // index 1 and gets ID 0, in the third kScanner2 sits at index 2 and gets ID 1.
  const Row rows[] = {
      {{}, "<DeviceList ScannerModel=\"DUNE9X\">\r\n</DeviceList>"},
      {{kOther, kScannerPath, kUpper},
       std::string("<DeviceList ScannerModel=\"DUNE9X\">\r\n\t<DeviceID ID=\"0\"><![CDATA[") + kScannerPath +
           "]]></DeviceID>\r\n</DeviceList>"},
      {{kScannerPath, kOther, kScanner2},
       std::string("<DeviceList ScannerModel=\"DUNE9X\">\r\n\t<DeviceID ID=\"0\"><![CDATA[") + kScannerPath +
           "]]></DeviceID>\r\n\t<DeviceID ID=\"1\"><![CDATA[" + kScanner2 + "]]></DeviceID>\r\n</DeviceList>"},
      // A failed detail at index 1 hides what comes after it.
      {{kScannerPath, "", kScanner2},
       std::string("<DeviceList ScannerModel=\"DUNE9X\">\r\n\t<DeviceID ID=\"0\"><![CDATA[") + kScannerPath +
           "]]></DeviceID>\r\n</DeviceList>"},
  };
  for (const Row& row : rows) {
    module_.SetInterfaceSource(Present(row.present));
    // The second call must give the same text, so a query neither uses up the source nor appends
    // to an earlier list.
    for (int twice = 0; twice < 2; ++twice) {
      Answer answer = Call(0, LLD_CC_GET_DEVICE_LIST);
      EXPECT_TRUE(answer.ok);
      EXPECT_EQ(answer.out, row.text);
      EXPECT_EQ(answer.Description(), "Unknown Error Code");
    }
  }
}

TEST_F(ModuleControls, DeviceListWithAHostilePathStaysOneDocument) {
  // Written as it is into a CDATA section, the "]]>" in this path would end the section early and
  // turn <x/> into an element. Parsing the answer must give back one DeviceID whose text is the
  // whole path.
  std::string hostile = "\\\\?\\usb#vid_e7a2&pid_04dd#a]]><x/>#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
  module_.SetInterfaceSource(Present({hostile}));
  Answer answer = Call(0, LLD_CC_GET_DEVICE_LIST);
  ASSERT_TRUE(answer.out);
  std::vector<std::string> ids = TextsOf(*answer.out, "/DeviceList/DeviceID");
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0], hostile);
}

TEST_F(ModuleControls, MatchRules) {
  struct Row {
    std::uint32_t vendor, product;
    std::string path;
    bool match;
  };
  // Matching is case-sensitive, so kUpper fails although its IDs are the right ones. Product
  // 0xFFFF accepts any product of the vendor, as kScanner2 shows, but 0xFFFF as the vendor is no
  // such wildcard.
  const Row rows[] = {
      {0xE7A2, 0x04DD, kScannerPath, true},  {0xE7A2, 0x04DD, kUpper, false},
      {0xE7A2, 0x04DD, kOther, false},       {0xE7A2, 0xFFFF, kScanner2, true},
      {0xFFFF, 0xFFFF, kScannerPath, false}, {0x1234, 0x5678, kOther, true},
      {0xE7A2, 0x0001, kScannerPath, false},
  };
  for (const Row& row : rows) {
    CScannerEnum scanners(row.vendor, row.product, Present({}));
    EXPECT_EQ(scanners.Matches(row.path), row.match) << row.path;
  }
  // With no interface present the search reports false and leaves the path list empty.
  CScannerEnum none(0xE7A2, 0x04DD, Present({}));
  EXPECT_FALSE(none.FindScanners());
  EXPECT_TRUE(none.Paths().empty());
}

TEST_F(ModuleControls, NamespacesAndSchemas) {
  Answer list = Call(0, LLD_CC_GET_NAMESPACE_LIST);
  ASSERT_TRUE(list.ok);
  const std::string kHost = "http://www.kestrelon.com/xmlschemas/1.0/";
  EXPECT_EQ(list.out, "<NamespaceList>         <Namespace>" + kHost + "Scanner</Namespace>         <Namespace>" + kHost +
                          "MRVTypes</Namespace>         <Namespace>" + kHost +
                          "Transform</Namespace>         <Namespace>" + kHost + "Document</Namespace>       </NamespaceList>");
  for (const char* name : {"Scanner", "MRVTypes", "Transform", "Document"}) {
    // The four listed names are recognised but answered with LLD_ERR_UNEXPECTED and no output
    // text.
    Answer schema = Call(0, LLD_CC_GET_SCHEMA, kHost + name);
    EXPECT_FALSE(schema.ok);
    EXPECT_EQ(schema.ErrorCode(), LLD_ERR_UNEXPECTED) << name;
    EXPECT_FALSE(schema.out);
  }
  // Names are compared exactly: a missing prefix, another case or a trailing space makes the name
  // unknown, which gives a different error from that of a listed one.
  for (std::string bad : {std::string("Scanner"), kHost + "scanner", kHost + "Scanner ", std::string()}) {
    EXPECT_EQ(Call(0, LLD_CC_GET_SCHEMA, bad).ErrorCode(), LLD_ERR_INVALID_PARAMETER) << bad;
  }
}

}  // namespace
}  // namespace lld::testing

// Validation against the schema cache.
#include "common/xml/msxml6_store_stl.h"
#include "common/xml/tests/recording_log_sink.h"

#include <gtest/gtest.h>

#include <string>

namespace common {
namespace {

const char kNoNamespaceSchema[] = R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:element name="Result">
    <xs:complexType><xs:sequence>
      <xs:element name="ErrorCode" type="xs:int"/>
    </xs:sequence></xs:complexType>
  </xs:element>
</xs:schema>)";

const char kScanSchema[] = R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
    targetNamespace="urn:dune9x:scan" elementFormDefault="qualified">
  <xs:element name="Scan"><xs:complexType><xs:attribute name="dpi" type="xs:positiveInteger" use="required"/>
  </xs:complexType></xs:element>
</xs:schema>)";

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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    testing::RecordingLogSink sink;
    sink.SetFlag("MSXML6StoreSTL", 1);
    MSXML6StoreSTL store;
    store.SetLogObject2(&sink);
    ASSERT_TRUE(store.LoadXML(c.document));
    ASSERT_TRUE(store.AddSchema("", kNoNamespaceSchema));
    ASSERT_TRUE(store.AddSchema("urn:dune9x:scan", kScanSchema));
    EXPECT_EQ(store.Validate(), c.valid);
    if (c.valid) {
      EXPECT_TRUE(sink.lines.empty());
    } else {
      ASSERT_EQ(sink.lines.size(), 1u);
      EXPECT_EQ(sink.lines[0].message.rfind("Parse error in line ", 0), 0u);
    }
  }
}

TEST(XmlSchema, ValidateNeedsSchemasAddedAfterTheLastLoad) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.LoadXML("<Result><ErrorCode>0</ErrorCode></Result>"));
  EXPECT_FALSE(store.Validate());
  EXPECT_FALSE(store.ClearSchemas());
  ASSERT_TRUE(store.AddSchema("", kNoNamespaceSchema));
  EXPECT_TRUE(store.Validate());
  ASSERT_TRUE(store.ClearSchemas());
  EXPECT_FALSE(store.Validate());
  ASSERT_TRUE(store.AddSchema("", kNoNamespaceSchema));
  ASSERT_TRUE(store.LoadXML("<Result><ErrorCode>0</ErrorCode></Result>"));
  EXPECT_FALSE(store.Validate());
}

TEST(XmlSchema, ChangedDocumentIsValidatedAsItIsNow) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.LoadXML("<Result><ErrorCode>0</ErrorCode></Result>"));
  ASSERT_TRUE(store.AddSchema("", kNoNamespaceSchema));
  ASSERT_TRUE(store.GoToRoot());
  ASSERT_TRUE(store.SetText("ErrorCode", "many"));
  EXPECT_FALSE(store.Validate());
  ASSERT_TRUE(store.SetTextInt("ErrorCode", 3));
  EXPECT_TRUE(store.Validate());
}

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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schema);
    MSXML6StoreSTL store;
    ASSERT_TRUE(store.LoadXML("<Result><ErrorCode>0</ErrorCode></Result>"));
    EXPECT_FALSE(store.AddSchema(c.namespace_uri, c.schema));
    EXPECT_FALSE(store.Validate());
  }
}

TEST(XmlSchema, ALaterSchemaReplacesTheOneForItsNamespace) {
  MSXML6StoreSTL store;
  ASSERT_TRUE(store.LoadXML("<Other/>"));
  ASSERT_TRUE(store.AddSchema("", kNoNamespaceSchema));
  EXPECT_FALSE(store.Validate());
  ASSERT_TRUE(store.AddSchema("", R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
    <xs:element name="Other"/></xs:schema>)"));
  EXPECT_TRUE(store.Validate());
}

}  // namespace
}  // namespace common

// The result template filled from small current-settings documents: stream
// IDs in node paths, every failing step's reason, escaping and threads.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lld/device/block_metadata.h"
#include "lld/resources/xml_resources.h"
#include "lld/settings/tests/settings_fixture.h"
#include "platform/text/utf.h"

namespace lld {
namespace {

using testing::TextAt;

// Checks how a block's metadata text is made from a result template, a current-settings document
// and the block's own numbers. Doc writes the settings document and Input the block; a test
// changes a few fields of either and hands both to Build, which converts the text, runs the
// builder and keeps its failure reason. Tests of kept settings go through ExpectKeptAsFresh, which
// builds without a cache, then with one, and compares. The node path parser is called directly,
// and the two threads call the builder themselves so that they share no result.
struct Doc {
  // Goes into the attribute as it stands, so a test that wants markup characters in the ID writes
  // them escaped here and plain in the block's strSourceID.
  std::string sourceId = "Feeder";
  std::string streamId = "Color1";
  std::string streamSet = "true";
  // Begins with a blank because it is joined straight onto the closing quote of IsSet; an empty
  // value leaves the stream without a bit depth.
  std::string streamAttributes = " BitDepth=\"24\"";
  // Holds both Pixels and Interleaves, so emptying it removes both, and the missing Pixels is the
  // one reported.
  std::string pixels =
      "<Pixels><Enum><Value IsCurrent=\"true\">RGB</Value></Enum></Pixels>"
      "<Interleaves><Enum><Value IsCurrent=\"true\">Plane</Value></Enum></Interleaves>";
  std::string alignment = "<Alignments><Range><Value>4</Value></Range></Alignments>";
  // Edges count in thousandths of an inch: with Input's resolutions a Top of 300 becomes 300 * 100
  // / 1000 = 30 lines and a Left of 1000 becomes 1000 * 200 / 1000 = 200 pixels.
  std::string frame = "<Frame><Top>300</Top><Left>1000</Left></Frame>";
  // Placed directly under the root, ahead of DocumentSources, for settings that belong to no
  // source.
  std::string rootExtra;

  // A current-settings text with one document source, its front side and one stream.
  std::string Text() const {
    // Wraps a value in the list shape in which IsCurrent marks the choice in force.
    auto enumOf = [](const char* name, const char* value) {
      return std::string("<") + name + "><Enum><Value IsCurrent=\"true\">" + value + "</Value></Enum></" + name + ">";
    };
    return "<Scanner>" + rootExtra + "<DocumentSources xmlns=\"\"><List><Item Name=\"DocumentSource\" ID=\"" +
           sourceId +
           "\" IsSet=\"true\"><ImageSources><List>"
           "<Item Name=\"ImageSource\" Type=\"Front\" ID=\"Front1\" IsSet=\"true\"><Streams><List>"
           "<Item Name=\"Stream\" ID=\"" +
           streamId + "\" IsSet=\"" + streamSet + "\"" + streamAttributes + "><Format>" + pixels + alignment +
           enumOf("Compressions", "None") + enumOf("LineOrders", "BottomUp") + enumOf("PixelOrders", "RightLeft") +
           enumOf("PixelGenders", "WhiteIsZero") + enumOf("BitOrders", "LSBFirst") + "</Format>" + frame +
           "</Item></List></Streams></Item></List></ImageSources></Item></List></DocumentSources></Scanner>";
  }
};

// Describes the first 40 lines of a front side: the side's count already includes the block's own
// lines, so the offset is 40 - 40 = 0.
BlockMetadataInput Input() {
  BlockMetadataInput in;
  // The two resolutions differ, so a mix-up of the axes would change Left and Top.
  in.window.scan_parameter.XRes = 200;
  in.window.scan_parameter.YRes = 100;
  in.window.scan_parameter.ScanMethod = 1;
  // At 24 bits a pixel, 600 bytes make 600 * 8 / 24 = 200 pixels of width.
  SetWindowField(in.window, kBytesPerLineOffset, 600);
  // Comes out as EstimateLength; the template itself holds 2200 there, so a value left unfilled
  // would show.
  SetWindowField(in.window, kLinesToDeliverOffset, 1100);
  in.dwLines = 40;
  // Has to match Doc's sourceId, or the search for the document source fails before anything else
  // is read.
  in.strSourceID = "Feeder";
  in.job.dwFrontLines = 40;
  return in;
}

// GoogleTest makes a new fixture for each test, so a replaced template_ or a set cache_ does not
// reach the next one.
class MetadataBuilder : public ::testing::Test {
 protected:
  // The result text, or "" with the failure reason kept.
  std::string Build(const BlockMetadataInput& in, const std::string& settings) {
    // A text that cannot be converted becomes an empty one, which the builder reports as a parse
    // failure.
    std::u16string current = platform::utf8_to_utf16(settings).value_or(u"");
    platform::Bstr out;
    // Cleared before the call so that a reason left by an earlier Build cannot upset the check on
    // success below.
    failure_.clear();
    // Lives for this call alone: what the cache keeps for later blocks has to hold good after this
    // string is gone.
    const platform::Bstr currentBstr{current};
    bool ok = cache_ == nullptr ? FillBlockMetadata(in, template_.c_str(), current.c_str(), out, failure_)
                                : FillBlockMetadata(in, template_.c_str(), currentBstr.get(), *cache_, out, failure_);
    // Success goes with a text and failure with a reason. Both pairings are checked here, so they
    // hold for every test that builds through this helper.
    EXPECT_EQ(ok, !out.is_null());
    EXPECT_EQ(ok, failure_.empty()) << failure_;
    return ok ? out.to_utf8().value_or("") : "";
  }

  // Builds once without a cache and once through `cache`: the text and the
  // failure must be the same.
  void ExpectKeptAsFresh(const BlockMetadataInput& in, const std::string& settings, BlockMetadataCache& cache) {
    // Runs without the cache first, so the expected text owes nothing to what earlier blocks left
    // behind.
    cache_ = nullptr;
    const std::string fresh = Build(in, settings);
    // Copied now because the second Build clears failure_.
    const std::string freshFailure = failure_;
    // Stays set after the return, so a later Build in the same test goes through this cache too.
    cache_ = &cache;
    EXPECT_EQ(Build(in, settings), fresh);
    EXPECT_EQ(failure_, freshFailure);
  }

  // Empty when the resource cannot be loaded. Tests may replace it, since Build reads it anew on
  // each call.
  std::u16string template_ = LoadXmlResource(AdapterResources(), kResultTemplateResource).value_or(u"");
  std::string failure_;
  BlockMetadataCache* cache_ = nullptr;  // none: the settings are read for every block
};

TEST_F(MetadataBuilder, TheTemplateResourceIsCrLfTextWithTwoBlankIndents) {
  ASSERT_FALSE(template_.empty());
  // The 24 characters end after the first blank of the third line: 8 + 2 for the root tag, 2 + 9 +
  // 2 for Address, and 1.
  EXPECT_EQ(template_.substr(0, 24), u"<Result>\r\n  <Address>\r\n ");
  const std::u16string end = u"\r\n  <EstimateLength>2200</EstimateLength>\r\n</Result>\r\n";
  EXPECT_EQ(template_.substr(template_.size() - end.size()), end);
  // Counts line feeds without a carriage return before them; the test for index 0 keeps the look
  // back inside the text.
  std::size_t bare = 0;
  for (std::size_t i = 0; i < template_.size(); ++i)
    bare += template_[i] == u'\n' && (i == 0 || template_[i - 1] != u'\r');
  EXPECT_EQ(bare, 0u);
  EXPECT_NE(template_.find(u"\r\n    <USB_PID>04B7</USB_PID>\r\n"), std::u16string::npos);
}

TEST_F(MetadataBuilder, FormatComesFromTheCurrentStream) {
  std::string xml = Build(Input(), Doc().Text());
  ASSERT_FALSE(xml.empty()) << failure_;
  // Width is 600 * 8 / 24 = 200 from the window, while Left and Top are the frame's edges scaled
  // by XRes and YRes. The format names are the document's current values.
  const std::pair<const char*, const char*> fields[] = {
      {"Format/Pixels", "RGB"},
      {"Format/Interleave", "Plane"},
      {"Format/Alignment", "4"},
      {"Format/Compression", "None"},
      {"Format/LineOrder", "BottomUp"},
      {"Format/PixelOrder", "RightLeft"},
      {"Format/PixelGender", "WhiteIsZero"},
      {"Format/BitOrder", "LSBFirst"},
      {"Format/BitsPerPixel", "24"},
      {"ImageDimensions/Width", "200"},
      {"ImageDimensions/Left", "200"},
      {"ImageDimensions/Top", "30"},
      {"EstimateLength", "1100"},
      {"Address/USB_PID", "04B7"},  // no device ids given
  };
  for (const auto& [path, value] : fields) EXPECT_EQ(TextAt(xml, std::string("/Result/") + path), value) << path;
}

// Makes one fault at a time in an otherwise good pair of block and settings, and expects the exact
// reason of the step that meets it.
TEST_F(MetadataBuilder, EachFailingStepNamesItself) {
  struct Case {
    const char* what;
    std::function<void(BlockMetadataInput&, Doc&)> change;
    std::string failure;
  };
  // A value that is absent and one that is out of range give the same reason: bit depth fails
  // alike when missing, 0 or -8. A side of 39 lines cannot hold a block of 40, as the offset would
  // be -1. An XPath 1.0 literal has no escape for its own quote, so an ID with both kinds of quote
  // cannot be written as one literal.
  const std::vector<Case> cases = {
      {"unknown source", [](BlockMetadataInput& in, Doc&) { in.strSourceID = "Flatbed"; },
       "SetContext(//Item[@Name=\"DocumentSource\"][@ID=\"Flatbed\"]) failed"},
      {"no rear side",
       [](BlockMetadataInput& in, Doc&) {
         // The document has a front side only. The rear line count is set as well, so the missing
         // side is the one thing wrong.
         in.job.bRearSide = true;
         in.job.dwRearLines = 40;
       },
       "SetContext(.//Item[@Name=\"ImageSource\"][@IsSet=\"true\"]) failed"},
      {"no stream set", [](BlockMetadataInput&, Doc& d) { d.streamSet = "false"; },
       "SetContext(.//Item[@Name=\"Stream\"][@IsSet=\"true\"]) failed"},
      {"empty stream ID", [](BlockMetadataInput&, Doc& d) { d.streamId = ""; }, "strTemp.find(Streams ID) failed"},
      {"no pixels", [](BlockMetadataInput&, Doc& d) { d.pixels = ""; },
       "GetString(Pixels/Enum/Value[@IsCurrent=\"true\"]) failed"},
      {"no interleave",
       [](BlockMetadataInput&, Doc& d) {
         // Keeps Pixels and drops Interleaves, which moves the failure on to the next read.
         d.pixels = "<Pixels><Enum><Value IsCurrent=\"true\">RGB</Value></Enum></Pixels>";
       },
       "GetString(Interleaves/Enum/Value[@IsCurrent=\"true\"]) failed"},
      {"alignment 0",
       [](BlockMetadataInput&, Doc& d) { d.alignment = "<Alignments><Range><Value>0</Value></Range></Alignments>"; },
       "GetInt(Alignments/Range/Value) failed"},
      {"no alignment", [](BlockMetadataInput&, Doc& d) { d.alignment = ""; }, "GetInt(Alignments/Range/Value) failed"},
      {"no bit depth", [](BlockMetadataInput&, Doc& d) { d.streamAttributes = ""; },
       "GetAttributeInt(kBITDEPTH) failed"},
      {"bit depth 0", [](BlockMetadataInput&, Doc& d) { d.streamAttributes = " BitDepth=\"0\""; },
       "GetAttributeInt(kBITDEPTH) failed"},
      {"negative bit depth", [](BlockMetadataInput&, Doc& d) { d.streamAttributes = " BitDepth=\"-8\""; },
       "GetAttributeInt(kBITDEPTH) failed"},
      {"no left", [](BlockMetadataInput&, Doc& d) { d.frame = "<Frame><Top>0</Top></Frame>"; },
       "GetInt(Frame/Left) failed"},
      {"negative top", [](BlockMetadataInput&, Doc& d) { d.frame = "<Frame><Top>-5</Top><Left>0</Left></Frame>"; },
       "GetInt(Frame/Top) failed"},
      {"block beyond its side", [](BlockMetadataInput& in, Doc&) { in.job.dwFrontLines = 39; },
       "SetInt(LineOffset) failed"},
      {"ID with both quotes", [](BlockMetadataInput& in, Doc&) { in.strSourceID = "a\"b'c"; },
       "SetContext(//Item[@Name=\"DocumentSource\"][@ID=\"\"]) failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both are made anew for each case, so one case's fault does not carry into the next.
    BlockMetadataInput in = Input();
    Doc doc;
    c.change(in, doc);
    EXPECT_EQ(Build(in, doc.Text()), "");
    EXPECT_EQ(failure_, c.failure);
  }
}

TEST_F(MetadataBuilder, UnparsableDocumentsFail) {
  EXPECT_EQ(Build(Input(), "<Scanner><DocumentSources>"), "");
  EXPECT_EQ(failure_, "ParseXML(strCurrenSet) failed");
  EXPECT_EQ(Build(Input(), ""), "");
  EXPECT_EQ(failure_, "ParseXML(strCurrenSet) failed");
  // Replaced last because it stays broken for the rest of the test; the settings are good here, so
  // the reason can come from the template alone.
  template_ = u"<Result><Address>";
  EXPECT_EQ(Build(Input(), Doc().Text()), "");
  EXPECT_EQ(failure_, "ParseXML(strMetaData) failed");
}

TEST_F(MetadataBuilder, SettingsTextIsEscapedInTheResult) {
  Doc doc;
  doc.sourceId = "A&amp;&lt;B'";  // as the attribute is written: A&<B'
  // Parses to C]]>1. XML forbids a plain "]]>" in character data, so the result has to escape this
  // one as well.
  doc.streamId = "C]]&gt;1";
  BlockMetadataInput in = Input();
  // Given unescaped, because it is compared with the attribute's value after parsing.
  in.strSourceID = "A&<B'";
  std::string xml = Build(in, doc.Text());
  ASSERT_FALSE(xml.empty()) << failure_;
  // Looks at the raw text: the ampersand and the less-than sign are escaped and the apostrophe is
  // left plain. The two checks after it read the values back through a parser.
  EXPECT_NE(xml.find("<DocumentSource>A&amp;&lt;B'</DocumentSource>"), std::string::npos) << xml;
  EXPECT_EQ(TextAt(xml, "/Result/Address/DocumentSource"), "A&<B'");
  EXPECT_EQ(TextAt(xml, "/Result/Address/Stream"), "C]]>1");
}

TEST_F(MetadataBuilder, OverScanNeedsFlagsAbilityAndFeeder) {
  struct Case {
    std::uint32_t flags;
    std::uint8_t ability;
    std::uint8_t method;
    const char* overscan;
  };
  // On takes three things together: the top or bottom flag, bit 0x80 of the ability byte, and scan
  // method 1 or 4. The value 0x7F has every bit but that one, and the left flag alone does not
  // count.
  const Case cases[] = {
      {kOverscanTop, 0x80, 1, "On"},  {kOverscanBottom, 0x80, 4, "On"}, {kOverscanLeft, 0x80, 1, "Off"},
      {kOverscanTop, 0x7F, 1, "Off"}, {kOverscanTop, 0x80, 0, "Off"},
  };
  for (const Case& c : cases) {
    BlockMetadataInput in = Input();
    SetWindowField(in.window, kWindowFlagsOffset, c.flags);
    in.ability.bytes[118] = c.ability;
    in.window.scan_parameter.ScanMethod = c.method;
    EXPECT_EQ(TextAt(Build(in, Doc().Text()), "/Result/Address/OverScan"), c.overscan)
        << c.flags << " " << int{c.ability} << " " << int{c.method};
  }
}

TEST_F(MetadataBuilder, ImageFromTheStreamCountsFeederReadyPagesOnlyForAnAdfSource) {
  struct Case {
    const char* source;
    std::uint32_t page;
    std::uint32_t ready;
    const char* image;
  };
  // An ADF source subtracts the ready pages: 3 - 2 = 1. Page 1 with 2 ready gives 0, where a plain
  // unsigned subtraction would wrap to 4294967295. Another source keeps its page number, 3.
  const Case cases[] = {{"ADF", 3, 2, "1"}, {"Feeder", 3, 2, "3"}, {"ADF", 1, 2, "0"}};
  for (const Case& c : cases) {
    Doc doc;
    // Document and block must name the same source, or the build fails before any count is made.
    doc.sourceId = c.source;
    BlockMetadataInput in = Input();
    in.strSourceID = c.source;
    in.job.dwPageNumber = c.page;
    in.job.dwFeederReadyPages = c.ready;
    EXPECT_EQ(TextAt(Build(in, doc.Text()), "/Result/Address/ImageFromTheStream"), c.image) << c.source << c.page;
  }
}

// The library applies the settings' tone to every gray and colour sample:
// their blocks say so, whatever the settings' own table switch, so that a
// reader does not apply it again. A one-bit stream has no tone to apply but
// with the switch on.
TEST_F(MetadataBuilder, GammaAppliedForEveryToneCarryingStream) {
  struct Case {
    const char* depth;
    const char* vrs;  // the table switch's current value, or none
    bool applied;
  };
  for (const Case& c : {Case{"24", nullptr, true}, Case{"24", "Off", true}, Case{"24", "On", true},
                        Case{"8", nullptr, true}, Case{"1", nullptr, false}, Case{"1", "Off", false},
                        Case{"1", "On", true}}) {
    SCOPED_TRACE(std::string(c.depth) + " " + (c.vrs == nullptr ? "-" : c.vrs));
    Doc doc;
    doc.streamAttributes = std::string(" BitDepth=\"") + c.depth + "\"";
    // The 8-bit and 1-bit streams are single channel, so their pixel format has to change along
    // with the depth.
    if (std::string(c.depth) != "24") {
      doc.pixels = "<Pixels><Enum><Value IsCurrent=\"true\">SingleChannel</Value></Enum></Pixels>";
    }
    if (c.vrs != nullptr) {
      // Exactly one of the two values is marked current: when On has no mark, Off gets it.
      const std::string on = std::string(c.vrs) == "On" ? " IsCurrent='true'" : "";
      const std::string off = on.empty() ? " IsCurrent='true'" : "";
      doc.rootExtra = "<UseVRSGammaTable><Enum><Value" + off + ">Off</Value><Value" + on +
                      ">On</Value></Enum></UseVRSGammaTable>";
    }
    const std::string xml = Build(Input(), doc.Text());
    ASSERT_FALSE(xml.empty()) << failure_;
    if (c.applied) {
      // GammaApplied has to follow EstimateLength directly and end the document. The search text
      // has no blanks between tags, so the template's line breaks and indents must be gone too.
      EXPECT_NE(xml.find("<EstimateLength>1100</EstimateLength><GammaApplied>1</GammaApplied></Result>"),
                std::string::npos)
          << xml;
    } else {
      // The element is left out altogether, not written with a 0.
      EXPECT_FALSE(TextAt(xml, "/Result/GammaApplied")) << xml;
    }
  }
}

// One device's blocks, one after the other: kept settings serve only the
// same text, source and side, and a failed read is never kept.
TEST_F(MetadataBuilder, KeptSettingsGiveTheTextOfFreshlyReadOnes) {
  Doc gray;
  gray.pixels = "<Pixels><Enum><Value IsCurrent=\"true\">SingleChannel</Value></Enum></Pixels>";
  gray.streamAttributes = " BitDepth=\"8\"";
  Doc noAlignment;
  noAlignment.alignment = "";
  BlockMetadataInput rear = Input();
  rear.job.bRearSide = true;
  rear.job.dwRearLines = 40;
  // Neither document has this source, so the kept and the fresh build must fail with the same
  // reason.
  BlockMetadataInput flatbed = Input();
  flatbed.strSourceID = "Flatbed";
  // Differs from the first block in its line count and end mark alone, which are not part of the
  // settings.
  BlockMetadataInput later = Input();
  later.job.dwFrontLines = 80;
  later.bEndOfImage = true;
  struct Step {
    const char* what;
    BlockMetadataInput in;
    std::string settings;
  };
  // The order matters, since each step meets what the one before left in the cache. The failing
  // read comes twice to show that its reason is given again, and good settings follow it to show
  // that the failure does not stick.
  const std::vector<Step> steps = {
      {"first block", Input(), Doc().Text()},
      {"next block of the side", later, Doc().Text()},
      {"settings changed", Input(), gray.Text()},
      {"other source", flatbed, gray.Text()},
      {"rear side not in the settings", rear, gray.Text()},
      {"a failing read", Input(), noAlignment.Text()},
      {"the same failing read again", Input(), noAlignment.Text()},
      {"first settings again", later, Doc().Text()},
  };
  BlockMetadataCache cache;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ExpectKeptAsFresh(step.in, step.settings, cache);
  }
  cache_ = &cache;
  // The loop shows only that both ways agree; these two fixed depths show that the text follows a
  // change of settings in the same cache.
  EXPECT_EQ(TextAt(Build(Input(), gray.Text()), "/Result/Format/BitsPerPixel"), "8");
  EXPECT_EQ(TextAt(Build(Input(), Doc().Text()), "/Result/Format/BitsPerPixel"), "24");
}

// A side's next blocks are made from its last block's text: each must read
// as the template filled afresh, whatever changed between two blocks.
TEST_F(MetadataBuilder, BlocksMadeFromTheLastBlockReadAsFreshlyFilledOnes) {
  // The side's count includes the block's own lines: block(80, 40) starts at 80 - 40 = 40.
  auto block = [](std::uint32_t sideLines, std::uint32_t lines, bool end = false) {
    BlockMetadataInput in = Input();
    in.job.dwFrontLines = sideLines;
    in.dwLines = lines;
    in.bEndOfImage = end;
    return in;
  };
  auto changed = [&](const std::function<void(BlockMetadataInput&)>& change) {
    BlockMetadataInput in = block(120, 40);
    change(in);
    return in;
  };
  BlockMetadataInput rear = block(0, 30);
  rear.job.bRearSide = true;
  rear.job.dwRearLines = 30;
  rear.job.dwImageNumber = 2;
  // Same side as the block before, but its offset grows from 0 to 1100 - 70 = 1030, and it ends
  // the side.
  BlockMetadataInput rearEnd = rear;
  rearEnd.job.dwRearLines = 1100;
  rearEnd.dwLines = 70;
  rearEnd.bEndOfImage = true;
  // Settings and template have defaults, so a step names them only when they differ from the first
  // block's.
  struct Step {
    const char* what;
    BlockMetadataInput in;
    std::string settings = Doc().Text();
    std::u16string templateXml = LoadXmlResource(AdapterResources(), kResultTemplateResource).value_or(u"");
  };
  std::u16string otherTemplate = LoadXmlResource(AdapterResources(), kResultTemplateResource).value_or(u"");
  // Matches element text that ends in USB, not the tags that begin with it. The new word is one
  // character longer, which shifts all the text after it.
  otherTemplate.replace(otherTemplate.find(u"USB</"), 3, u"SCSI");
  Doc gray;
  gray.pixels = "<Pixels><Enum><Value IsCurrent=\"true\">SingleChannel</Value></Enum></Pixels>";
  gray.streamAttributes = " BitDepth=\"8\"";
  Doc adf;
  adf.sourceId = "ADF";
  // Lengths of numbers change from block to block: the line count goes from 7 to 1000 and the
  // offset from 87 - 7 = 80 to 1087 - 1000 = 87, so a kept text cannot be patched at a fixed
  // width. Block (40, 41) fails, and the one after it must still come out right.
  const std::vector<Step> steps = {
      {"first block", block(40, 40)},
      {"second block", block(80, 40)},
      {"a shorter block", block(87, 7)},
      {"a block of more digits", block(1087, 1000)},
      {"the side's last block", block(1100, 13, true)},
      {"an empty last block", block(1100, 0, true)},
      {"a blank side", block(0, 0, true)},
      {"after the blank side", block(40, 40)},
      {"a block larger than its side", block(40, 41)},
      {"after the failure", block(80, 40)},
      {"the rear side", rear},
      {"the rear side's end", rearEnd},
      {"next page", changed([](BlockMetadataInput& in) { in.job.dwPageNumber = 2; })},
      {"next image", changed([](BlockMetadataInput& in) { in.job.dwImageNumber = 3; })},
      {"feeder-ready pages of an ADF", changed([](BlockMetadataInput& in) {
         // The source changes in the block and in the settings together, since the ready pages
         // count for an ADF source alone.
         in.strSourceID = "ADF";
         in.job.dwFeederReadyPages = 1;
       }), adf.Text()},
      {"another window", changed([](BlockMetadataInput& in) { SetWindowField(in.window, kBytesPerLineOffset, 300); })},
      {"another resolution", changed([](BlockMetadataInput& in) { in.window.scan_parameter.YRes = 300; })},
      {"overscan asked", changed([](BlockMetadataInput& in) { SetWindowField(in.window, kWindowFlagsOffset, kOverscanTop); })},
      {"overscan offered", changed([](BlockMetadataInput& in) {
         // This step has the flag and the ability; the step before had the flag alone, so OverScan
         // turns from Off to On between them.
         SetWindowField(in.window, kWindowFlagsOffset, kOverscanTop);
         in.ability.bytes[118] = 0x80;
       })},
      {"the device's ids", changed([](BlockMetadataInput& in) {
         in.dwVendorId = 0x1234;
         in.dwProductId = 0xABCD;
       })},
      {"other settings", block(120, 40), gray.Text()},
      {"another template", block(160, 40), gray.Text(), otherTemplate},
      {"the first settings again", block(200, 40)},
  };
  BlockMetadataCache cache;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Set before the comparison, so the fresh and the kept build use the same template.
    template_ = step.templateXml;
    ExpectKeptAsFresh(step.in, step.settings, cache);
  }
  cache_ = &cache;
  // Continues the last step's side with the same settings and template: 240 - 40 gives offset 200.
  // Length stays 0 until the block that ends the side, which reports the 250 lines delivered.
  const std::string next = Build(block(240, 40), Doc().Text());
  EXPECT_EQ(TextAt(next, "/Result/Address/LineOffset"), "200");
  EXPECT_EQ(TextAt(next, "/Result/Address/NumberOfLines"), "40");
  EXPECT_EQ(TextAt(next, "/Result/ImageDimensions/Length"), "0");
  EXPECT_EQ(TextAt(Build(block(250, 10, true), Doc().Text()), "/Result/ImageDimensions/Length"), "250");
}

TEST_F(MetadataBuilder, StreamIdsFromNodePaths) {
  struct Case {
    const char* path;
    const char* ids;  // "document image stream", or the failure
  };
  // IDs are looked for in the order document source, image source, stream, and the first one
  // missing names the failure. Further conditions after an ID are passed over. An Item without an
  // ID must not borrow the one of a later Item, and an empty ID or one without its closing quote
  // counts as missing.
  const Case cases[] = {
      {"/Scanner/DocumentSources/List/Item[@ID=\"Feeder\"]/ImageSources/List/Item[@ID=\"Back1\"]"
       "/Streams/List/Item[@ID=\"Gray2\"]",
       "Feeder Back1 Gray2"},
      {"/Scanner/DocumentSources/List/Item[@ID=\"ADF\"][@DependsOnValue=\"x\"]/ImageSources/List/Item[@ID=\"Front1\"]"
       "/Streams/List/Item[@ID=\"Mono1\"][@DependsOnValue=\"y\"]",
       "ADF Front1 Mono1"},
      {"/Scanner/Streams/List/Item[@ID=\"Gray2\"]", "strTemp.find(DocumentSources) failed"},
      {"/Scanner/DocumentSources/List/Item/ImageSources/List/Item[@ID=\"Back1\"]",
       "strTemp.find(DocumentSources ID) failed"},
      {"/Scanner/DocumentSources/List/Item[@ID=\"\"]/ImageSources", "strTemp.find(DocumentSources ID) failed"},
      {"/Scanner/DocumentSources/List/Item[@ID=\"F\"]/Streams/List/Item[@ID=\"G\"]",
       "strTemp.find(ImageSources) failed"},
      {"/Scanner/DocumentSources/List/Item[@ID=\"F\"]/ImageSources/List/Item[@ID=\"B",
       "strTemp.find(ImageSources ID) failed"},
      {"/Scanner/DocumentSources/List/Item[@ID=\"F\"]/ImageSources/List/Item[@ID=\"B\"]",
       "strTemp.find(Streams) failed"},
      {"/Scanner/DocumentSources/List/Item[@ID=\"F\"]/ImageSources/List/Item[@ID=\"B\"]/Streams/List/Item",
       "strTemp.find(Streams ID) failed"},
      {"", "strTemp.find(DocumentSources) failed"},
  };
  for (const Case& c : cases) {
    std::string failure;
    std::optional<StreamIds> ids = StreamIdsFromNodePath(c.path, failure);
    std::string got = ids ? ids->documentSource + " " + ids->imageSource + " " + ids->stream : failure;
    EXPECT_EQ(got, c.ids) << c.path;
  }
}

TEST_F(MetadataBuilder, TwoThreadsBuildTheSameText) {
  const std::string expected = Build(Input(), Doc().Text());
  ASSERT_FALSE(expected.empty());
  const std::u16string current = platform::utf8_to_utf16(Doc().Text()).value_or(u"");
  // Result and reason are local to each round, and each thread fills its own list; the template
  // and the settings are shared but only read.
  auto worker = [&](std::vector<std::string>& texts) {
    for (int i = 0; i < 50; ++i) {
      platform::Bstr out;
      std::string failure;
      FillBlockMetadata(Input(), template_.c_str(), current.c_str(), out, failure);
      texts.push_back(out.to_utf8().value_or(failure));
    }
  };
  std::vector<std::string> a, b;
  std::thread first(worker, std::ref(a));
  // std::thread copies its arguments, so the list has to be wrapped in std::ref for the worker to
  // fill this one.
  std::thread second(worker, std::ref(b));
  // Both threads must be done before their lists are read and before the shared texts go out of
  // scope.
  first.join();
  second.join();
  for (const std::string& text : a) EXPECT_EQ(text, expected);
  for (const std::string& text : b) EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace lld

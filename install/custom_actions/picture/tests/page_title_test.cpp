// Code pages and titles of installation pages, from their bytes and files.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "install/custom_actions/picture/page_title.h"
#include "platform/files/path_mapping.h"
#include "platform/testing/temp_machine_root.h"

namespace picture {
namespace {

// Checks how a page's code page and title are found, first from tables of raw bytes and then from
// files under a test root reached by Windows paths. The tables pin the exact matching, such as
// case-sensitive tags and a charset value that ends at a quote or at the end of the text. Titles
// are expected in UTF-8 whatever the page's own encoding, and an empty title stands for each kind
// of failure.
TEST(PageCodePage, OnlyTheTwoNamedCharsetsCount) {
  struct Case {
    const char* bytes;
    std::uint32_t codePage;
  };
  const Case cases[] = {
      {"<meta content=\"text/html; charset=windows-1251\">", 1251},
      {"<meta content=\"text/html; charset=windows-1252\">", 1252},
      {"charset=windows-1251", 1251},                      // value runs to the end
      {"<meta charset=\"windows-1251\">", 0},              // quote right after "charset="
      {"<meta content=\"text/html; charset=utf-8\">", 0},
      {"<meta content=\"text/html; Charset=windows-1251\">", 0},  // case-sensitive
      {"charset=windows-1251x\"", 0},
      {"no charset here", 0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(GetPageCodePage(c.bytes), c.codePage) << c.bytes;
  // A value longer than 255 bytes is cut there.
  EXPECT_EQ(GetPageCodePage("charset=" + std::string(300, 'w')), 0u);
}

TEST(PageTitle, TitlesFromPageText) {
  struct Case {
    std::string bytes;
    std::string title;
  };
  // The NUL case passes its length because a plain literal would stop at the NUL: 7 bytes of start
  // tag, 3 of "cut", the NUL and 8 of end tag make 19. The charset cases have no opening quote,
  // since a quote right after "charset=" would give code page 0.
  const Case cases[] = {
      {"<html><head><title>Duneskipper 9X Setup</title></head>", "Duneskipper 9X Setup"},
      {"<title>LF only</title>\n<body>\n</body>\n", "LF only"},
      {"<title>CR LF</title>\r\n<body>\r\n", "CR LF"},
      {"<title></title>", ""},
      {"<TITLE>upper</TITLE>", ""},  // case-sensitive
      {"<title>no end", ""},
      {"no start</title>", ""},
      {"</title><title>reversed", ""},
      {std::string("<title>cut\0</title>", 19), ""},  // text ends at a NUL
      {"<meta charset=windows-1251\"><title>\xD3\xF1\xF2\xE0\xED\xEE\xE2\xEA\xE0</title>",
       "\xD0\xA3\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xBA\xD0\xB0"},  // "Установка"
      {"<meta charset=windows-1252\"><title>Caf\xE9 \x80</title>", "Caf\xC3\xA9 \xE2\x82\xAC"},
      {"<title>ANSI \xFC</title>", "ANSI \xC3\xBC"},  // no charset: the system's page
      {"<meta charset=windows-1251\"><title>\x98</title>", "\xEF\xBF\xBD"},  // undefined in 1251
  };
  for (const Case& c : cases) EXPECT_EQ(PageTitleOfText(c.bytes), c.title) << c.bytes;
}

class PageTitleFile : public platform::testing::MachineRootTest {};

TEST_F(PageTitleFile, ReadsPagesWhateverTheirLineEndsAndRefusesWhatIsNoPage) {
  const std::filesystem::path folder = root().drive_c() / "Pages";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "lf.htm") << "<html>\n<title>Page One</title>\n</html>\n";
  std::ofstream(folder / "crlf.htm") << "<html>\r\n<title>Page Two</title>\r\n</html>\r\n";
  EXPECT_EQ(GetPageTitle("C:\\Pages\\lf.htm"), "Page One");
  // The file was made as crlf.htm, so this also needs the path lookup to ignore case.
  EXPECT_EQ(GetPageTitle("C:\\Pages\\CRLF.HTM"), "Page Two");
  EXPECT_EQ(GetPageTitle("C:\\Pages\\missing.htm"), "");
  EXPECT_EQ(GetPageTitle("C:\\Pages"), "");
  // An assertion that stops the test, because without the FIFO the empty title below would only
  // show a missing file. Opening a FIFO for reading normally waits for a writer, so a reader that
  // doesn't check the file's type would hang here.
  ASSERT_EQ(::mkfifo((folder / "fifo.htm").c_str(), 0600), 0);
  EXPECT_EQ(GetPageTitle("C:\\Pages\\fifo.htm"), "");  // would block a reader
}

}  // namespace
}  // namespace picture

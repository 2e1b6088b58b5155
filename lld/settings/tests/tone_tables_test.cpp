// Tone-table and matrix texts: what parses, where entries are read, and
// that a text that fails leaves the table as it was.
#include <gtest/gtest.h>

#include "lld/settings/tests/settings_fixture.h"
#include "lld/settings/tone_tables.h"

namespace lld::testing {
namespace {

// Checks the parsers for tone tables and colour matrices, which read entries at fixed positions
// once line breaks and runs of spaces are folded. Entries writes a table in a chosen number format
// and separator, and each test parses such texts and looks at single elements. Tables are filled
// beforehand so that a partial write would show.
std::string Entries(int count, const char* format, const char* separator) {
  std::string text;
  for (int k = 0; k < count; ++k) {
    char entry[16];
    // 7 is odd, so 256 entries take 256 different values and a misplaced entry is noticed. Entry
    // 37 is 259 & 0xFF = 3.
    std::snprintf(entry, sizeof entry, format, (k * 7) & (count == 9 ? 0xFFF : 0xFF));
    if (k > 0) text += separator;
    text += entry;
  }
  return text;
}

TEST(ToneTables, GammaTexts) {
  struct Row {
    const char* name;
    std::string text;
    bool parses;
  };
  const std::string good = Entries(256, "0x%02X", " ");
  // An entry starts every five characters, so entry 100 has its first digit at 502. The inserted
  // character at 10 pushes entry 2 and all later ones off their places, and two tabs do the same
  // because they are not folded into one.
  const Row rows[] = {
      {"spaces", good, true},
      {"lower-case digits", Entries(256, "0x%02x", " "), true},
      {"line breaks and runs of spaces fold", Entries(256, "0x%02X", " \r\n   "), true},
      {"separators are not read", Entries(256, "0x%02X", ","), true},
      {"tabs do not fold", Entries(256, "0x%02X", "\t\t"), false},
      {"255 entries", Entries(255, "0x%02X", " "), false},
      {"a wider entry shifts the rest", std::string(good).insert(10, "0"), false},
      {"not hexadecimal", std::string(good).replace(5 * 100 + 2, 1, "G"), false},
      {"upper-case prefix", std::string(good).replace(5 * 3 + 1, 1, "X"), false},
      {"sign", std::string(good).replace(5 * 3 + 2, 1, "-"), false},
      {"empty", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GammaTable table;
    table.fill(0xEE);
    EXPECT_EQ(ParseGammaText(row.text, table, false), row.parses);
    if (!row.parses) {
      // Entry 0 of the good text is 0, so 0xEE here shows that a fault as late as entry 100 still
      // wrote nothing.
      EXPECT_EQ(table[0], 0xEE);
      continue;
    }
    for (int k = 0; k < 256; ++k) ASSERT_EQ(table[k], (k * 7) & 0xFF) << k;
    EXPECT_EQ(table[256], 0xEE);  // the one-byte form leaves the upper half alone
  }
}

TEST(ToneTables, WordGammaFillsBothBytes) {
  GammaTable table{};
  ASSERT_TRUE(ParseGammaText(IdentityGammaText(256), table, true));
  for (int k = 0; k < 256; ++k) {
    // Each value takes two bytes, high byte first: entry 127 gives 0x00 at 254 and 0x7F at 255.
    EXPECT_EQ(table[2 * k], 0);
    EXPECT_EQ(table[2 * k + 1], k);
  }
}

TEST(ToneTables, MatrixTexts) {
  struct Row {
    std::string text;
    bool parses;
  };
  // The fourth text is one character longer than a good one (54 against 53), so it fails for its
  // shifted entries and not for being short.
  const Row rows[] = {
      {"0x400 0x000 0x000 0x000 0x400 0x000 0x000 0x000 0x400", true},
      {"0x0D4 0x2CB 0x048\n0x0D4 0x2CB 0x048\r\n0x0D4 0x2CB 0x048", true},
      {"0x400 0x000 0x000 0x000 0x400 0x000 0x000 0x000", false},
      {"0x40 0x000 0x000 0x000 0x400 0x000 0x000 0x000 0x400 0", false},
      {"0x400 0x000 0x000 0x000 0x400 0x000 0x000 0x000 0x40Z", false},
  };
  for (const Row& row : rows) {
    ColorMatrix matrix{};
    EXPECT_EQ(ParseMatrixText(row.text, matrix), row.parses) << row.text;
  }
  ColorMatrix matrix{};
  ASSERT_TRUE(ParseMatrixText("0x0D4 0x2CB 0x048 0x0D4 0x2CB 0x048 0x0D4 0x2CB 0xFFF", matrix));
  EXPECT_EQ(matrix[0], 0x0D4);
  EXPECT_EQ(matrix[1], 0x2CB);
  EXPECT_EQ(matrix[8], 0xFFF);
}

}  // namespace
}  // namespace lld::testing

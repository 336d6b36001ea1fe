// Trimming Unicode and ASCII white space.
#include "kivo/base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo::base {
namespace {

TEST(TrimText, BytesThatAreNotUtf8NeverHideTheWhiteSpaceAfterThem) {
  struct Case {
    std::string in, end, both;
  } cases[] = {
      {"\x80  \n", "\x80", "\x80"},
      {" \xF0\x9F \t", " \xF0\x9F", "\xF0\x9F"},
      {"\xE2\x80 x \r\n", "\xE2\x80 x", "\xE2\x80 x"},
      {"\xE2\x80\x83 \xC3\xBC\xE2\x80\x83", "\xE2\x80\x83 \xC3\xBC",
       "\xC3\xBC"},  // em spaces around ü
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_end_text(c.in), c.end);
    EXPECT_EQ(trim_text(c.in), c.both);
  }
}

TEST(TrimAscii, RemovesOnlyAsciiWhiteSpace) {
  EXPECT_EQ(trim_ascii(" \t\r\n\fmain \xC2\xA0\n"), "main \xC2\xA0");
  EXPECT_EQ(trim_ascii(" \n "), "");
}

TEST(SplitWords, RunsOfUnicodeWhiteSpaceSeparateAndBrokenBytesStayInTheirWord) {
  using Words = std::vector<std::string>;
  EXPECT_EQ(split_words(""), Words{});
  EXPECT_EQ(split_words(" \t\r\n"), Words{});
  EXPECT_EQ(split_words("  LISTEN 0\t4096  0.0.0.0:3000 \r"),
            (Words{"LISTEN", "0", "4096", "0.0.0.0:3000"}));
  // A no-break space and an ideographic space separate; a stray byte is part of its word.
  EXPECT_EQ(split_words("a\xC2\xA0"
                        "b\xE3\x80\x80"
                        "c\x80"
                        "d"),
            (Words{"a", "b",
                   "c\x80"
                   "d"}));
}

}  // namespace
}  // namespace kivo::base

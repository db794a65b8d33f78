#include "core/address.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "case_names.hpp"

namespace ossaria {
namespace {
using test::PrintTo;

struct OriginCase {
  std::string text;
  std::optional<std::string> origin;
};

class ServerOriginTest : public testing::TestWithParam<OriginCase> {};

TEST_P(ServerOriginTest, YieldsTheCanonicalOriginOrNothing) {
  const auto& [text, origin] = GetParam();
  EXPECT_EQ(server_origin(text), origin) << "text: " << text;
  if (origin) {
    EXPECT_EQ(server_origin(*origin), origin) << "not idempotent";
    EXPECT_EQ(server_origin_view(text), std::optional<std::string_view>(*origin));
  } else {
    EXPECT_EQ(server_origin_view(text), std::nullopt);
  }
}

INSTANTIATE_TEST_SUITE_P(
    AddressRule, ServerOriginTest,
    testing::Values(
        OriginCase{"https://host/path?x", "https://host"}, OriginCase{"https://host", "https://host"},
        OriginCase{"http://host/", "http://host"}, OriginCase{"https://host?x/y", "https://host"},
        OriginCase{"https://h#a/b", "https://h"}, OriginCase{"http://a://b", "http://a:"},
        OriginCase{"https://a/c://d", "https://a"}, OriginCase{"HTTP://host", std::nullopt},
        OriginCase{"Https://host", std::nullopt}, OriginCase{"ftp://host", std::nullopt},
        OriginCase{"httpx://host", std::nullopt}, OriginCase{"://host", std::nullopt},
        OriginCase{"host", std::nullopt}, OriginCase{"http:/host", std::nullopt},
        OriginCase{"https:host", std::nullopt}, OriginCase{"", std::nullopt},
        OriginCase{"https://", std::nullopt}, OriginCase{"https:///path", std::nullopt},
        OriginCase{"https://?q", std::nullopt}, OriginCase{"https://#f", std::nullopt},
        OriginCase{" https://host", std::nullopt}, OriginCase{"https://Host:444/x", "https://Host:444"},
        OriginCase{"https://user:pw@host/x", "https://user:pw@host"},
        OriginCase{"https://a b/c", "https://a b"}, OriginCase{"https://host\\path", "https://host\\path"},
        OriginCase{"https://:", "https://:"}, OriginCase{"https://b\xC3\xBC" "cher/x", "https://b\xC3\xBC" "cher"},
        OriginCase{"https://%41\t\x01/", "https://%41\t\x01"},
        OriginCase{std::string("https://a\0b/c", 13), std::string("https://a\0b", 11)},
        OriginCase{"xhttps://host", std::nullopt}, OriginCase{"http:://host", std::nullopt}),
    test::NameBy<&OriginCase::text>());

// The authority is scanned a word at a time: every end position, each of
// the three end characters, and bytes that differ from them only in the
// high bit, which must end nothing.
TEST(ServerOrigin, EndsTheAuthorityAtEveryPosition) {
  for (std::size_t length = 1; length <= 24; ++length) {
    for (const char end : {'/', '?', '#'}) {
      std::string authority;
      for (std::size_t i = 0; i < length; ++i) authority += "a\xAF\xBF\xA3\x80\xFF"[i % 6];
      const std::string text = "https://" + authority + end + "x/y";
      EXPECT_EQ(server_origin(text), "https://" + authority) << length << end;
      EXPECT_EQ(server_origin("https://" + authority), "https://" + authority) << length;
    }
  }
}

TEST(ServerOrigin, LongAuthorityIsCopiedWhole) {
  const std::string authority(1 << 20, 'a');
  EXPECT_EQ(server_origin("https://" + authority + "/x"), "https://" + authority);
}

struct TrimCase {
  std::string name;
  std::string text;
  std::string trimmed;
};

// "U00A0" for the UTF-8 character that starts `text`.
std::string code_point_name(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text.front());
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  char name[12];
  std::snprintf(name, sizeof name, "U%04X", static_cast<unsigned>(code));
  return name;
}

class TrimTest : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, RemovesWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim_white_space(GetParam().text), GetParam().trimmed);
}

// Each White_Space character, alone at each end.
INSTANTIATE_TEST_SUITE_P(
    EachWhiteSpace, TrimTest,
    testing::ValuesIn([] {
      std::vector<TrimCase> cases;
      for (const std::string space :
           {"\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80",
            "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
            "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
            "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"}) {
        cases.push_back({code_point_name(space), space + "x" + space, "x"});
      }
      return cases;
    }()),
    test::NameBy<&TrimCase::name>());

INSTANTIATE_TEST_SUITE_P(
    Edges, TrimTest,
    testing::Values(TrimCase{"Empty", "", ""}, TrimCase{"OnlyWhiteSpace", " \t\r\n ", ""},
                    TrimCase{"AddressWithALineEnd", "  https://host/lobby\r\n", "https://host/lobby"},
                    TrimCase{"InnerSpace", "a b", "a b"},
                    // The byte-order mark and other format characters stay.
                    TrimCase{"ByteOrderMark", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
                    TrimCase{"ZeroWidthSpace", "x\xE2\x80\x8B", "x\xE2\x80\x8B"},
                    TrimCase{"RunsOfMixedWhiteSpace", "\xC2\xA0\xE3\x80\x80 x \xE2\x80\xA8\n", "x"},
                    // A character whose last bytes look like white space stays whole.
                    TrimCase{"CutCharacter", "x\xE2\x80", "x\xE2\x80"},
                    TrimCase{"LoneContinuationByte", "\x85x", "\x85x"}),
    test::NameBy<&TrimCase::name>());

struct Utf8Case {
  std::string name;
  std::string bytes;
  bool valid;
};

class Utf8Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, AcceptsOnlyWellFormedUtf8) {
  EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Strict, Utf8Test,
    testing::Values(Utf8Case{"Empty", "", true}, Utf8Case{"Ascii", "https://host", true},
                    Utf8Case{"TwoBytes", "b\xC3\xBC", true}, Utf8Case{"ByteOrderMark", "\xEF\xBB\xBF", true},
                    Utf8Case{"FourBytes", "\xF0\x9F\x8E\xAE", true},
                    Utf8Case{"LastCodePoint", "\xF4\x8F\xBF\xBF", true},
                    Utf8Case{"BeforeTheSurrogates", "\xED\x9F\xBF", true},
                    Utf8Case{"OverlongSlash", "\xC0\xAF", false},
                    Utf8Case{"OverlongInThreeBytes", "\xE0\x80\xAF", false},
                    Utf8Case{"OverlongInFourBytes", "\xF0\x80\x80\xAF", false},
                    Utf8Case{"Surrogate", "\xED\xA0\x80", false},        // U+D800
                    Utf8Case{"PastTheLastCodePoint", "\xF4\x90\x80\x80", false},
                    Utf8Case{"LeadByteF5", "\xF5\x80\x80\x80", false}, Utf8Case{"ByteFF", "\xFF", false},
                    Utf8Case{"LoneContinuationByte", "\x80", false},
                    Utf8Case{"CutShort", "\xE2\x82", false},
                    Utf8Case{"LeadByteThenAscii", "\xC3(", false},
                    Utf8Case{"Utf16WithAByteOrderMark", std::string("\xFF\xFEh\0", 4), false}),
    test::NameBy<&Utf8Case::name>());

}  // namespace
}  // namespace ossaria

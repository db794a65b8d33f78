// Origins as the engines spell them: one table (tests/data/origins.tsv),
// the same on Linux, under Wine (ICU or Windows' own IDN functions), in
// Chromium's and in WebKitGTK's own parsers.
#include <gtest/gtest.h>

#include <vector>

#include "case_names.hpp"
#include "core/current_server.hpp"
#include "core/origin.hpp"

namespace ossaria {
namespace test {
extern const std::string_view ORIGIN_CASES;
}  // namespace test
namespace {
using test::PrintTo;

struct OriginCase {
  std::string address;
  std::optional<std::string> origin;
};

// The engine whose spelling the launcher follows on this system: the
// WebView2 runtime's Chromium, or WebKitGTK, which reads hosts with the
// same ICU as the core.
#ifdef _WIN32
constexpr std::string_view ENGINE = "chromium";
#else
constexpr std::string_view ENGINE = "webkit";
#endif

std::vector<OriginCase> origin_cases() {
  std::vector<OriginCase> cases;
  std::string_view rest = test::ORIGIN_CASES;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    const std::size_t tab = line.find('\t');
    if (line.empty() || line.starts_with('#') || tab == std::string_view::npos) continue;
    std::string_view origin = line.substr(tab + 1);
    const std::size_t notes = std::min(origin.find('\t'), origin.size());
    // Where the URL Standard gives an origin and this system's engine
    // another, the launcher follows the engine; where the standard refuses,
    // it refuses, whatever an engine opens.
    if (origin.substr(0, notes) != "-") {
      for (std::string_view rest_of_notes = origin.substr(notes); !rest_of_notes.empty();) {
        rest_of_notes.remove_prefix(1);
        const std::string_view note = rest_of_notes.substr(0, rest_of_notes.find(' '));
        rest_of_notes.remove_prefix(note.size());
        if (note.starts_with(ENGINE) && note.substr(ENGINE.size()).starts_with('=')) {
          origin = note.substr(ENGINE.size() + 1);
        }
      }
    }
    origin = origin.substr(0, origin.find('\t'));
    cases.push_back({std::string(line.substr(0, tab)),
                     origin == "-" ? std::nullopt : std::optional<std::string>(origin)});
  }
  return cases;
}

class CanonicalOrigin : public testing::TestWithParam<OriginCase> {};

TEST_P(CanonicalOrigin, IsTheOriginTheUrlStandardGives) {
  EXPECT_EQ(canonical_origin(GetParam().address), GetParam().origin);
}

// Both sides of every comparison come out of the same function: a canonical
// origin is its own canonical origin, and matches the address it came from.
TEST_P(CanonicalOrigin, IsStableAndMatchesItsAddress) {
  const auto origin = canonical_origin(GetParam().address);
  if (!origin) return;
  EXPECT_EQ(canonical_origin(*origin), origin);
  EXPECT_TRUE(CurrentServer(GetParam().address).holds(*origin + "/some/path?q#f"));
}

INSTANTIATE_TEST_SUITE_P(Table, CanonicalOrigin, testing::ValuesIn(origin_cases()), test::NameBy<&OriginCase::address>());

// A table that failed to parse would pass every case above by having none.
TEST(CanonicalOrigin, TheTableParses) {
  const auto cases = origin_cases();
  ASSERT_FALSE(cases.empty());
  EXPECT_EQ(cases.front().address, "https://host");
  EXPECT_EQ(cases.back().origin, std::nullopt);
}

TEST(CurrentServer, WithoutAnAddressOrWithOneNoEngineOpensHoldsNothing) {
  for (const auto& in_force : {std::optional<std::string>(), std::optional<std::string>("https://host:99999")}) {
    const CurrentServer current(in_force);
    EXPECT_FALSE(current.holds("https://host/"));
    EXPECT_FALSE(current.holds("https://host:99999/"));
  }
}

}  // namespace
}  // namespace ossaria

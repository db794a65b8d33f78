// Whether the engine's sandbox is asked for, and what the player is told
// where it cannot be made.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "case_names.hpp"
#include "core/sandbox.hpp"

namespace ossaria {
namespace {
namespace fs = std::filesystem;
using test::PrintTo;

struct WantedCase {
  const char* name;
  std::optional<std::string> variable;
  bool wanted;
};

const WantedCase WANTED_CASES[] = {
    {"unset", std::nullopt, true},
    {"off", "off", false},
    {"empty", "", true},
    {"on", "on", true},
    {"OFF_in_capitals", "OFF", true},
    {"zero", "0", true},
    {"off_with_space", "off ", true},
};

class SandboxWanted : public testing::TestWithParam<WantedCase> {};

TEST_P(SandboxWanted, OnlyOffLeavesItOut) {
  const auto& c = GetParam();
  const EnvironmentLookup environment = [&c](const char* name) -> std::optional<fs::path> {
    if (std::string(name) != SANDBOX_VARIABLE || !c.variable) return std::nullopt;
    return fs::path(*c.variable);
  };
  EXPECT_EQ(sandbox_wanted(environment), c.wanted);
}

INSTANTIATE_TEST_SUITE_P(Variable, SandboxWanted, testing::ValuesIn(WANTED_CASES), test::NameBy<&WantedCase::name>{});

TEST(SandboxMissing, StartsWithoutItSayingWhyAndHowToSilenceIt) {
  std::ostringstream errors;
  EXPECT_TRUE(start_without_sandbox(errors, "bwrap: Creating new namespace failed"));
  EXPECT_EQ(errors.str(),
            "ossaria: the game runs without the engine's sandbox: bwrap: Creating new namespace failed "
            "(OSSARIA_SANDBOX=off starts without it and says nothing)\n");
}

}  // namespace
}  // namespace ossaria

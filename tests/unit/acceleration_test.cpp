// The GPU compositing rule: the device folder's entries and the
// environment in, the engine's policy out; and the folder as read.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "case_names.hpp"
#include "core/acceleration.hpp"
#include "temporary_folder.hpp"

namespace ossaria {
namespace {
namespace fs = std::filesystem;

using Variables = std::map<std::string, std::string>;

EnvironmentLookup lookup(const Variables& variables) {
  return [variables](const char* name) -> std::optional<fs::path> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return fs::path(found->second);
  };
}

std::ostream& operator<<(std::ostream& out, HardwareAcceleration acceleration) {
  switch (acceleration) {
    case HardwareAcceleration::EngineDefault: return out << "EngineDefault";
    case HardwareAcceleration::Off: return out << "Off";
    case HardwareAcceleration::On: return out << "On";
  }
  return out << "?";
}

struct RuleCase {
  std::string name;
  std::vector<DeviceEntry> entries;
  std::optional<std::string> variable;  // OSSARIA_HARDWARE_ACCELERATION, when set
  HardwareAcceleration expected;
};

// So a failure prints the case, not the struct's bytes.
void PrintTo(const RuleCase& rule, std::ostream* out) {
  *out << "{";
  for (const auto& entry : rule.entries) *out << " " << entry.name << (entry.usable ? "" : " (closed)");
  *out << " } " << HARDWARE_ACCELERATION_VARIABLE << "=" << rule.variable.value_or("(unset)") << " -> "
       << rule.expected;
}

class AccelerationRule : public testing::TestWithParam<RuleCase> {};

TEST_P(AccelerationRule, ChoosesThePolicy) {
  Variables variables;
  if (GetParam().variable) variables[HARDWARE_ACCELERATION_VARIABLE] = *GetParam().variable;
  const auto choice = choose_hardware_acceleration(GetParam().entries, lookup(variables));
  EXPECT_EQ(choice.acceleration, GetParam().expected);
  EXPECT_FALSE(choice.reason.empty());
}

const DeviceEntry CARD{"card0", true};
const DeviceEntry NODE{"renderD128", true};
const DeviceEntry CLOSED_NODE{"renderD128", false};
const DeviceEntry SECOND_NODE{"renderD129", true};

INSTANTIATE_TEST_SUITE_P(
    Machines, AccelerationRule,
    testing::Values(
        RuleCase{"NoFolderOrEmpty", {}, std::nullopt, HardwareAcceleration::Off},
        RuleCase{"DisplayCardOnly", {CARD}, std::nullopt, HardwareAcceleration::Off},
        RuleCase{"RenderNode", {CARD, NODE}, std::nullopt, HardwareAcceleration::EngineDefault},
        RuleCase{"RenderNodeThisUserCannotOpen", {CARD, CLOSED_NODE}, std::nullopt, HardwareAcceleration::Off},
        RuleCase{"OneOfTwoNodesOpens", {CLOSED_NODE, SECOND_NODE}, std::nullopt,
                 HardwareAcceleration::EngineDefault},
        RuleCase{"NameOnlyContainsIt", {{"by-path-renderD128", true}}, std::nullopt, HardwareAcceleration::Off},
        RuleCase{"AutoIsTheRuleWithANode", {NODE}, "auto", HardwareAcceleration::EngineDefault},
        RuleCase{"AutoIsTheRuleWithout", {CARD}, "auto", HardwareAcceleration::Off},
        RuleCase{"NeverOverANode", {NODE}, "never", HardwareAcceleration::Off},
        RuleCase{"NeverWithoutANode", {CARD}, "never", HardwareAcceleration::Off},
        RuleCase{"AlwaysWithoutANode", {}, "always", HardwareAcceleration::On},
        RuleCase{"AlwaysOverAClosedNode", {CLOSED_NODE}, "always", HardwareAcceleration::On},
        RuleCase{"AlwaysWithANode", {NODE}, "always", HardwareAcceleration::On},
        RuleCase{"CapitalsAreNotKnown", {}, "ALWAYS", HardwareAcceleration::Off},
        RuleCase{"TrailingSpaceIsNotKnown", {NODE}, "never ", HardwareAcceleration::EngineDefault},
        RuleCase{"EmptyIsTheRule", {NODE}, "", HardwareAcceleration::EngineDefault},
        RuleCase{"OtherWordIsTheRule", {}, "on", HardwareAcceleration::Off}),
    test::NameBy<&RuleCase::name>{});

// The whole choice for a real folder: what it prints, and only when asked.
struct DebugCase {
  std::string name;
  std::optional<std::string> debug;  // OSSARIA_DEBUG, when set
  bool prints;
};

void PrintTo(const DebugCase& debug, std::ostream* out) {
  *out << DEBUG_VARIABLE << "=" << debug.debug.value_or("(unset)") << (debug.prints ? " prints" : " is quiet");
}

class AccelerationDebug : public testing::TestWithParam<DebugCase> {};

TEST_P(AccelerationDebug, SaysTheChoiceOnceOnlyWhenAsked) {
  const TemporaryFolder folder;
  std::ofstream(folder.path() / "renderD128").put('\0');
  Variables variables{{HARDWARE_ACCELERATION_VARIABLE, "never"}};
  if (GetParam().debug) variables[DEBUG_VARIABLE] = *GetParam().debug;
  std::ostringstream debug;
  EXPECT_EQ(hardware_acceleration(folder.path(), lookup(variables), debug), HardwareAcceleration::Off);
  if (GetParam().prints) {
    EXPECT_EQ(debug.str(), "ossaria: hardware acceleration: off (OSSARIA_HARDWARE_ACCELERATION=never)\n");
  } else {
    EXPECT_EQ(debug.str(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Variables, AccelerationDebug,
                         testing::Values(DebugCase{"Unset", std::nullopt, false}, DebugCase{"Empty", "", false},
                                         DebugCase{"Zero", "0", false}, DebugCase{"One", "1", true},
                                         DebugCase{"Yes", "yes", true}),
                         test::NameBy<&DebugCase::name>{});

TEST(AccelerationDebugLine, NamesTheNodeTheRuleFound) {
  const TemporaryFolder folder;
  std::ofstream(folder.path() / "renderD128").put('\0');
  std::ostringstream debug;
  EXPECT_EQ(hardware_acceleration(folder.path(), lookup({{DEBUG_VARIABLE, "1"}}), debug),
            HardwareAcceleration::EngineDefault);
  EXPECT_EQ(debug.str(), "ossaria: hardware acceleration: the engine's default (render node renderD128 can be opened)\n");
}

// The engine's own variables that go with the choice, never over the
// player's.
struct VariablesCase {
  std::string name;
  HardwareAcceleration acceleration;
  Variables environment;
  std::vector<std::string> expected;  // NAME=VALUE, in order
};

void PrintTo(const VariablesCase& rule, std::ostream* out) {
  *out << rule.acceleration << " with " << rule.environment.size() << " variables set";
}

class EngineVariables : public testing::TestWithParam<VariablesCase> {};

TEST_P(EngineVariables, GoWithTheChoice) {
  std::vector<std::string> set;
  for (const auto& variable : engine_variables(GetParam().acceleration, lookup(GetParam().environment))) {
    set.push_back(variable.name + "=" + variable.value);
  }
  EXPECT_EQ(set, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, EngineVariables,
    testing::Values(
        VariablesCase{"OffLeavesOutTheDmabufRenderer", HardwareAcceleration::Off, {},
                      {"WEBKIT_DISABLE_DMABUF_RENDERER=1"}},
        VariablesCase{"OffKeepsThePlayersValue", HardwareAcceleration::Off,
                      {{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}}, {}},
        VariablesCase{"OffKeepsThePlayersEmptyValue", HardwareAcceleration::Off,
                      {{"WEBKIT_DISABLE_DMABUF_RENDERER", ""}}, {}},
        VariablesCase{"OnNeedsTheRenderer", HardwareAcceleration::On, {}, {}},
        VariablesCase{"TheEnginesDefaultNeedsTheRenderer", HardwareAcceleration::EngineDefault, {}, {}}),
    test::NameBy<&VariablesCase::name>{});

TEST(DeviceFolder, MissingFolderHasNoEntries) {
  const TemporaryFolder folder;
  EXPECT_TRUE(read_device_folder(folder.path() / "dri").empty());
}

TEST(DeviceFolder, ListsEachEntryWithWhetherItOpens) {
  const TemporaryFolder folder;
  std::ofstream(folder.path() / "card0").put('\0');
  std::ofstream(folder.path() / "renderD128").put('\0');
#ifndef _WIN32
  // A node whose device is gone, as a stale link in a container's /dev.
  fs::create_symlink(folder.path() / "nothing", folder.path() / "renderD129");
#endif
  std::map<std::string, bool> found;
  for (const auto& entry : read_device_folder(folder.path())) found[entry.name] = entry.usable;
  std::map<std::string, bool> expected{{"card0", true}, {"renderD128", true}};
#ifndef _WIN32
  expected["renderD129"] = false;
#endif
  EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace ossaria

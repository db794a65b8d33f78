// Whether the engine's sandbox is asked for, and what the player is told
// where it cannot be made.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "case_names.hpp"
#include "core/sandbox.hpp"
#include "temporary_folder.hpp"

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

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

EnvironmentLookup lookup(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const char* name) -> std::optional<fs::path> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return fs::path(found->second);
  };
}

// An absolute folder as this system spells one (the core's tests run under
// Wine too, where "/c" names no drive).
#ifdef _WIN32
constexpr const char* ABSOLUTE_CACHE = "C:/c";
#else
constexpr const char* ABSOLUTE_CACHE = "/c";
#endif

TEST(LauncherCache, UnderTheCacheGLibFinds) {
  EXPECT_EQ(launcher_cache_folder(lookup({{"HOME", "/home/p"}})), fs::path("/home/p/.cache/ossaria"));
  EXPECT_EQ(launcher_cache_folder(lookup({{"HOME", "/home/p"}, {"XDG_CACHE_HOME", ABSOLUTE_CACHE}})),
            fs::path(ABSOLUTE_CACHE) / "ossaria");
  EXPECT_EQ(launcher_cache_folder(lookup({{"HOME", "/home/p"}, {"XDG_CACHE_HOME", "rel"}})),
            fs::path("/home/p/.cache/ossaria"))
      << "a relative one is ignored";
  EXPECT_EQ(system_temporary_folder(lookup({})), fs::path("/tmp"));
  EXPECT_EQ(system_temporary_folder(lookup({{"TMPDIR", ""}})), fs::path("/tmp"));
  EXPECT_EQ(system_temporary_folder(lookup({{"TMPDIR", "/t"}})), fs::path("/t"));
}

#ifndef _WIN32
TEST(PulseServer, OnlyTheUsualSocketWhereNoneIsNamed) {
  TemporaryFolder base;
  fs::create_directories(base.path() / "pulse");
  const auto runtime = base.path().string();
  EXPECT_EQ(narrowed_pulse_server(lookup({{"XDG_RUNTIME_DIR", runtime}})), std::nullopt) << "no socket there";
  { std::ofstream(base.path() / "pulse" / "native") << "x"; }
  EXPECT_EQ(narrowed_pulse_server(lookup({{"XDG_RUNTIME_DIR", runtime}})), std::nullopt) << "a file, no socket";
  fs::remove(base.path() / "pulse" / "native");
  const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto path = (base.path() / "pulse" / "native").string();
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::copy(path.begin(), path.end(), address.sun_path);
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(narrowed_pulse_server(lookup({{"XDG_RUNTIME_DIR", runtime}})), "unix:" + path);
  EXPECT_EQ(narrowed_pulse_server(lookup({{"XDG_RUNTIME_DIR", runtime}, {"PULSE_SERVER", "tcp:h"}})), std::nullopt)
      << "the player's own choice stays";
  EXPECT_EQ(narrowed_pulse_server(lookup({})), std::nullopt);
  close(listening);
}
#endif

// Where the system's temporary folder can't take the rule list, the
// launcher's own cache folder does, if it can.
struct ReplacementCase {
  const char* name;
  const char* tmpdir;  // under the test's folder; "file" is made a file
  bool cache_works;
  bool replaced;
};

const ReplacementCase REPLACEMENT_CASES[] = {
    {"working", "works", true, false},
    {"missing", "missing", true, true},
    {"a_file", "file", true, true},
    {"missing_and_no_cache", "missing", false, false},
    {"working_and_no_cache", "works", false, false},
};

class TemporaryReplacement : public testing::TestWithParam<ReplacementCase> {};

TEST_P(TemporaryReplacement, OnlyWhereTheSystemsFails) {
  const auto& c = GetParam();
  TemporaryFolder base;
  fs::create_directories(base.path() / "works");
  { std::ofstream(base.path() / "file") << "x"; }
  { std::ofstream(base.path() / "cache-file") << "x"; }
  const auto cache = base.path() / (c.cache_works ? "cache" : "cache-file") / "ossaria";
  const auto environment = lookup({{"TMPDIR", (base.path() / c.tmpdir).string()}});
  const auto replacement = temporary_folder_replacement(environment, cache);
  EXPECT_EQ(replacement.has_value(), c.replaced);
  if (replacement) {
    EXPECT_EQ(*replacement, cache / "tmp");
    EXPECT_TRUE(folder_takes_files(*replacement));
#ifndef _WIN32
    EXPECT_EQ(fs::status(*replacement).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
  }
  EXPECT_FALSE(temporary_folder_replacement(environment, std::nullopt) && c.replaced) << "no cache folder";
  EXPECT_EQ(std::distance(fs::directory_iterator(base.path() / "works"), fs::directory_iterator()), 0)
      << "the probe leaves nothing";
}

INSTANTIATE_TEST_SUITE_P(Folders, TemporaryReplacement, testing::ValuesIn(REPLACEMENT_CASES),
                         test::NameBy<&ReplacementCase::name>{});

}  // namespace
}  // namespace ossaria

// Whether the game's pages run in the engine's sandbox. On Linux that is
// WebKit's bubblewrap sandbox: its web processes get their own mount, PID
// and network namespaces and a seccomp filter. Some machines cannot make
// one (no user namespaces in a container; Ubuntu's AppArmor restriction of
// unprivileged user namespaces); there the launcher still starts, without
// it, and says so on standard error, as a player asked to choose between
// no game and a game without the engine's second wall would choose the game.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/saved_server.hpp"

namespace ossaria {

// "off": the view is made without the sandbox, and nothing is said.
inline constexpr const char* SANDBOX_VARIABLE = "OSSARIA_SANDBOX";

// True unless the variable says off.
bool sandbox_wanted(const EnvironmentLookup& environment);

// Where the sandbox cannot be made: tells `errors` why and that the pages
// run without it; true, the view is made all the same.
bool start_without_sandbox(std::ostream& errors, std::string_view reason);

// Where the top-level rule list can't be compiled at all: tells `errors`
// why; true, the navigation policy then refuses other origins before their
// request in every frame, the engine having no other way to refuse them at
// top level only.
bool refuse_other_origins_everywhere(std::ostream& errors, std::string_view reason);

// The temporary folder the engine compiles the top-level rule list in, as
// GLib finds it (g_get_tmp_dir: TMPDIR when set and not empty, else /tmp).
std::filesystem::path system_temporary_folder(const EnvironmentLookup& environment);

// The launcher's own folder in the player's cache (XDG_CACHE_HOME, else
// ~/.cache; a relative one is ignored, as GLib ignores it).
std::filesystem::path launcher_cache_folder(const EnvironmentLookup& environment);

// The launcher's cache folder, made private to the player if missing;
// nothing where it can't be made.
std::optional<std::filesystem::path> own_cache_folder(const EnvironmentLookup& environment);

// The sound server's socket by its path, where the player's environment
// names none (PULSE_SERVER unset) and it is the usual one in the runtime
// folder: WebKit then binds only that socket into the sandbox, not the
// whole XDG_RUNTIME_DIR/pulse folder, writable (BubblewrapLauncher.cpp,
// bindPulse). Nothing otherwise.
std::optional<std::string> narrowed_pulse_server(const EnvironmentLookup& environment);

// Whether a folder takes a new file of a few pages (a missing folder, a
// file, a read-only or a full file system do not); what it tried is gone.
bool folder_takes_files(const std::filesystem::path& folder);

// Where the rule list should be compiled when the system's temporary
// folder can't take it: a folder in the launcher's own cache folder
// (own_cache_folder), made if missing, when that one can. Nothing when the system's folder works, or
// when neither does (the confinement then falls back on the navigation
// policy, see TOP_LEVEL_RULES_MISSING_NOTICE).
std::optional<std::filesystem::path> temporary_folder_replacement(
    const EnvironmentLookup& environment, const std::optional<std::filesystem::path>& own_cache);

// What the player is told in the window, once, at the next page.
inline constexpr std::string_view SANDBOX_OFF_NOTICE =
    "This game runs without the web engine's sandbox on this computer, so a harmful page could reach more "
    "of it. Ask the game's host or see the Ossaria README (\"The game's code in WebKit's sandbox\").";
inline constexpr std::string_view TOP_LEVEL_RULES_MISSING_NOTICE =
    "Ossaria could not set up its guard in the temporary folder, so it blocks every page of another site in "
    "this run, frames of other sites inside the game too. Free some space or fix TMPDIR, then start again.";

// Notices of the start-up the window shows once, over the next page that
// commits.
struct StartNotices {
  std::vector<std::string> pending;
  void add(std::string_view text);
  // The pending ones, one per line; empty once taken.
  std::string take();
};

}  // namespace ossaria

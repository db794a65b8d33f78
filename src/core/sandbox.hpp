// Whether the game's pages run in the engine's sandbox. On Linux that is
// WebKit's bubblewrap sandbox: its web processes get their own mount, PID
// and network namespaces and a seccomp filter. Some machines cannot make
// one (no user namespaces in a container; Ubuntu's AppArmor restriction of
// unprivileged user namespaces); there the launcher still starts, without
// it, and says so on standard error, as a player asked to choose between
// no game and a game without the engine's second wall would choose the game.
#pragma once

#include <iosfwd>
#include <string_view>

#include "core/saved_server.hpp"

namespace ossaria {

// "off": the view is made without the sandbox, and nothing is said.
inline constexpr const char* SANDBOX_VARIABLE = "OSSARIA_SANDBOX";

// True unless the variable says off.
bool sandbox_wanted(const EnvironmentLookup& environment);

// Where the sandbox cannot be made: tells `errors` why and that the pages
// run without it; true, the view is made all the same.
bool start_without_sandbox(std::ostream& errors, std::string_view reason);

}  // namespace ossaria

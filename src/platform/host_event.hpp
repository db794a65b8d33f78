// What page messages become on their way into the event loop: the one
// user event type the core and the platform layer both know.
#pragma once

#include <string>
#include <variant>

namespace ossaria {

// Show the setup page again, filled with the address in force.
struct ChangeServer {};

// A text to connect to, posted by a page that was allowed to name the
// server when it sent it.
struct Connect {
  std::string text;
};

using HostEvent = std::variant<ChangeServer, Connect>;

}  // namespace ossaria

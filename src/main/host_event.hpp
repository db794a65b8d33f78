// What page messages become on their way into the event loop.
#pragma once

#include <string>
#include <variant>

namespace ossaria {

// Show the setup page again, filled with the address in force.
struct ChangeServer {};

// A text a page posted as an address, with the URL of the top-level
// document that sent it. Messages from child frames never become a Connect.
struct Connect {
  std::string text;
  std::string sender_url;
};

using HostEvent = std::variant<ChangeServer, Connect>;

}  // namespace ossaria

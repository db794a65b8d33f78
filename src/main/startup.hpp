// Start-up: everything the launcher does before the event loop takes over.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "main/current_server.hpp"
#include "main/saved_server.hpp"
#include "platform/platform.hpp"

namespace ossaria {

inline constexpr int FATAL_EXIT_STATUS = 101;

using EventLoopFactory = std::function<std::unique_ptr<EventLoop>()>;

// Writes "message: reason" to `errors` and gives the status to exit with.
int fatal_stop(std::ostream& errors, std::string_view message, std::string_view reason);

WindowSettings window_settings();

ViewSettings view_settings(const std::filesystem::path& data_folder,
                           std::shared_ptr<CurrentServer> current,
                           std::shared_ptr<EventProxy> proxy,
                           const std::optional<std::string>& saved_address);

// The whole run: start-up, then the event loop until the window closes.
int run_launcher(const EnvironmentLookup& environment, const EventLoopFactory& create_loop,
                 std::ostream& errors);

}  // namespace ossaria

// Start-up: everything the launcher does before the event loop takes over.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/current_server.hpp"
#include "core/fatal.hpp"
#include "core/navigation.hpp"
#include "core/sandbox.hpp"
#include "core/saved_server.hpp"
#include "platform/platform.hpp"

namespace ossaria {

using EventLoopFactory = std::function<std::unique_ptr<EventLoop>()>;

struct ShowSetupPage {
  std::string address;
  std::string message;
};
struct OpenAddress {
  std::string address;
};
using FirstContent = std::variant<ShowSetupPage, OpenAddress>;

WindowSettings window_settings();

// Why the window could not be made where there was no display: each system
// tried and the variable that named its display, an empty one told from
// one not set.
std::string no_display_reason(const NoDisplay& tried);

// What the view opens first: the saved address when an engine can open it,
// else the setup page, with a sentence when a saved address is the reason.
FirstContent first_content(const std::optional<std::string>& saved_address);

// The first content in the view, once the view is ready.
bool show_first_content(BrowserView& view, AskedPage& asked, const FirstContent& first);

// `page_post_function` is the engine's message channel
// (EventLoop::page_post_function), which the page bridge calls.
// `notices` gathers what the view's set-up tells the player; `asked` is the
// event handler's too.
ViewSettings view_settings(const std::filesystem::path& data_folder, bool keep_profile,
                           std::shared_ptr<StartNotices> notices, std::shared_ptr<CurrentServer> current,
                           std::shared_ptr<AskedPage> asked,
                           std::shared_ptr<EventProxy> proxy,
                           std::string_view page_post_function,
                           FirstContent first);

// The whole run: start-up, then the event loop until the window closes.
// `now` is the clock the loss rule counts by.
int run_launcher(const EnvironmentLookup& environment, const EventLoopFactory& create_loop,
                 std::ostream& errors,
                 std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now);

}  // namespace ossaria

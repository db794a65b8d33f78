// Page messages and what the event loop does with them.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "main/current_server.hpp"
#include "platform/platform.hpp"

namespace ossaria {

// The URL both engines report for a page shown from a string.
inline constexpr std::string_view LAUNCHER_PAGE_URL = "about:blank";

// Turns a page message into a HostEvent and posts it; nothing else. A child
// frame may ask for the setup page but never names the server.
void post_page_message(EventProxy& proxy, std::string_view text, const PageSender& sender);

// An address counts only from the launcher's own page or from a page of the
// server in force, so an embedded or foreign document cannot switch servers.
bool sender_may_connect(std::string_view sender_url, const CurrentServer& current);

class LauncherHandler final : public LoopHandler {
 public:
  LauncherHandler(std::filesystem::path data_folder, std::unique_ptr<BrowserView> view,
                  std::shared_ptr<CurrentServer> current);

  std::optional<int> on_event(LoopEvent event) override;

 private:
  void change_server();
  void connect(const Connect& request);

  std::filesystem::path data_folder_;
  std::unique_ptr<BrowserView> view_;
  std::shared_ptr<CurrentServer> current_;
};

}  // namespace ossaria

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

// Turns a page message into a HostEvent and posts it; nothing else. Any
// document may ask for the setup page. An address counts only from the
// top-level document while it is the launcher's own page or a page of the
// server in force, judged as the message arrives, so an embedded or
// foreign document cannot switch servers and a game page's later address
// still wins over its earlier one.
void post_page_message(EventProxy& proxy, const CurrentServer& current, std::string_view text,
                       const PageSender& sender);

bool sender_may_connect(std::string_view sender_url, const CurrentServer& current);

class LauncherHandler final : public LoopHandler {
 public:
  LauncherHandler(std::filesystem::path data_folder, std::unique_ptr<BrowserView> view,
                  std::shared_ptr<CurrentServer> current);

  std::optional<int> on_event(LoopEvent event) override;

  // The two HostEvent branches, visited: a new event type that is not
  // handled here does not compile.
  void operator()(const ChangeServer&);
  void operator()(const Connect& request);

 private:

  std::filesystem::path data_folder_;
  std::unique_ptr<BrowserView> view_;
  std::shared_ptr<CurrentServer> current_;
};

}  // namespace ossaria

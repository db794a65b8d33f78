// Page messages, the view's reports, and what the event loop does with them.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/current_server.hpp"
#include "platform/platform.hpp"

namespace ossaria {

// A page process that dies again this soon after the last death is not
// reloaded a second time: the setup page comes instead.
inline constexpr std::chrono::seconds CRASH_AGAIN_WITHIN{10};

// How long a server may take the connection without answering before the
// player is told what the launcher is waiting for.
inline constexpr std::chrono::milliseconds SLOW_LOAD_AFTER{3000};

// Ctrl and Shift held and the key's character "s" or "S" (AltGr+Shift+S
// types another character: not this key); where no key of the layout types
// "s", the key in the S position. Alt and the Windows key are not looked at.
bool is_change_server_key(const KeyStroke& key);

// Escape, whatever else is held. Asked only while a page has the window in
// fullscreen: the launcher then takes it and gives the window back, whatever
// the page does with the key, as browsers guarantee.
bool leaves_fullscreen(const KeyStroke& key);

// Turns a page message into a HostEvent and posts it; nothing else. Any
// document may ask for the setup page. An address counts only from the
// top-level document while it is the launcher's own page or a page of the
// server in force, judged as the message arrives, so an embedded or
// foreign document cannot switch servers and a game page's later address
// still wins over its earlier one. While the launcher's setup page is up,
// only that page names the server.
void post_page_message(EventProxy& proxy, const CurrentServer& current, std::string_view text,
                       const PageSender& sender);

bool sender_may_connect(std::string_view sender_url, const CurrentServer& current);

// The setup page with the address and the sentence. Where the engine
// refuses that page (WebView2 takes at most 2 MB, and an address escapes to
// several times its length), the page without the address, saying that the
// address can't be opened. False when the view took neither.
bool show_setup_page_in(BrowserView& view, std::string_view address, std::string_view message = {});

using Clock = std::function<std::chrono::steady_clock::time_point()>;

class LauncherHandler final : public LoopHandler {
 public:
  struct Parts {
    std::filesystem::path data_folder;
    std::unique_ptr<BrowserView> view;
    std::shared_ptr<CurrentServer> current;
    // The fatal stop's message and stream, for a view lost after start-up.
    std::string view_failure;
    std::ostream* errors = nullptr;
    // The first content opened the address in force.
    bool opening_server = false;
    Clock now = std::chrono::steady_clock::now;
  };

  explicit LauncherHandler(Parts parts);

  std::optional<int> on_event(LoopEvent event) override;

  // The HostEvent branches, visited: a new event type that is not handled
  // here does not compile. Only ViewFailed ends the loop.
  std::optional<int> operator()(const ChangeServer&);
  std::optional<int> operator()(const Connect& request);
  std::optional<int> operator()(const LoadReport& report);
  std::optional<int> operator()(const PageGone& gone);
  std::optional<int> operator()(const ViewFailed& failure);

 private:
  void show_setup_page(std::string_view address, std::string_view message = {});
  void open_server(const std::string& address);
  void leave_opening_load();
  bool late_end_of_left_load(std::string_view url);

  Parts parts_;
  // From open_server until a document of the server in force commits.
  bool opening_server_ = false;
  // The origin of a load left before its page came, until it ends.
  std::optional<std::string> left_origin_;
  std::optional<std::chrono::steady_clock::time_point> last_crash_;
};

}  // namespace ossaria

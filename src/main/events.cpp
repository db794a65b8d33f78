#include "main/events.hpp"

#include <type_traits>

#include "main/address.hpp"
#include "main/saved_server.hpp"
#include "pages/pages.hpp"

namespace ossaria {

void post_page_message(EventProxy& proxy, const CurrentServer& current, std::string_view text,
                       const PageSender& sender) {
  if (text == CHANGE_SERVER_MESSAGE) {
    proxy.post(ChangeServer{});
    return;
  }
  if (!sender.top_level || !sender_may_connect(sender.url, current)) return;
  proxy.post(Connect{std::string(text)});
}

bool sender_may_connect(std::string_view sender_url, const CurrentServer& current) {
  if (sender_url == LAUNCHER_PAGE_URL) return true;
  const auto origin = server_origin_view(sender_url);
  return origin && current.holds(*origin);
}

LauncherHandler::LauncherHandler(std::filesystem::path data_folder, std::unique_ptr<BrowserView> view,
                                 std::shared_ptr<CurrentServer> current)
    : data_folder_(std::move(data_folder)), view_(std::move(view)), current_(std::move(current)) {}

std::optional<int> LauncherHandler::on_event(LoopEvent event) {
  return std::visit(
      [this](auto&& loop_event) -> std::optional<int> {
        if constexpr (std::is_same_v<std::decay_t<decltype(loop_event)>, CloseRequested>) {
          return 0;
        } else {
          std::visit(*this, loop_event);
          return std::nullopt;
        }
      },
      event);
}

void LauncherHandler::operator()(const ChangeServer&) {
  const std::string address = current_->copy().value_or("");
  view_->show_html(render_setup_page(address));
}

// The file first, then the address in force, then the load: the navigation
// policy admits the load only because the new address is already in force.
void LauncherHandler::operator()(const Connect& request) {
  auto address = server_origin(trim_white_space(request.text));
  if (!address) return;
  write_saved_server(data_folder_, *address);
  current_->store(*address);
  view_->open_address(*address);
}

}  // namespace ossaria

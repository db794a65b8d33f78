#include "main/startup.hpp"

#include <ostream>

#include "main/events.hpp"
#include "main/navigation.hpp"
#include "main/window_icon.hpp"
#include "pages/pages.hpp"

namespace ossaria {
namespace {

constexpr std::string_view WINDOW_TITLE = "Ossaria";
constexpr std::string_view WINDOW_FAILURE = "couldn't create the window";
constexpr std::string_view BROWSER_ARGUMENTS =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
    "--autoplay-policy=no-user-gesture-required";
constexpr std::string_view TARGET_RUNTIME_VERSION = "145.0.3800.47";

std::string view_failure(std::string_view engine) {
  return "couldn't create the web view (is " + std::string(engine) + " installed?)";
}

FirstContent first_content(const std::optional<std::string>& saved_address) {
  if (saved_address) return OpenAddress{*saved_address};
  return ShowHtml{render_setup_page("")};
}

}  // namespace

int fatal_stop(std::ostream& errors, std::string_view message, std::string_view reason) {
  errors << message << ": " << reason << std::endl;
  return FATAL_EXIT_STATUS;
}

WindowSettings window_settings() {
  return WindowSettings{
      .title = WINDOW_TITLE,
      .inner_width = 1280,
      .inner_height = 800,
      .min_inner_width = 360,
      .min_inner_height = 480,
      .icon_rgba = WINDOW_ICON_RGBA,
      .icon_size = WINDOW_ICON_SIZE,
  };
}

ViewSettings view_settings(const std::filesystem::path& data_folder,
                           std::shared_ptr<CurrentServer> current,
                           std::shared_ptr<EventProxy> proxy,
                           const std::optional<std::string>& saved_address) {
  ViewSettings settings;
  settings.profile_folder = data_folder;
  settings.browser_arguments = BROWSER_ARGUMENTS;
  settings.target_runtime_version = TARGET_RUNTIME_VERSION;
  settings.on_navigation = [current](std::string_view url) { return allow_navigation(*current, url); };
  settings.on_new_window = allow_new_window;
  settings.developer_tools = false;
  settings.document_scripts = {PAGE_BRIDGE_SCRIPT, SHORTCUT_SCRIPT};
  settings.on_page_message = [proxy, current](std::string_view text, const PageSender& sender) {
    post_page_message(*proxy, *current, text, sender);
  };
  // A view left blank by a dead page process would leave the player stuck;
  // the setup page is always a way on.
  settings.on_page_gone = [proxy] { proxy->post(ChangeServer{}); };
  settings.first_content = first_content(saved_address);
  return settings;
}

int run_launcher(const EnvironmentLookup& environment, const EventLoopFactory& create_loop,
                 std::ostream& errors) {
  auto folder = data_folder(environment);
  create_data_folder(folder);
  const auto saved_address = read_saved_server(folder);

  auto loop = create_loop();
  std::shared_ptr<EventProxy> proxy = loop->create_proxy();

  auto window = loop->create_window(window_settings());
  if (!window.value) return fatal_stop(errors, WINDOW_FAILURE, window.error);

  auto current = std::make_shared<CurrentServer>(saved_address);

  auto view = loop->create_view(*window.value, view_settings(folder, current, proxy, saved_address));
  if (!view.value) return fatal_stop(errors, view_failure(loop->engine_name()), view.error);

  return loop->run(std::make_unique<LauncherHandler>(std::move(folder), std::move(view.value),
                                                     std::move(current)));
}

}  // namespace ossaria

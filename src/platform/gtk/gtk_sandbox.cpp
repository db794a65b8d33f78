#include "platform/gtk/gtk_sandbox.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>
#include <glib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace ossaria::gtk {
namespace {

// The paths WebKit is built with (BWRAP_EXECUTABLE, DBUS_PROXY_EXECUTABLE);
// Debian's package depends on bubblewrap and xdg-dbus-proxy for them.
constexpr const char* BWRAP = "/usr/bin/bwrap";
constexpr const char* DBUS_PROXY = "/usr/bin/xdg-dbus-proxy";

std::string first_line(const char* text) {
  std::string_view line = text != nullptr ? text : "";
  line = line.substr(0, line.find('\n'));
  return std::string(line);
}

std::string joined(const char* folder, const char* name) {
  gchar* path = g_build_filename(folder, name, nullptr);
  std::string result(path);
  g_free(path);
  return result;
}

void add_path_list(std::vector<std::string>& paths, const char* variable) {
  const char* value = g_getenv(variable);
  if (value == nullptr) return;
  gchar** parts = g_strsplit(value, ":", -1);
  for (gchar** part = parts; *part != nullptr; ++part) {
    if (**part != '\0') paths.emplace_back(*part);
  }
  g_strfreev(parts);
}

// The unix:path= of a D-Bus address, as WebKit reads it (dbusAddressToPath).
std::optional<std::string> bus_path(const char* address) {
  if (address == nullptr || !g_str_has_prefix(address, "unix:")) return std::nullopt;
  const char* path = std::strstr(address, "path=");
  if (path == nullptr) return std::nullopt;
  path += std::strlen("path=");
  return std::string(path, std::strcspn(path, ","));
}

// Every path of the player's that WebKit 2.50 hands bubblewrap as a
// "--*-bind-try" source for a web process: the X or Wayland socket and
// X authority, PulseAudio's and sndio's sockets and configuration, the
// fontconfig, GStreamer, GTK theme and icon folders, LD_LIBRARY_PATH and
// the profile's media-keys folder (BubblewrapLauncher.cpp: bindX11,
// bindWayland, bindPulse, bindSndio, bindFonts, bindGStreamerData,
// bindGtkData, extraInitializationData; the list matches the arguments
// 2.50.6 passes, read from its --args file). System paths are left out:
// they are the distribution's, as is the web process itself.
std::vector<std::string> bound_paths(const std::optional<std::filesystem::path>& profile) {
  const char* home = g_get_home_dir();
  const char* config = g_get_user_config_dir();
  const char* data = g_get_user_data_dir();
  const char* cache = g_get_user_cache_dir();
  const char* runtime = g_get_user_runtime_dir();
  std::vector<std::string> paths;
  // Wayland's socket on a Wayland display, else X11's.
  GdkDisplay* shown = gdk_display_get_default();
  if (shown != nullptr && GDK_IS_WAYLAND_DISPLAY(shown)) {
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    paths.push_back(joined(runtime, wayland != nullptr ? wayland : "wayland-0"));
  } else {
    if (const char* display = g_getenv("DISPLAY"); display != nullptr && display[0] == ':') {
      paths.push_back("/tmp/.X11-unix/X" + std::string(display + 1, std::strspn(display + 1, "0123456789")));
    }
    const char* authority = g_getenv("XAUTHORITY");
    paths.push_back(authority != nullptr ? std::string(authority) : joined(home, ".Xauthority"));
  }
  if (profile) paths.push_back((*profile / "mediakeys" / "v1").string());
  const char* pulse_server = g_getenv("PULSE_SERVER");
  if (pulse_server == nullptr) {
    paths.push_back(joined(runtime, "pulse"));
  } else if (g_str_has_prefix(pulse_server, "unix:")) {
    paths.emplace_back(pulse_server + std::strlen("unix:"));
  }
  if (const char* client_config = g_getenv("PULSE_CLIENTCONFIG")) paths.emplace_back(client_config);
  for (const auto& [folder, name] : std::vector<std::pair<const char*, const char*>>{
           {config, "pulse"}, {home, ".pulse"}, {home, ".asoundrc"}, {home, ".sndio"},
           {config, "fontconfig"}, {home, ".fontconfig"}, {cache, "fontconfig"}, {home, ".fonts.conf"},
           {config, ".fonts.conf.d"}, {data, "fonts"}, {home, ".fonts"}, {cache, "gstreamer-1.0"},
           {config, "gtk-3.0"}, {data, "themes"}, {home, ".themes"}, {home, ".icons"}}) {
    paths.push_back(joined(folder, name));
  }
  paths.emplace_back(cache);
  add_path_list(paths, "GST_PLUGIN_PATH_1_0");
  add_path_list(paths, "GST_PLUGIN_PATH");
  add_path_list(paths, "GST_PLUGIN_SYSTEM_PATH_1_0");
  add_path_list(paths, "GST_PLUGIN_SYSTEM_PATH");
  paths.push_back(joined(data, "gstreamer-1.0"));
  if (const char* scanner = g_getenv("GST_PLUGIN_SCANNER")) paths.emplace_back(scanner);
  add_path_list(paths, "LD_LIBRARY_PATH");
  return paths;
}

// bubblewrap skips a "-try" source only when it does not exist (ENOENT);
// any other failure to reach it (a file where a folder is on the way, a
// folder the player can't enter, a loop of links) ends the web process at
// once, and WebKit with it.
std::optional<std::string> unreachable(const std::string& path) {
  struct stat found {};
  if (stat(path.c_str(), &found) == 0 || errno == ENOENT) return std::nullopt;
  return path + ": " + g_strerror(errno);
}

// WebKit puts xdg-dbus-proxy, in a bubblewrap of its own, between the web
// processes and the session bus it finds in DBUS_SESSION_BUS_ADDRESS, and
// ends the whole program when the proxy cannot be started ("Failed to
// start dbus proxy", "Failed to fully launch dbus-proxy"). That bubblewrap
// binds the proxy itself and the bus socket's folder without "-try"
// (BubblewrapLauncher.cpp, XDGDBusProxy::launch).
std::optional<std::string> dbus_proxy_fails() {
  const auto bus = bus_path(g_getenv("DBUS_SESSION_BUS_ADDRESS"));
  if (!bus) return std::nullopt;
  if (!g_file_test(DBUS_PROXY, G_FILE_TEST_IS_EXECUTABLE)) {
    return std::string(DBUS_PROXY) + " is not installed or not executable";
  }
  gchar* folder = g_path_get_dirname(bus->c_str());
  struct stat found {};
  std::optional<std::string> fails;
  if (stat(folder, &found) != 0) fails = std::string(folder) + ": " + g_strerror(errno);
  g_free(folder);
  return fails;
}

}  // namespace

BwrapProbe::BwrapProbe() {
  if (!g_file_test(BWRAP, G_FILE_TEST_IS_EXECUTABLE)) {
    missing_ = std::string(BWRAP) + " is not installed";
    collected_ = true;
    return;
  }
  const gchar* argv[] = {BWRAP,   "--die-with-parent", "--unshare-pid", "--unshare-uts", "--unshare-net",
                         "--unshare-ipc", "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev",
                         "/usr/bin/true", nullptr};
  GError* error = nullptr;
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL);
  if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr, flags, nullptr, nullptr, &pid_,
                                nullptr, nullptr, &errors_, &error)) {
    missing_ = std::string(BWRAP) + " cannot be run: " + error->message;
    g_error_free(error);
    collected_ = true;
  }
}

BwrapProbe::~BwrapProbe() { collect(); }

const std::optional<std::string>& BwrapProbe::result() {
  collect();
  return missing_;
}

// Its standard error to the end (bubblewrap's own message), then its status.
void BwrapProbe::collect() {
  if (collected_) return;
  collected_ = true;
  std::string said;
  char chunk[512];
  ssize_t got = 0;
  while ((got = read(errors_, chunk, sizeof chunk)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    said.append(chunk, static_cast<std::size_t>(got));
  }
  close(errors_);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  g_spawn_close_pid(pid_);
  if (!g_spawn_check_wait_status(status, nullptr)) {
    const auto line = first_line(said.c_str());
    missing_ = line.empty() ? std::string(BWRAP) + " failed" : line;
  }
}

std::optional<std::string> sandbox_missing(BwrapProbe& probe, const std::optional<std::filesystem::path>& profile) {
  if (const auto& fails = probe.result()) return fails;
  if (auto fails = dbus_proxy_fails()) return fails;
  for (const auto& path : bound_paths(profile)) {
    if (auto fails = unreachable(path)) return std::string("bwrap can't bind ") + *fails;
  }
  return std::nullopt;
}

void leave_out_missing_accessibility_bus() {
  if (g_getenv("AT_SPI_BUS_ADDRESS") != nullptr || g_getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) return;
  // Where GIO looks next for the session bus; asking GIO itself could
  // autolaunch one through dbus-launch.
  gchar* socket = g_build_filename(g_get_user_runtime_dir(), "bus", nullptr);
  const bool session_bus = g_file_test(socket, G_FILE_TEST_EXISTS);
  g_free(socket);
  if (!session_bus) g_setenv("WEBKIT_A11Y_BUS_ADDRESS", "", FALSE);
}

std::optional<std::string> wayland_socket_outside_sandbox() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_WAYLAND_DISPLAY(display)) return std::nullopt;
  const gchar* name = g_getenv("WAYLAND_DISPLAY");
  if (name == nullptr || !g_path_is_absolute(name)) return std::nullopt;
  return std::string(name);
}

}  // namespace ossaria::gtk

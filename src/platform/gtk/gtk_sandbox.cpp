#include "platform/gtk/gtk_sandbox.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>
#include <glib.h>

#include <string_view>

namespace ossaria::gtk {
namespace {

// The path WebKit is built with (BWRAP_EXECUTABLE); Debian's package depends
// on bubblewrap for it.
constexpr const char* BWRAP = "/usr/bin/bwrap";

std::string first_line(const char* text) {
  std::string_view line = text != nullptr ? text : "";
  line = line.substr(0, line.find('\n'));
  return std::string(line);
}

}  // namespace

std::optional<std::string> sandbox_missing() {
  if (!g_file_test(BWRAP, G_FILE_TEST_IS_EXECUTABLE)) return std::string(BWRAP) + " is not installed";
  const gchar* argv[] = {BWRAP,   "--die-with-parent", "--unshare-pid", "--unshare-uts", "--unshare-net",
                         "--unshare-ipc", "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev",
                         "/usr/bin/true", nullptr};
  gchar* errors = nullptr;
  gint status = 0;
  GError* error = nullptr;
  std::optional<std::string> missing;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr,
                    nullptr, &errors, &status, &error)) {
    missing = std::string(BWRAP) + " cannot be run: " + error->message;
    g_error_free(error);
  } else if (!g_spawn_check_wait_status(status, nullptr)) {
    const auto said = first_line(errors);
    missing = said.empty() ? std::string(BWRAP) + " failed" : said;
  }
  g_free(errors);
  return missing;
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

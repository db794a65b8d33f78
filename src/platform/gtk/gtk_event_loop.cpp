// GTK's main loop carries the launcher's events; GTK makes the window.
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/event_queue.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_sandbox.hpp"

namespace ossaria {
namespace gtk {
namespace {

constexpr std::string_view ENGINE_NAME = "WebKitGTK";
constexpr const char* DESKTOP_INTERFACE_SCHEMA = "org.gnome.desktop.interface";
constexpr const char* COLOR_SCHEME_KEY = "color-scheme";

// The queue's wake-up: an idle source, so events are handled once the
// callback that posted them has returned. g_idle_add may be called from
// any thread: it attaches to the global GMainContext, to which other
// threads may add sources (GLib's g_idle_add and main loop pages).
gboolean dispatch_events(gpointer queue) {
  static_cast<EventQueue*>(queue)->dispatch();
  return G_SOURCE_REMOVE;
}

// The queue's timer: one timeout source at a time.
gboolean on_loop_timer(gpointer data);

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<EventQueue*>(data)->post(CloseRequested{});
  return TRUE;  // the loop's end takes the window down, not GTK
}

gboolean on_end_signal(gpointer data) {
  static_cast<EventQueue*>(data)->post(CloseRequested{});
  return G_SOURCE_CONTINUE;
}

// The display going away is the desktop session ending. Xlib exits the
// process once this returns (XSetIOErrorHandler(3): a handler that
// returns ends the client), so it ends it itself, with the status of a
// normal close (GDK's own handler would exit with 1).
int on_display_lost(Display*) { _exit(0); }

// The same on Wayland. There GDK says so itself, in a message ("Error
// reading events from display: Broken pipe", "Error flushing display: …",
// "Lost connection to Wayland compositor."), then calls _exit(1)
// (gdk/wayland/gdkeventsource.c, GTK 3.24; GTK 4's is the same). A GDK
// message while the compositor's end of the socket is closed is that one,
// and ends the process here first, silently and with the status of a
// normal close; a protocol error (EPROTO, a fault of ours) is left to GDK.
// GDK logs through the structured writer, so that is where it is heard.
// Can go once GDK lets a program handle the lost display itself.
GLogWriterOutput on_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer display) {
  if ((level & G_LOG_LEVEL_MESSAGE) != 0) {
    for (gsize i = 0; i < count; ++i) {
      const auto* value = static_cast<const char*>(fields[i].value);
      if (g_strcmp0(fields[i].key, "GLIB_DOMAIN") != 0 || g_strcmp0(value, "Gdk") != 0) continue;
      wl_display* connection = gdk_wayland_display_get_wl_display(static_cast<GdkDisplay*>(display));
      pollfd socket{.fd = wl_display_get_fd(connection), .events = 0, .revents = 0};
      if (wl_display_get_error(connection) != EPROTO && poll(&socket, 1, 0) == 1 &&
          (socket.revents & (POLLHUP | POLLERR)) != 0) {
        _exit(0);
      }
    }
  }
  return g_log_writer_default(level, fields, count, nullptr);
}

// Keyboard focus follows the window into its content: the view, inside
// whatever single-child containers hold it.
gboolean on_focus_in(GtkWidget* window, GdkEvent*, gpointer) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  while (child != nullptr && GTK_IS_BIN(child) && gtk_bin_get_child(GTK_BIN(child)) != nullptr) {
    child = gtk_bin_get_child(GTK_BIN(child));
  }
  if (child != nullptr) gtk_widget_grab_focus(child);
  return FALSE;
}

void apply_color_scheme(GSettings* settings, const char*, gpointer) {
  gchar* scheme = g_settings_get_string(settings, COLOR_SCHEME_KEY);
  const gboolean dark = g_strcmp0(scheme, "prefer-dark") == 0;
  g_free(scheme);
  // Setting the property reloads GTK's theme even when the value stays the
  // same, tens of ms on the way to the first page request: only a change is
  // worth that.
  GtkSettings* gtk = gtk_settings_get_default();
  gboolean current = FALSE;
  g_object_get(gtk, "gtk-application-prefer-dark-theme", &current, nullptr);
  if (current != dark) g_object_set(gtk, "gtk-application-prefer-dark-theme", dark, nullptr);
}

// The desktop's dark or light choice, where the desktop publishes one.
GSettings* follow_color_scheme() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, DESKTOP_INTERFACE_SCHEMA, TRUE);
  if (schema == nullptr) return nullptr;
  const bool has_key = g_settings_schema_has_key(schema, COLOR_SCHEME_KEY);
  g_settings_schema_unref(schema);
  if (!has_key) return nullptr;
  GSettings* settings = g_settings_new(DESKTOP_INTERFACE_SCHEMA);
  apply_color_scheme(settings, COLOR_SCHEME_KEY, nullptr);
  g_signal_connect(settings, "changed::color-scheme", G_CALLBACK(apply_color_scheme), nullptr);
  return settings;
}

void set_icon(GtkWidget* window, const WindowSettings& settings) {
  const auto expected = static_cast<std::size_t>(settings.icon_size) * settings.icon_size * 4;
  if (settings.icon_size <= 0 || settings.icon_rgba.size() != expected) return;
  // GdkPixbuf takes straight alpha, as the icon data is; it only borrows the
  // bytes, which are static.
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(settings.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                             settings.icon_size, settings.icon_size,
                                             settings.icon_size * 4, nullptr, nullptr);
  if (icon == nullptr) return;
  gtk_window_set_icon(GTK_WINDOW(window), icon);
  g_object_unref(icon);
}

std::optional<std::string> variable(const char* name) {
  const char* value = g_getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// What GDK tried, in its order (GDK_BACKEND, "*" by default: Wayland, then
// X11; docs.gtk.org/gtk3, Running GTK Applications), so the player can see
// which desktop was looked for where. An empty GDK_BACKEND is the default.
NoDisplay display_failure() {
  const auto backends = variable("GDK_BACKEND").value_or("");
  const auto allowed = [&backends](std::string_view backend) {
    return backends.empty() || backends.find('*') != std::string::npos || backends.find(backend) != std::string::npos;
  };
  NoDisplay tried{.tried = {}, .chooser = "GDK_BACKEND=" + backends};
  // libwayland's default when the variable is not set (wl_display_connect(3));
  // Xlib has none.
  if (allowed("wayland")) {
    tried.tried.push_back({"Wayland", "WAYLAND_DISPLAY", variable("WAYLAND_DISPLAY"), "wayland-0"});
  }
  if (allowed("x11")) tried.tried.push_back({"X11", "DISPLAY", variable("DISPLAY"), ""});
  return tried;
}

void on_accessibility_bus(GObject* bus, GAsyncResult* result, gpointer) {
  if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr)) g_variant_unref(reply);
}

// WebKit asks the session bus for the accessibility bus's address, and
// waits, inside the first load_uri, before it starts the first web process
// (WebProcessPoolGLib.cpp); where nothing has started that bus yet (no
// screen reader, GTK's own bridge not loaded), D-Bus starts it then, on the
// way to the first request. Asked here without waiting, D-Bus starts it
// beside GTK's start and the view's, and WebKit's question finds it running.
// Only on a session bus this process already has: asking GIO to find one
// could autolaunch one through dbus-launch.
void start_accessibility_bus() {
  if (g_getenv("AT_SPI_BUS_ADDRESS") != nullptr || g_getenv("WEBKIT_A11Y_BUS_ADDRESS") != nullptr) return;
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    gchar* socket = g_build_filename(g_get_user_runtime_dir(), "bus", nullptr);
    const bool session_bus = g_file_test(socket, G_FILE_TEST_EXISTS);
    g_free(socket);
    if (!session_bus) return;
  }
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;
  g_dbus_connection_call(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                         G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_accessibility_bus, nullptr);
  g_object_unref(bus);
}

class GtkEventLoop final : public EventLoop {
 public:
  GtkEventLoop()
      : main_loop_(g_main_loop_new(nullptr, FALSE)),
        queue_(std::make_shared<EventQueue>(LoopPrimitives{
            .wake = [this] { g_idle_add(dispatch_events, queue_.get()); },
            .quit =
                [this](int code) {
                  quit_asked_ = true;
                  // g_main_loop_quit ends only the outer run: a dialog run
                  // in a loop of its own (gtk_dialog_run, which GTK's file
                  // chooser uses for its "replace the existing file?"
                  // question) keeps the process in it until answered. The
                  // close is the player's: the process ends now, with the
                  // code (nothing of the launcher's is left unwritten; the
                  // engine's processes end with their connection).
                  if (g_main_depth() > 1) {
                    std::fflush(nullptr);
                    _exit(code);
                  }
                  g_main_loop_quit(main_loop_);
                },
            .start_timer =
                [this](std::chrono::milliseconds delay, std::function<void()> fired) {
                  stop_timer();
                  timer_fired_ = std::move(fired);
                  timer_source_ = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
                                                     on_loop_timer, this, nullptr);
                },
            .stop_timer = [this] { stop_timer(); },
        })) {}

  ~GtkEventLoop() override {
    stop_timer();
    for (const guint source : signal_sources_) g_source_remove(source);
    // A wake-up still pending must not find the queue gone.
    while (g_idle_remove_by_data(queue_.get())) {
    }
    g_main_loop_unref(main_loop_);
  }

  GtkEventLoop(const GtkEventLoop&) = delete;
  GtkEventLoop& operator=(const GtkEventLoop&) = delete;

  std::string_view engine_name() const override { return ENGINE_NAME; }
  std::string_view page_post_function() const override { return PAGE_POST_FUNCTION; }

  std::unique_ptr<EventProxy> create_proxy() override { return std::make_unique<QueueProxy>(queue_); }

  Created<Window> create_window(const WindowSettings& settings) override {
    // GTK names its windows after the program: on X11, WM_CLASS is the
    // program name and the program class, by default that name capitalised
    // (docs.gtk.org/gdk3: gdk_get_program_class, gdk_set_program_class); on
    // Wayland the app id is the program name (gdk/wayland/gdkwindow-wayland.c).
    // Desktops match them to the desktop entry of that name. The class is set
    // after GTK's start-up, which would put its default over it.
    const std::string id(settings.application_id);
    if (!id.empty()) g_set_prgname(id.c_str());
    start_accessibility_bus();
    if (!gtk_init_check(nullptr, nullptr)) return {.value = nullptr, .error = {}, .no_display = display_failure()};
    if (!id.empty()) gdk_set_program_class(id.c_str());
    GdkDisplay* display = gdk_display_get_default();
    if (GDK_IS_X11_DISPLAY(display)) XSetIOErrorHandler(on_display_lost);
    // A program may set the writer once (g_log_set_writer_func).
    if (GDK_IS_WAYLAND_DISPLAY(display) && !log_writer_set_) {
      g_log_set_writer_func(on_log, display, nullptr);
      log_writer_set_ = true;
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (window == nullptr) return {nullptr, "GTK made no window"};
    const std::string title(settings.title);
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), settings.inner_width, settings.inner_height);
    GdkGeometry limits{};
    limits.min_width = settings.min_inner_width;
    limits.min_height = settings.min_inner_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
    set_icon(window, settings);
    // No background of its own: the view covers the whole window.
    gtk_widget_set_app_paintable(window, TRUE);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), queue_.get());
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
    auto handle = std::make_unique<GtkWindowHandle>(window);
    gtk_widget_show(window);
    gtk_window_present(GTK_WINDOW(window));
    return {std::move(handle), {}};
  }

  Created<BrowserView> create_view(Window& window, ViewSettings settings) override {
    return create_web_view(static_cast<GtkWindowHandle&>(window), std::move(settings), bwrap_probe_);
  }

  std::unique_ptr<LoopTimer> create_timer() override { return std::make_unique<QueueTimer>(queue_); }

  void timer_ran_out() {
    timer_source_ = 0;
    const auto fired = std::exchange(timer_fired_, nullptr);
    if (fired) fired();
  }

  int run(std::unique_ptr<LoopHandler> handler) override {
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
      signal_sources_.push_back(g_unix_signal_add(signal, on_end_signal, queue_.get()));
    }
    queue_->start(std::move(handler));
    // An event that waited for the handler may have ended the loop already;
    // GLib forgets a quit that comes before the run.
    if (!quit_asked_) g_main_loop_run(main_loop_);
    return queue_->finish(0);
  }

 private:
  void stop_timer() {
    if (timer_source_ != 0) g_source_remove(timer_source_);
    timer_source_ = 0;
    timer_fired_ = nullptr;
  }

  GMainLoop* main_loop_;
  guint timer_source_ = 0;
  std::function<void()> timer_fired_;
  bool quit_asked_ = false;
  bool log_writer_set_ = false;
  // Started with the loop, before gtk_init, so that GTK's start overlaps it.
  BwrapProbe bwrap_probe_;
  std::shared_ptr<EventQueue> queue_;
  std::vector<guint> signal_sources_;
};

gboolean on_loop_timer(gpointer data) {
  static_cast<GtkEventLoop*>(data)->timer_ran_out();
  return G_SOURCE_REMOVE;
}

}  // namespace

GtkWindowHandle::GtkWindowHandle(GtkWidget* window)
    : window_(window), desktop_settings_(follow_color_scheme()) {}

GtkWindowHandle::~GtkWindowHandle() {
  if (desktop_settings_ != nullptr) g_object_unref(desktop_settings_);
  gtk_widget_destroy(window_);
}

}  // namespace gtk

std::unique_ptr<EventLoop> create_event_loop() { return std::make_unique<gtk::GtkEventLoop>(); }

}  // namespace ossaria

/* The least a launcher on this engine can do: one GTK window with one
 * WebKitGTK view on a URL, profile in a folder with persistent cookies, as
 * the launcher sets it up. Whatever the launcher costs beyond this is its own.
 *   ossaria_floor URL PROFILE_FOLDER
 * It chooses compositing by the launcher's rule, with the launcher's
 * variables: a DRM render node this user can open leaves the engine's
 * default, none turns it off; OSSARIA_HARDWARE_ACCELERATION=always,
 * never or auto overrides, and with compositing off WebKit's DMA-BUF renderer
 * is off too (WEBKIT_DISABLE_DMABUF_RENDERER=1, unless set already); OSSARIA_DEBUG says what it chose, and writes the
 * CLOCK_MONOTONIC time in ms of every key press the window gets and of every
 * time the view is drawn ("key-press MS", "draw MS"), for tracing a frame.
 * Its web process runs in WebKit's sandbox, as the launcher's does;
 * OSSARIA_SANDBOX=off leaves it out, as it does the launcher's (the bench
 * measures the sandbox's cost with it). */
#define _POSIX_C_SOURCE 200809L
#include <dirent.h>
#include <glib-unix.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static void on_destroy(GtkWidget *window, gpointer data) {
  (void)window;
  (void)data;
  gtk_main_quit();
}

static gboolean on_end_signal(gpointer data) {
  (void)data;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

static gboolean debugging(void) {
  const char *debug = g_getenv("OSSARIA_DEBUG");
  return debug != NULL && *debug != '\0' && g_strcmp0(debug, "0") != 0;
}

/* g_get_monotonic_time() is CLOCK_MONOTONIC on Linux, as xprobe's clock. */
static gboolean on_key_press(GtkWidget *widget, GdkEvent *event, gpointer data) {
  (void)widget;
  (void)event;
  (void)data;
  fprintf(stderr, "key-press %.3f\n", g_get_monotonic_time() / 1000.0);
  return FALSE;
}

static gboolean on_drawn(GtkWidget *widget, cairo_t *cairo, gpointer data) {
  (void)widget;
  (void)cairo;
  (void)data;
  fprintf(stderr, "draw %.3f\n", g_get_monotonic_time() / 1000.0);
  return FALSE;
}

static gboolean has_usable_render_node(void) {
  DIR *folder = opendir("/dev/dri");
  if (folder == NULL) return FALSE;
  gboolean found = FALSE;
  for (struct dirent *entry; !found && (entry = readdir(folder)) != NULL;) {
    if (!g_str_has_prefix(entry->d_name, "renderD")) continue;
    gchar *path = g_build_filename("/dev/dri", entry->d_name, NULL);
    found = access(path, R_OK | W_OK) == 0;
    g_free(path);
  }
  closedir(folder);
  return found;
}

/* -1: off, 0: the engine's default, 1: on. */
static int hardware_acceleration(void) {
  const char *requested = g_getenv("OSSARIA_HARDWARE_ACCELERATION");
  int choice = has_usable_render_node() ? 0 : -1;
  if (g_strcmp0(requested, "always") == 0) choice = 1;
  if (g_strcmp0(requested, "never") == 0) choice = -1;
  if (debugging()) {
    fprintf(stderr, "ossaria_floor: hardware acceleration: %s\n",
            choice < 0 ? "off" : choice > 0 ? "on" : "the engine's default");
  }
  return choice;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s URL PROFILE_FOLDER\n", argv[0]);
    return 2;
  }
  if (!gtk_init_check(NULL, NULL)) {
    fprintf(stderr, "cannot open display\n");
    return 1;
  }
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  /* The launcher's size: the view's surfaces, and so its memory, follow it. */
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), NULL);

  /* Before the first WebKit call, as the launcher does. */
  const int acceleration = hardware_acceleration();
  if (acceleration < 0) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  WebKitWebsiteDataManager *data = webkit_website_data_manager_new(
      "base-data-directory", argv[2], "base-cache-directory", argv[2], NULL);
  gchar *cookies = g_build_filename(argv[2], "cookies.sqlite", NULL);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                               cookies, WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_free(cookies);
  WebKitWebContext *context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_sandbox_enabled(context, g_strcmp0(g_getenv("OSSARIA_SANDBOX"), "off") != 0);
  GtkWidget *view = webkit_web_view_new_with_context(context);
  if (acceleration != 0) {
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
        acceleration > 0 ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_object_unref(context);

  if (debugging()) {
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), NULL);
    g_signal_connect_after(view, "draw", G_CALLBACK(on_drawn), NULL);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  /* SIGTERM ends it cleanly, as it does the launcher, so both shut down alike. */
  g_unix_signal_add(SIGTERM, on_end_signal, NULL);
  gtk_main();
  return 0;
}

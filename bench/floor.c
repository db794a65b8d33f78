/* The least a launcher on this engine can do: one GTK window with one
 * WebKitGTK view on a URL, profile in a folder with persistent cookies, as
 * the launcher sets it up. Whatever the launcher costs beyond this is its own.
 *   ossaria_floor URL PROFILE_FOLDER [no-gpu|gpu] [icon] [window-first]
 * Like the launcher, it turns the engine's compositing off on a machine with
 * no DRM render node, where that compositing runs on software GL; "no-gpu"
 * turns it off everywhere, "gpu" leaves it to the engine everywhere, to show
 * what that part of the engine costs. "icon" gives the window
 * an icon of the launcher's size, and "window-first" shows and activates the
 * window before the view is made, as the launcher does: they show what those
 * two steps cost on this engine, whoever takes them. */
#include <dirent.h>
#include <glib-unix.h>
#include <signal.h>
#include <stdio.h>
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

static gboolean has_render_node(void) {
  DIR *folder = opendir("/dev/dri");
  if (folder == NULL) return FALSE;
  gboolean found = FALSE;
  for (struct dirent *entry; !found && (entry = readdir(folder)) != NULL;) {
    found = g_str_has_prefix(entry->d_name, "renderD");
  }
  closedir(folder);
  return found;
}

int main(int argc, char **argv) {
  gboolean no_gpu = !has_render_node(), icon = FALSE, window_first = FALSE, known = argc >= 3;
  for (int i = 3; i < argc; ++i) {
    if (g_strcmp0(argv[i], "no-gpu") == 0) no_gpu = TRUE;
    else if (g_strcmp0(argv[i], "gpu") == 0) no_gpu = FALSE;
    else if (g_strcmp0(argv[i], "icon") == 0) icon = TRUE;
    else if (g_strcmp0(argv[i], "window-first") == 0) window_first = TRUE;
    else known = FALSE;
  }
  if (!known) {
    fprintf(stderr, "usage: %s URL PROFILE_FOLDER [no-gpu|gpu] [icon] [window-first]\n", argv[0]);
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
  if (icon) {
    GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 128, 128);
    gdk_pixbuf_fill(pixbuf, 0x3060c0ff);
    gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
    g_object_unref(pixbuf);
  }
  if (window_first) {
    gtk_widget_show(window);
    gtk_window_present(GTK_WINDOW(window));
  }

  WebKitWebsiteDataManager *data = webkit_website_data_manager_new(
      "base-data-directory", argv[2], "base-cache-directory", argv[2], NULL);
  gchar *cookies = g_build_filename(argv[2], "cookies.sqlite", NULL);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                               cookies, WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_free(cookies);
  WebKitWebContext *context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  GtkWidget *view = webkit_web_view_new_with_context(context);
  if (no_gpu) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_object_unref(context);

  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  /* A window already shown gave its focus out when it had no view. */
  if (window_first) gtk_widget_grab_focus(view);
  /* SIGTERM ends it cleanly, as it does the launcher, so both shut down alike. */
  g_unix_signal_add(SIGTERM, on_end_signal, NULL);
  gtk_main();
  return 0;
}

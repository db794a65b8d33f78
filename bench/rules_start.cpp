// The two ways of trusting the top-level rule list weighed on the way to the
// first request: the engine's floor (a window, a view on a URL) with the
// launcher's rules for the URL's origin installed before the load, kept
//   stored: in PROFILE/content-rules, used only when the SHA-256 digest of
//           the compiled file matches the one written beside it after it was
//           compiled (compiled again and the digest rewritten otherwise), or
//   fresh:  compiled anew into a folder of its own in the system's temporary
//           folder, removed as soon as the list is loaded;
//   none:   no rules at all, for reference.
//   ossaria_rules_start MODE URL PROFILE_FOLDER
// Writes "rules MS" (from the first store call to the list installed) to
// standard error.
#include <fcntl.h>
#include <glib-unix.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/gtk/gtk_guards.hpp"

namespace {

constexpr std::size_t LIMIT = 1 << 20;

struct Start {
  std::string mode;
  std::string url;
  std::filesystem::path profile;
  std::filesystem::path folder;
  std::string id;
  std::string rules;
  WebKitUserContentManager* content = nullptr;
  WebKitUserContentFilterStore* store = nullptr;
  GtkWidget* view = nullptr;
  gint64 began = 0;
};

std::optional<std::string> read_regular(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  std::optional<std::string> bytes;
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && static_cast<std::size_t>(status.st_size) <= LIMIT) {
    std::string text(static_cast<std::size_t>(status.st_size), '\0');
    if (read(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) bytes = std::move(text);
  }
  close(fd);
  return bytes;
}

std::string digest_of(const std::string& bytes) {
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()),
                                           bytes.size());
  std::string text = hex;
  g_free(hex);
  return text;
}

std::filesystem::path compiled_file(const Start& start) { return start.folder / ("ContentRuleList-" + start.id); }
std::filesystem::path digest_file(const Start& start) { return start.folder / (start.id + ".sha256"); }

void load(Start& start, WebKitUserContentFilter* filter) {
  if (filter != nullptr) {
    webkit_user_content_manager_add_filter(start.content, filter);
    webkit_user_content_filter_unref(filter);
  }
  std::fprintf(stderr, "rules %.3f\n", (g_get_monotonic_time() - start.began) / 1000.0);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(start.view), start.url.c_str());
}

void on_saved(GObject* store, GAsyncResult* result, gpointer data) {
  auto& start = *static_cast<Start*>(data);
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, nullptr);
  std::error_code ignored;
  if (start.mode == "fresh") {
    std::filesystem::remove_all(start.folder, ignored);
  } else if (const auto bytes = read_regular(compiled_file(start))) {
    g_file_set_contents(digest_file(start).c_str(), digest_of(*bytes).c_str(), -1, nullptr);
  }
  load(start, filter);
}

void compile(Start& start) {
  GBytes* source = g_bytes_new(start.rules.data(), start.rules.size());
  webkit_user_content_filter_store_save(start.store, start.id.c_str(), source, nullptr, on_saved, &start);
  g_bytes_unref(source);
}

void on_loaded(GObject* store, GAsyncResult* result, gpointer data) {
  auto& start = *static_cast<Start*>(data);
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_load_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, nullptr);
  if (filter == nullptr) {
    compile(start);
    return;
  }
  load(start, filter);
}

void install_rules(Start& start) {
  start.began = g_get_monotonic_time();
  if (start.mode == "none") {
    load(start, nullptr);
    return;
  }
  if (start.mode == "fresh") {
    gchar* folder = g_dir_make_tmp("ossaria-rules-XXXXXX", nullptr);
    start.folder = folder;
    g_free(folder);
  } else {
    start.folder = start.profile / "content-rules";
  }
  start.store = webkit_user_content_filter_store_new(start.folder.c_str());
  if (start.mode == "stored") {
    const auto compiled = read_regular(compiled_file(start));
    const auto digest = read_regular(digest_file(start));
    if (!compiled || !digest || *digest != digest_of(*compiled)) {
      compile(start);
      return;
    }
    webkit_user_content_filter_store_load(start.store, start.id.c_str(), nullptr, on_loaded, &start);
    return;
  }
  compile(start);
}

gboolean on_end_signal(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s stored|fresh|none URL PROFILE_FOLDER\n", argv[0]);
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  Start start;
  start.mode = argv[1];
  start.url = argv[2];
  start.profile = argv[3];
  const std::string url = start.url;
  const auto host_end = url.find('/', url.find("://") + 3);
  start.rules = ossaria::gtk::top_level_rules(url.substr(0, host_end));
  start.id = "top-level-" + std::to_string(std::hash<std::string>{}(start.rules));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", argv[3], "base-cache-directory", argv[3], nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  start.content = webkit_user_content_manager_new();
  start.view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       start.content, nullptr));
  g_object_unref(context);
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(start.view)),
                                                    WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), start.view);
  install_rules(start);
  gtk_widget_show_all(window);
  g_unix_signal_add(SIGTERM, on_end_signal, nullptr);
  gtk_main();
  return 0;
}

// The browser view on WebKitGTK: settings in, engine signals out to the
// core's callbacks. Every choice is the core's; this file only translates.
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_guards.hpp"
#include "platform/gtk/gtk_keys.hpp"
#include "platform/gtk/gtk_sandbox.hpp"

namespace ossaria::gtk {
namespace {

// In the data folder, beside the engine's own profile folders.
constexpr const char* TOP_LEVEL_RULES_FOLDER = "content-rules";

// Messages reach the launcher through a handler that exists only in this
// script world, which the page's own scripts cannot see or change.
constexpr const char* BRIDGE_WORLD = "ossaria-bridge";
constexpr const char* MESSAGE_HANDLER = "ossaria";

// Page side: what the page bridge calls, PAGE_POST_FUNCTION. It hands the
// text to the bridge world through a DOM event, the one thing both worlds
// share. A page can send texts this way, as it may anyway; it cannot say
// who sent them, nor replace the channel.
constexpr const char* PAGE_CHANNEL_SCRIPT = R"JS((() => {
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Message = CustomEvent;
  const channel = Object.freeze({
    postMessage: text => { dispatch.call(window, new Message('ossaria-page-message', { detail: text })); }
  });
  Object.defineProperty(window, 'ossariaChannel', { value: channel });
})();)JS";

// Bridge-world side: adds the sender facts from this world's own view of
// its frame, which no page script can redefine.
constexpr const char* BRIDGE_WORLD_SCRIPT = R"JS((() => {
  const handler = window.webkit.messageHandlers.ossaria;
  addEventListener('ossaria-page-message', event => {
    if (typeof event.detail !== 'string') return;
    handler.postMessage({ text: event.detail, top: window === window.top, url: location.href });
  }, true);
})();)JS";

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<std::string> text;
  if (jsc_value_is_string(value)) {
    // As bytes, so a text holding a NUL arrives whole.
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    text.emplace(data == nullptr ? "" : std::string(data, size));
    g_bytes_unref(bytes);
  }
  g_object_unref(value);
  return text;
}

bool boolean_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  const bool result = jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  g_object_unref(value);
  return result;
}

// "en_GB.UTF-8" becomes "en-GB"; "C" and "POSIX" say nothing.
GPtrArray* preferred_languages() {
  GPtrArray* languages = g_ptr_array_new_with_free_func(g_free);
  for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name) {
    std::string tag(*name);
    tag = tag.substr(0, tag.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX") continue;
    for (char& c : tag) {
      if (c == '_') c = '-';
    }
    bool seen = false;
    for (guint i = 0; i < languages->len; ++i) {
      seen = seen || tag == static_cast<const char*>(g_ptr_array_index(languages, i));
    }
    if (!seen) g_ptr_array_add(languages, g_strdup(tag.c_str()));
  }
  g_ptr_array_add(languages, nullptr);
  return languages;
}

const char* request_uri(WebKitURIRequest* request) { return text_or_empty(webkit_uri_request_get_uri(request)); }

// How long the view's one-pixel nudge lasts, and when it comes again for a
// page that drew late (see GtkView::redraw).
constexpr guint REDRAW_NUDGE_MS = 50;
constexpr guint REDRAW_AGAIN_MS = 500;

// The notice's look: a dark bar with light text, readable over any page.
constexpr const char* NOTICE_STYLE =
    ".ossaria-notice { background: #15131a; color: #ece6da; padding: 12px 16px;"
    " border-radius: 8px; font-size: 15px; }";

GtkWidget* make_notice() {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_widget_set_halign(label, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
  GtkStyleContext* style = gtk_widget_get_style_context(label);
  gtk_style_context_add_class(style, "ossaria-notice");
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, NOTICE_STYLE, -1, nullptr);
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_widget_set_no_show_all(label, TRUE);
  return label;
}

class GtkView final : public BrowserView {
 public:
  GtkView(GtkWindowHandle& window, ViewSettings settings) : window_(window.widget()), settings_(std::move(settings)) {
    build(window);
  }

  ~GtkView() override {
    guards_.reset();
    stop_timer(redraw_timer_);
    stop_timer(redraw_again_timer_);
    g_signal_handlers_disconnect_by_data(window_, this);
    if (content_ != nullptr) {
      g_signal_handlers_disconnect_by_data(content_, this);
      g_object_unref(content_);
    }
    if (view_ != nullptr) {
      g_signal_handlers_disconnect_by_data(view_, this);
      g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    }
    if (overlay_ != nullptr) {
      g_object_remove_weak_pointer(G_OBJECT(overlay_), reinterpret_cast<gpointer*>(&overlay_));
      gtk_widget_destroy(overlay_);
    }
  }

  GtkView(const GtkView&) = delete;
  GtkView& operator=(const GtkView&) = delete;

  const std::string& error() const { return error_; }

  bool show_html(std::string_view html) override {
    if (view_ == nullptr) return false;
    const bool held = tear_down();
    hide_notice();
    gtk_widget_show(GTK_WIDGET(view_));
    top_level_->drop_waiting();
    pending_html_.assign(html);
    awaiting_html_ = true;
    // A page that shows dialogs may show them again and again: its process
    // is ended, so only the launcher's page is left to answer.
    if (dialog_shown_) webkit_web_view_terminate_web_process(view_);
    load_pending_html();
    // The setup page's field takes the typing at once: the view has the
    // keyboard focus again, also after the page closed it (window.close()
    // hid it), and the window has it back from a dialog that had it.
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    if (held) gtk_window_present(GTK_WINDOW(window_));
    return true;
  }

  bool open_address(std::string_view address) override {
    if (view_ == nullptr) return false;
    tear_down();
    hide_notice();
    awaiting_html_ = false;
    gtk_widget_show(GTK_WIDGET(view_));
    // Once the top-level rules admit the origin that the core has just put
    // in force.
    top_level_->admit(settings_.top_level_origin(), [this, uri = std::string(address)] {
      if (view_ != nullptr) webkit_web_view_load_uri(view_, uri.c_str());
    });
    return true;
  }

  bool reload() override {
    if (view_ == nullptr) return false;
    tear_down();
    webkit_web_view_reload(view_);
    return true;
  }

  // WebKit runs a site's service workers in a web process of that site
  // where one exists, here the view's own: the page's process outlives the
  // page (the setup page is shown in it) and keeps the workers running
  // until WebKit ends them for want of pages, some 10 s later. Clearing
  // their registrations (WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS)
  // does not end a running worker in 2.50. Ended by the API, no crash (see
  // on_process_gone); the next load starts a process of its own.
  void end_service_workers() override {
    if (view_ != nullptr) webkit_web_view_terminate_web_process(view_);
  }

  void show_notice(std::string_view text) override {
    if (notice_ == nullptr) return;
    gtk_label_set_text(GTK_LABEL(notice_), std::string(text).c_str());
    gtk_widget_show(notice_);
  }

  // A page busy in a script, or waiting on a script dialog, keeps its web
  // process from taking the load: that process is ended and the load made
  // again in a new one. Reported as ended by the API, which is no crash
  // (see on_process_gone).
  void replace_busy_page() override {
    if (view_ == nullptr) return;
    close_dialogs();
    webkit_web_view_terminate_web_process(view_);
    load_pending_html();
  }

  // The engine's UI side is this process: it is never lost, only pages are.
  bool remake() override { return false; }

 private:
  // Everything the page held over the window ends here, for every way of
  // leaving it, before the page changes. The pointer first: a locked
  // pointer is a grab of the engine's on the seat, which a dead or busy
  // page never gives back. Then every hold that registered (the launcher's
  // dialogs, fullscreen, downloads not yet placed), then the engine's own
  // dialogs inside the view. A page being left opens nothing more until the
  // next document commits. True when the page held something.
  bool tear_down() {
    if (GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_))) gdk_seat_ungrab(seat);
    const bool held = holds_.end_all();
    close_dialogs();
    guards_->page_replaced();
    return held;
  }

  // The window leaves fullscreen at once, whatever the page's process is
  // doing; the page's document is told in a world of the launcher's own,
  // whose exitFullscreen no page script can replace, and follows when it
  // can (a busy page later, a crashed one never).
  void leave_fullscreen() {
    holds_.remove(fullscreen_hold_);
    fullscreen_hold_ = 0;
    gtk_window_unfullscreen(GTK_WINDOW(window_));
    if (view_ != nullptr) {
      webkit_web_view_evaluate_javascript(view_, "document.fullscreenElement && document.exitFullscreen()", -1,
                                          BRIDGE_WORLD, nullptr, nullptr, nullptr, nullptr);
    }
  }

  // Once a page has held the pointer, the view goes on showing an old frame
  // over the pages loaded after it until its size changes (WebKitGTK 2.50
  // on X11; a plain WebKitWebView under Xvfb does the same, whether or not
  // the lock was released first): from then on, a change of one pixel,
  // given back at once, after each load makes it draw again (and once more
  // a little later, for a page that drew after its load ended). Can go once
  // WebKitGTK draws the pages after a pointer lock by itself.
  void redraw() {
    nudge();
    stop_timer(redraw_again_timer_);
    redraw_again_timer_ = g_timeout_add(REDRAW_AGAIN_MS, on_redraw_again, this);
  }

  void nudge() {
    stop_timer(redraw_timer_);
    gtk_widget_set_margin_bottom(GTK_WIDGET(view_), 1);
    redraw_timer_ = g_timeout_add(REDRAW_NUDGE_MS, on_redraw_nudged, this);
  }

  static gboolean on_redraw_again(gpointer data) {
    auto* self = static_cast<GtkView*>(data);
    self->redraw_again_timer_ = 0;
    if (self->view_ != nullptr) self->nudge();
    return G_SOURCE_REMOVE;
  }

  static gboolean on_redraw_nudged(gpointer data) {
    auto* self = static_cast<GtkView*>(data);
    self->redraw_timer_ = 0;
    if (self->view_ != nullptr) gtk_widget_set_margin_bottom(GTK_WIDGET(self->view_), 0);
    return G_SOURCE_REMOVE;
  }

  // Only notes that the page asked; PageGuards answers.
  static gboolean on_permission_asked(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
    if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) static_cast<GtkView*>(data)->pointer_lock_asked_ = true;
    return FALSE;
  }

  void build(GtkWindowHandle& window) {
    WebKitWebContext* context = make_context();
    if (context == nullptr) return;
    WebKitSettings* engine = make_engine_settings();
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies(
        "autoplay", settings_.media_autoplay_without_gesture ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND,
        nullptr);
    content_ = webkit_user_content_manager_new();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", engine,
                                         "user-content-manager", content_, "website-policies", policies,
                                         nullptr));
    g_object_unref(context);
    g_object_unref(engine);
    g_object_unref(policies);
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    // Before the guards, whose handler answers the request and stops it.
    g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_asked), this);
    guards_ = std::make_unique<PageGuards>(view_, GTK_WINDOW(window.widget()), settings_, holds_);
    top_level_ = std::make_unique<TopLevelFilter>(content_, settings_.profile_folder / TOP_LEVEL_RULES_FOLDER);

    add_scripts();
    if (!connect_signals()) return;

    // The first load starts before the view is shown: WebKit then sees the
    // view become visible and stops its background responsiveness timer,
    // which would otherwise keep waking the main loop after start-up (it
    // runs while a web process has pages and none visible:
    // Source/WebKit/UIProcess/BackgroundProcessResponsivenessTimer.cpp,
    // shouldBeActive). Both wait for the first top-level rules.
    top_level_->admit(settings_.top_level_origin(), [this, parent = window.widget()] { show_view(parent); });
  }

  void show_view(GtkWidget* parent) {
    settings_.first_content(*this);

    overlay_ = gtk_overlay_new();
    g_object_add_weak_pointer(G_OBJECT(overlay_), reinterpret_cast<gpointer*>(&overlay_));
    gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view_));
    notice_ = make_notice();
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), notice_);
    gtk_container_add(GTK_CONTAINER(parent), overlay_);
    gtk_widget_show(overlay_);
    gtk_widget_show(GTK_WIDGET(view_));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  }

  // The profile: data, cache and cookies in the data folder; the languages
  // of the locale; the sandbox where asked for and where it can be made.
  // Null, with error_ set, when on_sandbox_missing refuses to go on.
  WebKitWebContext* make_context() {
    bool sandbox = settings_.web_process_sandbox;
    if (sandbox) {
      if (const auto missing = sandbox_missing()) {
        if (!settings_.on_sandbox_missing || !settings_.on_sandbox_missing(*missing)) {
          error_ = "the engine's sandbox can't be made: " + *missing;
          return nullptr;
        }
        sandbox = false;
      } else {
        leave_out_missing_accessibility_bus();
      }
    }
    const std::string folder = settings_.profile_folder.string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", folder.c_str(), "base-cache-directory", folder.c_str(), nullptr);
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(data),
        (settings_.profile_folder / "cookies.sqlite").string().c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // Before any web process exists (WebKitWebContext reference); WebKit
    // mounts the data manager's folders that the web process uses itself.
    webkit_web_context_set_sandbox_enabled(context, sandbox);
    if (sandbox) {
      if (const auto socket = wayland_socket_outside_sandbox()) {
        webkit_web_context_add_path_to_sandbox(context, socket->c_str(), FALSE);
      }
    }
    GPtrArray* languages = preferred_languages();
    if (languages->len > 1) {
      webkit_web_context_set_preferred_languages(context,
                                                 reinterpret_cast<const gchar* const*>(languages->pdata));
    }
    g_ptr_array_unref(languages);
    return context;
  }

  WebKitSettings* make_engine_settings() const {
    WebKitSettings* engine = webkit_settings_new();
    webkit_settings_set_enable_javascript(engine, settings_.script);
    webkit_settings_set_enable_back_forward_navigation_gestures(engine, settings_.swipe_navigation);
    webkit_settings_set_media_playback_requires_user_gesture(engine, !settings_.media_autoplay_without_gesture);
    webkit_settings_set_enable_developer_extras(engine, settings_.developer_tools);
    // TRUE unless set (WebKitSettings:enable-page-cache).
    webkit_settings_set_enable_page_cache(engine, settings_.page_cache);
    // The core's choice; left alone, the policy keeps its default, ALWAYS
    // (WebKitGTK reference, WebKitSettings:hardware-acceleration-policy).
    switch (settings_.hardware_acceleration) {
      case HardwareAcceleration::EngineDefault:
        break;
      case HardwareAcceleration::Off:
        webkit_settings_set_hardware_acceleration_policy(engine, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        break;
      case HardwareAcceleration::On:
        webkit_settings_set_hardware_acceleration_policy(engine, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
        break;
    }
    return engine;
  }

  void add_scripts() {
    add_script(PAGE_CHANNEL_SCRIPT, nullptr);
    for (const auto& script : settings_.document_scripts) add_script(script.c_str(), nullptr);
    add_script(BRIDGE_WORLD_SCRIPT, BRIDGE_WORLD);
  }

  bool connect_signals() {
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(content_, "script-message-received::ossaria", G_CALLBACK(on_script_message), this);
    if (!webkit_user_content_manager_register_script_message_handler_in_world(content_, MESSAGE_HANDLER,
                                                                              BRIDGE_WORLD)) {
      error_ = "the page message handler could not be registered";
      return false;
    }
    g_signal_connect(view_, "close", G_CALLBACK(on_close), this);
    g_signal_connect(view_, "enter-fullscreen", G_CALLBACK(on_enter_fullscreen), this);
    g_signal_connect(view_, "leave-fullscreen", G_CALLBACK(on_leave_fullscreen), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_process_gone), this);
    // Before any widget, the page's and every dialog's: the launcher's keys
    // reach neither, whatever they do.
    keys_ = std::make_unique<ProcessKeys>(process_key_);
    if (settings_.hardware_acceleration == HardwareAcceleration::Off) {
      // After WebKit's own handler, which sends the view's new scale on.
      g_signal_connect_after(view_, "notify::scale-factor", G_CALLBACK(on_scale_factor), nullptr);
    }
    return true;
  }

  // Without compositing, WebKitGTK 2.50 takes a new device scale (the page's
  // devicePixelRatio follows) but draws on at the old one until the view's
  // size changes: its web process tells only the compositing renderer
  // (Source/WebKit/WebProcess/WebPage/CoordinatedGraphics/
  // DrawingAreaCoordinatedGraphics.cpp, setDeviceScaleFactor; later WebKit
  // tells whichever renderer draws). One pixel less, then the size again,
  // redraws the page at the new scale. Can go once Debian's WebKitGTK has
  // that change.
  static void on_scale_factor(GtkWidget* view, GParamSpec*, gpointer) {
    GtkAllocation allocation;
    gtk_widget_get_allocation(view, &allocation);
    if (allocation.height <= 1) return;
    --allocation.height;
    gtk_widget_size_allocate(view, &allocation);
    gtk_widget_queue_resize(view);
  }

  void add_script(const char* source, const char* world) {
    constexpr auto frames = WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
    constexpr auto time = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    WebKitUserScript* script =
        world == nullptr ? webkit_user_script_new(source, frames, time, nullptr, nullptr)
                         : webkit_user_script_new_for_world(source, frames, time, world, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
  }

  void hide_notice() {
    if (notice_ != nullptr) gtk_widget_hide(notice_);
  }

  void load_pending_html() {
    // As bytes with their length, so that a NUL in the text cannot cut the
    // page short; with no base URI the page is about:blank
    // (webkit_web_view_load_bytes).
    GBytes* bytes = g_bytes_new(pending_html_.data(), pending_html_.size());
    webkit_web_view_load_bytes(view_, bytes, "text/html", "UTF-8", nullptr);
    g_bytes_unref(bytes);
  }

  // The engine draws script and login dialogs as children of the view,
  // WebKitWebViewDialog widgets (WebKit's UIProcess/API/gtk), and keeps
  // them over the next page; destroying one answers it as cancelled. That
  // type is WebKit's internal one, in no installed header, and the 4.1 API
  // up to 2.50 has no call that closes a dialog the engine shows itself
  // (webkit_script_dialog_close only ends one the host shows). Can go once
  // WebKitGTK closes them itself on a new load, or the view draws its own.
  void close_dialogs() {
    struct Found {
      GType dialog = g_type_from_name("WebKitWebViewDialog");
      std::vector<GtkWidget*> widgets;
    } found;
    if (found.dialog == 0) return;
    // The dialogs are internal children: only forall lists them.
    gtk_container_forall(
        GTK_CONTAINER(view_),
        [](GtkWidget* child, gpointer data) {
          auto* found = static_cast<Found*>(data);
          if (G_TYPE_CHECK_INSTANCE_TYPE(child, found->dialog)) found->widgets.push_back(child);
        },
        &found);
    for (GtkWidget* widget : found.widgets) gtk_widget_destroy(widget);
  }

  // The launcher's page has no base URI (see load_pending_html).
  static bool committed_html(WebKitWebView* view) {
    return std::string_view(text_or_empty(webkit_web_view_get_uri(view))) == LAUNCHER_PAGE_URL;
  }

  static void stop_timer(guint& timer) {
    if (timer != 0) g_source_remove(timer);
    timer = 0;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkView*>(data);
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        // Fires for child frames as well and carries no main-frame flag
        // (WebKitNavigationAction in the WebKitGTK 4.1 reference), so the
        // top-level check waits for the response below, or for the
        // failure in on_load_failed.
        return FALSE;
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        // One window: a link with a target opens nothing.
        webkit_policy_decision_ignore(decision);
        return TRUE;
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
        if (!self->settings_.on_navigation(request_uri(webkit_response_policy_decision_get_request(response)))) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        return FALSE;
      }
    }
    return FALSE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkView*>(data);
    switch (event) {
      case WEBKIT_LOAD_STARTED:
      case WEBKIT_LOAD_REDIRECTED:
        break;
      case WEBKIT_LOAD_COMMITTED:
        if (self->awaiting_html_ && !committed_html(view)) {
          // An earlier load's document came over the launcher's page just
          // asked for: the engine's error page for a failure the core has
          // already answered commits even after a later load began. Ask
          // again, once, so that no spelling of the page's URI can make a
          // loop; the core still waits for it (replace_busy_page).
          self->awaiting_html_ = false;
          self->load_pending_html();
          break;
        }
        // A page replaced by its own navigation takes its holds along.
        if (!self->awaiting_html_) self->end_holds_of_left_page();
        self->awaiting_html_ = false;
        self->dialog_shown_ = false;
        self->hide_notice();
        self->settings_.on_load(LoadEvent::Committed, text_or_empty(webkit_web_view_get_uri(view)));
        break;
      case WEBKIT_LOAD_FINISHED:
        if (self->pointer_lock_asked_) self->redraw();
        break;
    }
  }

  // A load that another load replaced fails as cancelled: no report. A
  // refused top-level load that fails before any response (no server
  // there) keeps the current page: no engine error page for that URL
  // (WebKitWebView::load-failed: the stock error page unless handled).
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar* failing_uri, GError* error,
                                 gpointer data) {
    auto* self = static_cast<GtkView*>(data);
    const char* uri = text_or_empty(failing_uri);
    const bool replaced = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
    if (!replaced && event != WEBKIT_LOAD_COMMITTED) self->settings_.on_load(LoadEvent::Failed, uri);
    // Refused by the top-level rules: a redirect's first URL may be the
    // server's own.
    if (TopLevelFilter::refused(error)) return TRUE;
    return self->settings_.on_navigation(uri) ? FALSE : TRUE;
  }

  // The engine shows the dialog; the view only notes that one is up.
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer data) {
    static_cast<GtkView*>(data)->dialog_shown_ = true;
    return FALSE;
  }

  // window.open and the like; target links come as new-window decisions.
  // No widget: no second window (WebKitWebView::create: the new view, or
  // NULL).
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // window.close() takes the page away and leaves the window; the view
  // comes back with the next page the launcher shows, so Ctrl+Shift+S
  // still leads somewhere. Hiding or destroying the view is the owner's
  // part (WebKitWebView::close).
  static void on_close(WebKitWebView* view, gpointer data) {
    static_cast<GtkView*>(data)->tear_down();
    gtk_widget_hide(GTK_WIDGET(view));
    webkit_web_view_terminate_web_process(view);
  }

  // The launcher's own ending of a busy page is no crash
  // (WebKitWebProcessTerminationReason: WEBKIT_WEB_PROCESS_TERMINATED_BY_API,
  // since 2.34). A crashed page holds nothing any more: its fullscreen
  // would outlive it, as the engine does not leave it for a dead process.
  static void on_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    auto* self = static_cast<GtkView*>(data);
    self->tear_down();
    self->settings_.on_page_gone(PageLoss::Crashed, {});
  }

  // What the page's own navigation leaves: its dialogs and downloads not
  // yet placed; the pointer and fullscreen the engine ends itself.
  void end_holds_of_left_page() { holds_.end_all(); }

  // The engine's default handler makes the window fullscreen
  // (WebKitWebView::enter-fullscreen); the launcher keeps a hold on it.
  static gboolean on_enter_fullscreen(WebKitWebView*, gpointer data) {
    auto* self = static_cast<GtkView*>(data);
    if (self->fullscreen_hold_ == 0) {
      self->fullscreen_hold_ = self->holds_.add([self] { self->leave_fullscreen(); });
    }
    return FALSE;
  }

  static gboolean on_leave_fullscreen(WebKitWebView*, gpointer data) {
    auto* self = static_cast<GtkView*>(data);
    self->holds_.remove(self->fullscreen_hold_);
    self->fullscreen_hold_ = 0;
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    static_cast<GtkView*>(data)->window_fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
  }

  // Every key press of the process, whichever window has it: the
  // launcher's keys first, then Escape out of fullscreen, which the
  // launcher leaves itself rather than asking the page. Escape in a dialog
  // over the fullscreen window is the dialog's.
  bool on_process_key(const KeyStroke& key) {
    if (settings_.on_key(key)) return true;
    if (window_fullscreen_ && gtk_window_is_active(GTK_WINDOW(window_)) && settings_.on_fullscreen_key(key)) {
      leave_fullscreen();
      return true;
    }
    return false;
  }

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<GtkView*>(data);
    JSCValue* message = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_object(message)) return;
    auto text = string_property(message, "text");
    auto url = string_property(message, "url");
    if (!text || !url) return;
    self->settings_.on_page_message(*text, PageSender{boolean_property(message, "top"), std::move(*url)});
  }

  GtkWidget* window_;
  ViewSettings settings_;
  Holds holds_;
  Holds::Id fullscreen_hold_ = 0;
  bool window_fullscreen_ = false;
  std::unique_ptr<PageGuards> guards_;
  const KeyCallback process_key_ = [this](const KeyStroke& key) { return on_process_key(key); };
  std::unique_ptr<ProcessKeys> keys_;
  std::unique_ptr<TopLevelFilter> top_level_;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  GtkWidget* notice_ = nullptr;
  guint redraw_timer_ = 0;
  guint redraw_again_timer_ = 0;
  bool pointer_lock_asked_ = false;  // by any page, ever
  bool dialog_shown_ = false;  // since the last committed document
  std::string pending_html_;
  bool awaiting_html_ = false;  // pending_html_ asked for, not yet committed
  std::string error_;
};

}  // namespace

Created<BrowserView> create_web_view(GtkWindowHandle& window, ViewSettings settings) {
  auto view = std::make_unique<GtkView>(window, std::move(settings));
  if (!view->error().empty()) return {nullptr, view->error()};
  return {std::move(view), {}};
}

}  // namespace ossaria::gtk

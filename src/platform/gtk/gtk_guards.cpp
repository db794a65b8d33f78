// The dialogs of a page, its downloads, logins and permission requests on
// WebKitGTK; the core answers each through ViewSettings.
#include <glib/gstdio.h>
#include <gtk/gtkunixprint.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_guards.hpp"

namespace ossaria::gtk {
namespace {

constexpr const char* SAVE_TITLE = "Save File";

// Print to a file as well as to printers, as WebKit's own print dialog offers.
constexpr auto PRINT_CAPABILITIES = static_cast<GtkPrintCapabilities>(
    GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_COLLATE |
    GTK_PRINT_CAPABILITY_REVERSE | GTK_PRINT_CAPABILITY_SCALE | GTK_PRINT_CAPABILITY_GENERATE_PDF |
    GTK_PRINT_CAPABILITY_GENERATE_PS);

PermissionKind permission_kind(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return PermissionKind::PointerLock;
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return PermissionKind::Notifications;
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return PermissionKind::Geolocation;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) return PermissionKind::Other;
    const bool audio = webkit_user_media_permission_is_for_audio_device(media);
    const bool video = webkit_user_media_permission_is_for_video_device(media);
    if (audio && video) return PermissionKind::CameraAndMicrophone;
    if (video) return PermissionKind::Camera;
    if (audio) return PermissionKind::Microphone;
  }
  return PermissionKind::Other;
}

// The system's Downloads folder, or home when it has none (GLib's
// G_USER_DIRECTORY_DOWNLOAD, from the XDG user directories).
std::string downloads_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (folder != nullptr && g_file_test(folder, G_FILE_TEST_IS_DIR)) return folder;
  return g_get_home_dir();
}

}  // namespace

// The key as the window got it: its character under the layout and the
// held modifiers (Shift+S gives "S").
KeyStroke key_stroke(const GdkEventKey& event) {
  return KeyStroke{
      .ctrl = (event.state & GDK_CONTROL_MASK) != 0,
      .shift = (event.state & GDK_SHIFT_MASK) != 0,
      .alt = (event.state & GDK_MOD1_MASK) != 0,
      .super = (event.state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) != 0,
      .character = static_cast<char32_t>(gdk_keyval_to_unicode(event.keyval)),
  };
}

struct PageGuards::Download {
  WebKitDownload* download = nullptr;
  GtkFileChooserNative* chooser = nullptr;
  std::uint64_t page = 0;
  std::string name;
  std::string created;  // the file the engine made, once it made one
  bool chosen = false;  // the player picked where it goes
  bool failed = false;
};

PageGuards::PageGuards(WebKitWebView* view, GtkWindow* parent, const ViewSettings& settings)
    : view_(view), context_(webkit_web_view_get_context(view)), parent_(parent), settings_(settings) {
  // Either may go before the guards: a page's window.close() destroys the view.
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  g_object_add_weak_pointer(G_OBJECT(context_), reinterpret_cast<gpointer*>(&context_));
  // getUserMedia; the engine's default is off ("enable-media-stream").
  webkit_settings_set_enable_media_stream(webkit_web_view_get_settings(view), settings_.media_capture);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "print", G_CALLBACK(on_print), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
  g_signal_connect(view_, "authenticate", G_CALLBACK(on_authenticate), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
  // Each view has a context of its own: its downloads are this view's.
  g_signal_connect(context_, "download-started", G_CALLBACK(on_download_started), this);
}

PageGuards::~PageGuards() {
  if (view_ != nullptr) {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  }
  if (context_ != nullptr) {
    g_signal_handlers_disconnect_by_data(context_, this);
    g_object_remove_weak_pointer(G_OBJECT(context_), reinterpret_cast<gpointer*>(&context_));
  }
  close_print_dialog();
  close_prompt(false);
  for (const auto& entry : downloads_) {
    g_signal_handlers_disconnect_by_data(entry->download, this);
    if (entry->chooser != nullptr) {
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(entry->chooser));
      g_object_unref(entry->chooser);
      webkit_download_cancel(entry->download);
    }
    g_object_unref(entry->download);
  }
  for (GtkWidget* dialog : reports_) gtk_widget_destroy(dialog);
}

void PageGuards::page_replaced() {
  leaving_ = page_;
  close_print_dialog();
  close_prompt(false);
  // A save dialog still asking goes with its page, as the print dialog
  // does; downloads the player has already placed go on.
  std::vector<WebKitDownload*> asking;
  for (const auto& entry : downloads_) {
    if (entry->chooser != nullptr) asking.push_back(entry->download);
  }
  for (WebKitDownload* download : asking) drop(download);
}

void PageGuards::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<PageGuards*>(data)->page_;
}

// The launcher's own dialogs pass the change-server key to the launcher.
GtkWidget* PageGuards::launcher_dialog(GtkWidget* dialog) {
  g_signal_connect(dialog, "key-press-event", G_CALLBACK(on_dialog_key), this);
  return dialog;
}

gboolean PageGuards::on_dialog_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<PageGuards*>(data);
  return self->settings_.on_key(key_stroke(*event)) ? TRUE : FALSE;
}

// Printing: the page's request becomes the launcher's own print dialog, not
// WebKit's, so it can be counted, closed with the page and left with the
// change-server key. Returning TRUE from WebKitWebView::print cancels the
// engine's own dialog ("return TRUE to cancel the print operation or
// implement your own print dialog").
gboolean PageGuards::on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer data) {
  auto* self = static_cast<PageGuards*>(data);
  if (self->print_dialog_ != nullptr || self->leaving_ == self->page_ ||
      !self->settings_.on_page_dialog(PageDialog::Print, self->page_)) {
    return TRUE;
  }
  GtkWidget* dialog = self->launcher_dialog(gtk_print_unix_dialog_new(nullptr, self->parent_));
  auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
  gtk_print_unix_dialog_set_manual_capabilities(unix_dialog, PRINT_CAPABILITIES);
  gtk_print_unix_dialog_set_embed_page_setup(unix_dialog, TRUE);
  if (GtkPrintSettings* print = webkit_print_operation_get_print_settings(operation)) {
    gtk_print_unix_dialog_set_settings(unix_dialog, print);
  }
  if (GtkPageSetup* setup = webkit_print_operation_get_page_setup(operation)) {
    gtk_print_unix_dialog_set_page_setup(unix_dialog, setup);
  }
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  self->print_dialog_ = dialog;
  self->print_operation_ = WEBKIT_PRINT_OPERATION(g_object_ref(operation));
  self->print_page_ = self->page_;
  g_signal_connect(dialog, "response", G_CALLBACK(on_print_response), self);
  gtk_widget_show(dialog);
  return TRUE;
}

// Prints with what the player chose, as webkit_print_operation_print does
// with the settings and page setup given ("the print job will be sent to
// the printer in the settings").
void PageGuards::on_print_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* self = static_cast<PageGuards*>(data);
  auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
  if (response == GTK_RESPONSE_OK) {
    GtkPrintSettings* print = gtk_print_unix_dialog_get_settings(unix_dialog);
    if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(unix_dialog)) {
      gtk_print_settings_set_printer(print, gtk_printer_get_name(printer));
    }
    webkit_print_operation_set_print_settings(self->print_operation_, print);
    webkit_print_operation_set_page_setup(self->print_operation_, gtk_print_unix_dialog_get_page_setup(unix_dialog));
    g_object_unref(print);
    webkit_print_operation_print(self->print_operation_);
  }
  const std::uint64_t page = self->print_page_;
  self->close_print_dialog();
  self->settings_.on_dialog_dismissed(PageDialog::Print, page);
}

void PageGuards::close_print_dialog() {
  if (print_dialog_ == nullptr) return;
  g_signal_handlers_disconnect_by_data(print_dialog_, this);
  gtk_widget_destroy(print_dialog_);
  print_dialog_ = nullptr;
  g_clear_object(&print_operation_);
}

// Alert, confirm and prompt keep WebKit's own dialog inside the view, where
// the window's keys still reach the launcher. The page waits on each one
// (the calls are synchronous for its script), so the next one of the same
// document means the player closed the last: the engine reports no closing
// of its own. A dialog the core drops is handled without showing it, which
// answers it as a cancel (WebKitWebView::script-dialog: confirm false,
// prompt null).
gboolean PageGuards::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* self = static_cast<PageGuards*>(data);
  const bool leaving = webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
  const PageDialog kind = leaving ? PageDialog::LeavePage : PageDialog::Script;
  if (!leaving && self->script_dialog_on_ == self->page_) {
    self->settings_.on_dialog_dismissed(PageDialog::Script, self->page_);
  }
  self->script_dialog_on_.reset();
  if (!self->settings_.on_page_dialog(kind, self->page_)) return TRUE;
  if (!leaving) self->script_dialog_on_ = self->page_;
  return FALSE;
}

// Answered without a login and without a dialog when the core refuses it,
// as a player's Cancel would (webkit_authentication_request_authenticate
// with no credential: "continue without credentials"; its _cancel would
// fail the whole load); the engine's own login dialog otherwise.
gboolean PageGuards::on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
  auto* self = static_cast<PageGuards*>(data);
  WebKitSecurityOrigin* origin = webkit_authentication_request_get_security_origin(request);
  gchar* text = origin != nullptr ? webkit_security_origin_to_string(origin) : nullptr;
  const bool shown = self->settings_.on_authentication(text_or_empty(text),
                                                       webkit_authentication_request_is_for_proxy(request));
  g_free(text);
  if (origin != nullptr) webkit_security_origin_unref(origin);
  if (shown) return FALSE;
  webkit_authentication_request_authenticate(request, nullptr);
  return TRUE;
}

// Every request is answered here, so no engine default decides (pointer
// lock's would allow, the others' deny). The origin asked for is the
// top-level document's: WebKitUserMediaPermissionRequest carries none, and
// frames of another origin get the camera only when the top-level document
// delegates it (Permissions Policy, default 'self').
gboolean PageGuards::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                           gpointer data) {
  auto* self = static_cast<PageGuards*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  PermissionAnswer answer = self->settings_.on_permission(permission_kind(request), text_or_empty(uri));
  switch (answer.verdict) {
    case PermissionAnswer::Verdict::Allow:
      webkit_permission_request_allow(request);
      return TRUE;
    case PermissionAnswer::Verdict::Deny:
      webkit_permission_request_deny(request);
      return TRUE;
    case PermissionAnswer::Verdict::Join:
      self->join_prompt(request, answer.question);
      return TRUE;
    case PermissionAnswer::Verdict::Ask:
      break;
  }
  // One question at a time; a request meanwhile, or from a page being
  // replaced, is refused, not remembered.
  if (self->prompt_ != nullptr || self->leaving_ == self->page_) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  GtkWidget* prompt = self->launcher_dialog(gtk_message_dialog_new(
      self->parent_, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
      answer.question.c_str()));
  // The title carries the question too, where the window list shows it.
  gtk_window_set_title(GTK_WINDOW(prompt), answer.question.c_str());
  gtk_dialog_add_button(GTK_DIALOG(prompt), answer.deny_label.c_str(), GTK_RESPONSE_REJECT);
  gtk_dialog_add_button(GTK_DIALOG(prompt), answer.allow_label.c_str(), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(prompt), GTK_RESPONSE_REJECT);
  self->prompt_ = prompt;
  self->prompt_request_ = WEBKIT_PERMISSION_REQUEST(g_object_ref(request));
  self->prompt_answered_ = std::move(answer.answered);
  g_signal_connect(prompt, "response", G_CALLBACK(on_prompt_response), self);
  gtk_widget_show(prompt);
  return TRUE;
}

// Asked with the open question, which now names it too.
void PageGuards::join_prompt(WebKitPermissionRequest* request, const std::string& question) {
  if (prompt_ == nullptr) {
    webkit_permission_request_deny(request);
    return;
  }
  g_object_set(prompt_, "text", question.c_str(), nullptr);
  gtk_window_set_title(GTK_WINDOW(prompt_), question.c_str());
  prompt_joined_.push_back(WEBKIT_PERMISSION_REQUEST(g_object_ref(request)));
}

void PageGuards::on_prompt_response(GtkDialog*, gint response, gpointer data) {
  auto* self = static_cast<PageGuards*>(data);
  const bool granted = response == GTK_RESPONSE_ACCEPT;
  auto answered = std::move(self->prompt_answered_);
  self->close_prompt(granted);
  if (answered) answered(granted);
}

// Unanswered, the request is refused; only the player's answer is
// remembered.
void PageGuards::close_prompt(bool granted) {
  if (prompt_ == nullptr) return;
  g_signal_handlers_disconnect_by_data(prompt_, this);
  gtk_widget_destroy(prompt_);
  prompt_ = nullptr;
  if (granted) {
    webkit_permission_request_allow(prompt_request_);
  } else {
    webkit_permission_request_deny(prompt_request_);
  }
  g_clear_object(&prompt_request_);
  for (WebKitPermissionRequest* joined : std::exchange(prompt_joined_, {})) {
    if (granted) {
      webkit_permission_request_allow(joined);
    } else {
      webkit_permission_request_deny(joined);
    }
    g_object_unref(joined);
  }
  prompt_answered_ = nullptr;
}

// Downloads: nothing is written before the player picks a file. Handling
// WebKitDownload::decide-destination without a destination holds the
// download until webkit_download_set_destination or webkit_download_cancel
// (since 2.40); unhandled, the engine would save it at once in the
// Downloads folder under the server's name.
void PageGuards::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<PageGuards*>(data);
  auto entry = std::make_unique<Download>();
  entry->download = WEBKIT_DOWNLOAD(g_object_ref(download));
  entry->page = self->page_;
  self->downloads_.push_back(std::move(entry));
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), self);
  g_signal_connect(download, "created-destination", G_CALLBACK(on_created_destination), self);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), self);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), self);
}

PageGuards::Download* PageGuards::find(WebKitDownload* download) {
  const auto found = std::find_if(downloads_.begin(), downloads_.end(),
                                  [download](const auto& entry) { return entry->download == download; });
  return found == downloads_.end() ? nullptr : found->get();
}

void PageGuards::forget(WebKitDownload* download) {
  const auto found = std::find_if(downloads_.begin(), downloads_.end(),
                                  [download](const auto& entry) { return entry->download == download; });
  if (found == downloads_.end()) return;
  g_signal_handlers_disconnect_by_data(download, this);
  if ((*found)->chooser != nullptr) {
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG((*found)->chooser));
    g_object_unref((*found)->chooser);
  }
  g_object_unref(download);
  downloads_.erase(found);
}

// Cancelled without a word: its failure is the launcher's own doing.
void PageGuards::drop(WebKitDownload* download) {
  g_object_ref(download);
  forget(download);
  webkit_download_cancel(download);
  g_object_unref(download);
}

// The system's save dialog (GtkFileChooserNative, so a desktop portal shows
// it where there is one), not modal, so the launcher's keys work beside it;
// one at a time. It asks before it overwrites a file, and only then may the
// engine overwrite it.
gboolean PageGuards::on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* self = static_cast<PageGuards*>(data);
  Download* entry = self->find(download);
  const bool asking = std::any_of(self->downloads_.begin(), self->downloads_.end(),
                                  [](const auto& other) { return other->chooser != nullptr; });
  if (entry == nullptr || asking || !self->settings_.on_page_dialog(PageDialog::Download, entry->page)) {
    self->drop(download);
    return TRUE;
  }
  entry->name = self->settings_.download_name(text_or_empty(suggested));
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(SAVE_TITLE, self->parent_, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), FALSE);
  auto* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  gtk_file_chooser_set_current_folder(files, downloads_folder().c_str());
  gtk_file_chooser_set_current_name(files, entry->name.c_str());
  entry->chooser = chooser;
  g_object_set_data(G_OBJECT(chooser), "ossaria-download", download);
  g_signal_connect(chooser, "response", G_CALLBACK(on_save_response), self);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  self->pass_keys_from_save_dialog();
  return TRUE;
}

// Without a portal, GtkFileChooserNative "just uses a GtkFileChooserDialog"
// (GtkFileChooserNative's documentation) of this process, transient for the
// launcher's window: that one passes the change-server key on, as the
// launcher's own dialogs do. A portal's dialog is another program's window.
void PageGuards::pass_keys_from_save_dialog() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    const bool ours = GTK_IS_FILE_CHOOSER_DIALOG(window) && gtk_window_get_transient_for(window) == parent_;
    const auto handler = reinterpret_cast<gpointer>(on_dialog_key);
    const auto match = static_cast<GSignalMatchType>(G_SIGNAL_MATCH_FUNC | G_SIGNAL_MATCH_DATA);
    if (ours && g_signal_handler_find(window, match, 0, 0, nullptr, handler, this) == 0) {
      launcher_dialog(GTK_WIDGET(window));
    }
  }
  g_list_free(windows);
}

void PageGuards::on_save_response(GtkNativeDialog* chooser, gint response, gpointer data) {
  auto* self = static_cast<PageGuards*>(data);
  auto* download = static_cast<WebKitDownload*>(g_object_get_data(G_OBJECT(chooser), "ossaria-download"));
  Download* entry = self->find(download);
  if (entry == nullptr) return;
  gchar* path = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser)) : nullptr;
  entry->chooser = nullptr;
  g_signal_handlers_disconnect_by_data(chooser, self);
  gtk_native_dialog_destroy(chooser);
  g_object_unref(chooser);
  if (path == nullptr) {
    const std::uint64_t page = entry->page;
    self->drop(download);
    self->settings_.on_dialog_dismissed(PageDialog::Download, page);
    return;
  }
  entry->chosen = true;
  entry->name = std::filesystem::path(path).filename().string();
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, path);
  g_free(path);
}

void PageGuards::on_created_destination(WebKitDownload* download, gchar* destination, gpointer data) {
  if (Download* entry = static_cast<PageGuards*>(data)->find(download)) {
    entry->created = text_or_empty(destination);
  }
}

// A download that breaks off leaves nothing half written behind.
void PageGuards::on_download_failed(WebKitDownload* download, GError*, gpointer data) {
  auto* self = static_cast<PageGuards*>(data);
  Download* entry = self->find(download);
  if (entry == nullptr) return;
  entry->failed = true;
  if (!entry->created.empty()) g_remove(entry->created.c_str());
}

// WebKitDownload::finished comes after failed as well.
void PageGuards::on_download_finished(WebKitDownload* download, gpointer data) {
  auto* self = static_cast<PageGuards*>(data);
  Download* entry = self->find(download);
  if (entry == nullptr) return;
  const char* destination = webkit_download_get_destination(download);
  const DownloadOutcome outcome{!entry->failed, entry->name, text_or_empty(destination)};
  const bool chosen = entry->chosen;
  self->forget(download);
  // One the player never chose to save (it broke off while the save
  // dialog was up) goes without a word: the dialog goes with it.
  if (chosen) self->report(outcome);
}

// A small message beside the window, not modal.
void PageGuards::report(const DownloadOutcome& outcome) {
  const std::string text = settings_.download_report(outcome);
  GtkWidget* dialog = launcher_dialog(gtk_message_dialog_new(
      parent_, GTK_DIALOG_DESTROY_WITH_PARENT, outcome.saved ? GTK_MESSAGE_INFO : GTK_MESSAGE_WARNING,
      GTK_BUTTONS_CLOSE, "%s", text.c_str()));
  gtk_window_set_title(GTK_WINDOW(dialog), text.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_report_response), this);
  reports_.insert(dialog);
  gtk_widget_show(dialog);
}

void PageGuards::on_report_response(GtkDialog* dialog, gint, gpointer data) {
  static_cast<PageGuards*>(data)->reports_.erase(GTK_WIDGET(dialog));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace ossaria::gtk

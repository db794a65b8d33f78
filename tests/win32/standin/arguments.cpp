// The arguments of the events the stand-in raises, each answering what its
// interface in WebView2.idl reads.
#include <cwchar>

#include "standin.hpp"

namespace standin {
namespace {

// --- NavigationStarting ------------------------------------------------------

// A property that fails on command ("argument:NavigationStarting.Uri"), as a
// call into a runtime that has gone away would.
bool argument_fails(const char* property) { return fails("argument", property); }

HRESULT navigation_uri(NavigationArguments* self, LPWSTR* uri) {
  if (argument_fails("NavigationStarting.Uri")) return E_FAIL;
  return give_text(self->uri, uri);
}
HRESULT navigation_user_initiated(NavigationArguments*, BOOL* value) { return give_value(FALSE, value); }
HRESULT navigation_redirected(NavigationArguments* self, BOOL* value) { return give_value(self->redirected, value); }
HRESULT navigation_id(NavigationArguments* self, UINT64* id) {
  if (argument_fails("NavigationStarting.NavigationId")) return E_FAIL;
  return give_value(self->id, id);
}

const Interface NAVIGATION_ARGUMENTS_INTERFACES[] = {STANDIN_INTERFACE(ICoreWebView2NavigationStartingEventArgs)};

const ICoreWebView2NavigationStartingEventArgsVtbl* navigation_arguments_vtable() {
  static const auto table = [] {
    auto table = stubbed<ICoreWebView2NavigationStartingEventArgsVtbl>();
    set(table.get_Uri, &navigation_uri);
    set(table.get_IsUserInitiated, &navigation_user_initiated);
    set(table.get_IsRedirected, &navigation_redirected);
    set(table.get_Cancel, &Field<&NavigationArguments::cancel>::get);
    set(table.put_Cancel, &Field<&NavigationArguments::cancel>::put);
    set(table.get_NavigationId, &navigation_id);
    return table;
  }();
  return &table;
}

// --- ContentLoading and NavigationCompleted ------------------------------------

struct ContentLoadingArguments : Object {
  UINT64 id = 0;
  BOOL error_page = FALSE;
};

HRESULT content_error_page(ContentLoadingArguments* self, BOOL* value) { return give_value(self->error_page, value); }
HRESULT content_id(ContentLoadingArguments* self, UINT64* id) { return give_value(self->id, id); }

const Interface CONTENT_LOADING_INTERFACES[] = {STANDIN_INTERFACE(ICoreWebView2ContentLoadingEventArgs)};

const ICoreWebView2ContentLoadingEventArgsVtbl* content_loading_vtable() {
  static const auto table = [] {
    auto table = stubbed<ICoreWebView2ContentLoadingEventArgsVtbl>();
    set(table.get_IsErrorPage, &content_error_page);
    set(table.get_NavigationId, &content_id);
    return table;
  }();
  return &table;
}

struct CompletedArguments : Object {
  UINT64 id = 0;
  BOOL success = TRUE;
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
};

HRESULT completed_success(CompletedArguments* self, BOOL* value) { return give_value(self->success, value); }
HRESULT completed_status(CompletedArguments* self, COREWEBVIEW2_WEB_ERROR_STATUS* status) {
  return give_value(self->status, status);
}
HRESULT completed_id(CompletedArguments* self, UINT64* id) { return give_value(self->id, id); }

const Interface COMPLETED_INTERFACES[] = {STANDIN_INTERFACE(ICoreWebView2NavigationCompletedEventArgs)};

const ICoreWebView2NavigationCompletedEventArgsVtbl* completed_vtable() {
  static const auto table = [] {
    auto table = stubbed<ICoreWebView2NavigationCompletedEventArgsVtbl>();
    set(table.get_IsSuccess, &completed_success);
    set(table.get_WebErrorStatus, &completed_status);
    set(table.get_NavigationId, &completed_id);
    return table;
  }();
  return &table;
}

// --- NewWindowRequested -----------------------------------------------------------

HRESULT new_window_uri(NewWindowArguments* self, LPWSTR* uri) { return give_text(self->uri, uri); }
HRESULT new_window_user_initiated(NewWindowArguments*, BOOL* value) { return give_value(TRUE, value); }
HRESULT new_window_put_window(NewWindowArguments*, IUnknown* window) {
  record({"new-window-given", window != nullptr ? "1" : "0"});
  return S_OK;
}
HRESULT new_window_get_window(NewWindowArguments*, void** window) { return give(nullptr, window); }
HRESULT new_window_put_handled(NewWindowArguments* self, BOOL handled) {
  if (argument_fails("NewWindowRequested.Handled")) return E_FAIL;
  self->handled = handled;
  return S_OK;
}
// "Use the ICoreWebView2Deferral object to complete the window open request
// at a later time" (WebView2.idl, NewWindowRequestedEventArgs::GetDeferral).
HRESULT new_window_deferral(NewWindowArguments* self, void** deferral) {
  if (self->deferral == nullptr) {
    const std::string uri = utf8(self->uri);
    self->deferral = make_deferral([self, uri] {
      record({"new-window-completed", uri, self->handled != FALSE ? "no-window" : "popup"});
      let_go(self);
    });
  }
  return give(self->deferral, deferral);
}

const Interface NEW_WINDOW_ARGUMENTS_INTERFACES[] = {STANDIN_INTERFACE(ICoreWebView2NewWindowRequestedEventArgs)};

const ICoreWebView2NewWindowRequestedEventArgsVtbl* new_window_arguments_vtable() {
  static const auto table = [] {
    auto table = stubbed<ICoreWebView2NewWindowRequestedEventArgsVtbl>();
    set(table.get_Uri, &new_window_uri);
    set(table.get_Handled, &Field<&NewWindowArguments::handled>::get);
    set(table.put_Handled, &new_window_put_handled);
    set(table.get_IsUserInitiated, &new_window_user_initiated);
    set(table.GetDeferral, &new_window_deferral);
    set(table.put_NewWindow, &new_window_put_window);
    set(table.get_NewWindow, &new_window_get_window);
    return table;
  }();
  return &table;
}

// --- LaunchingExternalUriScheme --------------------------------------------------

HRESULT external_uri(ExternalSchemeArguments* self, LPWSTR* uri) { return give_text(self->uri, uri); }
HRESULT external_origin(ExternalSchemeArguments* self, LPWSTR* origin) { return give_text(self->origin, origin); }
// The case the runtime lets through from a cross-origin frame: "If the
// request is initiated by a cross-origin frame without a user gesture, the
// request will be blocked and the LaunchingExternalUriScheme event will not
// be raised" (WebView2.idl, ICoreWebView2_18).
HRESULT external_user_initiated(ExternalSchemeArguments*, BOOL* value) { return give_value(TRUE, value); }

const Interface EXTERNAL_SCHEME_INTERFACES[] = {STANDIN_INTERFACE(ICoreWebView2LaunchingExternalUriSchemeEventArgs)};

const ICoreWebView2LaunchingExternalUriSchemeEventArgsVtbl* external_scheme_vtable() {
  static const auto table = [] {
    auto table = stubbed<ICoreWebView2LaunchingExternalUriSchemeEventArgsVtbl>();
    set(table.get_Uri, &external_uri);
    set(table.get_InitiatingOrigin, &external_origin);
    set(table.get_IsUserInitiated, &external_user_initiated);
    set(table.get_Cancel, &Field<&ExternalSchemeArguments::cancel>::get);
    set(table.put_Cancel, &Field<&ExternalSchemeArguments::cancel>::put);
    return table;
  }();
  return &table;
}

// --- WebMessageReceived --------------------------------------------------------------

struct MessageArguments : Object {
  std::wstring source;
  std::string kind;
  std::wstring payload;
};

std::wstring json_string(std::wstring_view text) {
  std::wstring out = L"\"";
  for (const wchar_t c : text) {
    if (c == L'"' || c == L'\\') {
      out += L'\\';
      out += c;
    } else if (c < 0x20) {
      wchar_t escaped[8];
      std::swprintf(escaped, 8, L"\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + L"\"";
}

HRESULT message_source(MessageArguments* self, LPWSTR* source) {
  if (self->kind == "no-source") return E_FAIL;
  return give_text(self->source, source);
}
HRESULT message_json(MessageArguments* self, LPWSTR* json) {
  return give_text(self->kind == "json" ? self->payload : json_string(self->payload), json);
}
// A message of another JavaScript type than a string fails with
// E_INVALIDARG (WebView2.idl, TryGetWebMessageAsString). The kinds
// "unreadable" and "no-source" fail otherwise, as a message the runtime could
// not copy out would.
HRESULT message_string(MessageArguments* self, LPWSTR* text) {
  if (text != nullptr) *text = nullptr;
  if (self->kind == "json") return E_INVALIDARG;
  if (self->kind == "unreadable") return E_OUTOFMEMORY;
  return give_text(self->payload, text);
}

const Interface MESSAGE_ARGUMENTS_INTERFACES[] = {STANDIN_INTERFACE(ICoreWebView2WebMessageReceivedEventArgs)};

const ICoreWebView2WebMessageReceivedEventArgsVtbl* message_arguments_vtable() {
  static const auto table = [] {
    auto table = stubbed<ICoreWebView2WebMessageReceivedEventArgsVtbl>();
    set(table.get_Source, &message_source);
    set(table.get_WebMessageAsJson, &message_json);
    set(table.TryGetWebMessageAsString, &message_string);
    return table;
  }();
  return &table;
}

// --- FrameCreated and ProcessFailed ---------------------------------------------------

struct FrameArguments : Object {
  Object* frame = nullptr;
};

HRESULT frame_arguments_frame(FrameArguments* self, void** frame) { return give(self->frame, frame); }

const Interface FRAME_ARGUMENTS_INTERFACES[] = {STANDIN_INTERFACE(ICoreWebView2FrameCreatedEventArgs)};

const ICoreWebView2FrameCreatedEventArgsVtbl* frame_arguments_vtable() {
  static const auto table = [] {
    auto table = stubbed<ICoreWebView2FrameCreatedEventArgsVtbl>();
    set(table.get_Frame, &frame_arguments_frame);
    return table;
  }();
  return &table;
}

struct ProcessFailedArguments : Object {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
};

HRESULT process_failed_kind(ProcessFailedArguments* self, COREWEBVIEW2_PROCESS_FAILED_KIND* kind) {
  return give_value(self->kind, kind);
}

const Interface PROCESS_FAILED_ARGUMENTS_INTERFACES[] = {STANDIN_INTERFACE(ICoreWebView2ProcessFailedEventArgs)};

const ICoreWebView2ProcessFailedEventArgsVtbl* process_failed_arguments_vtable() {
  static const auto table = [] {
    auto table = stubbed<ICoreWebView2ProcessFailedEventArgsVtbl>();
    set(table.get_ProcessFailedKind, &process_failed_kind);
    return table;
  }();
  return &table;
}

// --- AcceleratorKeyPressed ------------------------------------------------------------

HRESULT key_kind(KeyArguments* self, COREWEBVIEW2_KEY_EVENT_KIND* kind) { return give_value(self->kind, kind); }
HRESULT key_virtual_key(KeyArguments* self, UINT* key) { return give_value(self->virtual_key, key); }
HRESULT key_lparam(KeyArguments* self, INT* lparam) { return give_value(static_cast<INT>(self->lparam), lparam); }
// The window message's LPARAM, field by field (WebView2.idl,
// COREWEBVIEW2_PHYSICAL_KEY_STATUS; "Keystroke Messages" in the Win32
// documentation for the bits).
HRESULT key_status(KeyArguments* self, COREWEBVIEW2_PHYSICAL_KEY_STATUS* status) {
  if (status == nullptr) return E_POINTER;
  const auto bits = static_cast<std::uint32_t>(self->lparam);
  status->RepeatCount = bits & 0xFFFF;
  status->ScanCode = (bits >> 16) & 0xFF;
  status->IsExtendedKey = (bits >> 24) & 1;
  status->IsMenuKeyDown = (bits >> 29) & 1;
  status->WasKeyDown = (bits >> 30) & 1;
  status->IsKeyReleased = (bits >> 31) & 1;
  return S_OK;
}

const Interface KEY_ARGUMENTS_INTERFACES[] = {STANDIN_INTERFACE(ICoreWebView2AcceleratorKeyPressedEventArgs)};

const ICoreWebView2AcceleratorKeyPressedEventArgsVtbl* key_arguments_vtable() {
  static const auto table = [] {
    auto table = stubbed<ICoreWebView2AcceleratorKeyPressedEventArgsVtbl>();
    set(table.get_KeyEventKind, &key_kind);
    set(table.get_VirtualKey, &key_virtual_key);
    set(table.get_KeyEventLParam, &key_lparam);
    set(table.get_PhysicalKeyStatus, &key_status);
    set(table.get_Handled, &Field<&KeyArguments::handled>::get);
    set(table.put_Handled, &Field<&KeyArguments::handled>::put);
    return table;
  }();
  return &table;
}

}  // namespace

NavigationArguments* make_navigation_arguments(std::wstring uri, UINT64 id, bool redirected) {
  auto* arguments =
      make<NavigationArguments>(navigation_arguments_vtable(), "navigation-arguments", NAVIGATION_ARGUMENTS_INTERFACES);
  arguments->uri = std::move(uri);
  arguments->id = id;
  arguments->redirected = redirected ? TRUE : FALSE;
  return arguments;
}

Object* make_content_loading_arguments(UINT64 id, bool error_page) {
  auto* arguments = make<ContentLoadingArguments>(content_loading_vtable(), "content-loading-arguments",
                                                  CONTENT_LOADING_INTERFACES);
  arguments->id = id;
  arguments->error_page = error_page ? TRUE : FALSE;
  return arguments;
}

Object* make_navigation_completed_arguments(UINT64 id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status) {
  auto* arguments = make<CompletedArguments>(completed_vtable(), "navigation-completed-arguments", COMPLETED_INTERFACES);
  arguments->id = id;
  arguments->success = success ? TRUE : FALSE;
  arguments->status = status;
  return arguments;
}

NewWindowArguments* make_new_window_arguments(std::wstring uri) {
  auto* arguments =
      make<NewWindowArguments>(new_window_arguments_vtable(), "new-window-arguments", NEW_WINDOW_ARGUMENTS_INTERFACES);
  arguments->uri = std::move(uri);
  return arguments;
}

ExternalSchemeArguments* make_external_scheme_arguments(std::wstring uri, std::wstring origin) {
  auto* arguments = make<ExternalSchemeArguments>(external_scheme_vtable(), "external-scheme-arguments",
                                                  EXTERNAL_SCHEME_INTERFACES);
  arguments->uri = std::move(uri);
  arguments->origin = std::move(origin);
  return arguments;
}

Object* make_message_arguments(std::wstring source, std::string_view kind, std::wstring payload) {
  auto* arguments =
      make<MessageArguments>(message_arguments_vtable(), "message-arguments", MESSAGE_ARGUMENTS_INTERFACES);
  arguments->source = std::move(source);
  arguments->kind = std::string(kind);
  arguments->payload = std::move(payload);
  return arguments;
}

Object* make_frame_arguments(Object* frame) {
  auto* arguments = make<FrameArguments>(frame_arguments_vtable(), "frame-arguments", FRAME_ARGUMENTS_INTERFACES);
  arguments->frame = frame;
  return arguments;
}

Object* make_process_failed_arguments(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  auto* arguments = make<ProcessFailedArguments>(process_failed_arguments_vtable(), "process-failed-arguments",
                                                 PROCESS_FAILED_ARGUMENTS_INTERFACES);
  arguments->kind = kind;
  return arguments;
}

KeyArguments* make_key_arguments(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT virtual_key, LPARAM lparam) {
  auto* arguments = make<KeyArguments>(key_arguments_vtable(), "key-arguments", KEY_ARGUMENTS_INTERFACES);
  arguments->kind = kind;
  arguments->virtual_key = virtual_key;
  arguments->lparam = lparam;
  return arguments;
}

}  // namespace standin

// A stand-in for the WebView2 runtime behind WebView2Loader.dll, so that the
// real ossaria.exe can run under Wine, which has no runtime. It answers the
// view's calls from its own objects, records every call it answers as one
// line of a log, and raises engine events when a test asks it to through a
// command file. Completions and events arrive through the thread's message
// loop, as the runtime's own do.
//
// Environment:
//   OSSARIA_STANDIN_LOG       the log, appended to, one record a line
//   OSSARIA_STANDIN_COMMANDS  polled every 20 ms; each new whole line is
//                             carried out once, then logged as done<TAB>NAME
//   OSSARIA_STANDIN_FAIL      one failure: loader, environment, controller,
//                             script, setting:NAME, interface:NAME,
//                             subscribe:EVENT
// Lines are UTF-8 fields separated by TAB, the first naming the record or
// command; inside a field \\, \t, \r and \n stand for backslash, tab, CR, LF.
//
// The interfaces are taken as the C vtables of the SDK's MIDL header. Every
// slot first gets a stub that records its number and answers E_NOTIMPL; the
// slots the launcher needs are then set one by one. x64 has one calling
// convention, so a stub fits any slot.
#define CINTERFACE
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "WebView2.h"

namespace {

constexpr UINT TASK_MESSAGE = WM_APP + 7;
constexpr UINT_PTR POLL_TIMER = 1;
constexpr UINT POLL_MS = 20;
constexpr const wchar_t* WINDOW_CLASS = L"OssariaStandinRuntime";
constexpr const wchar_t* BROWSER_VERSION = L"145.0.3800.47";
constexpr const wchar_t* BLANK_PAGE = L"about:blank";

// --- text and the log --------------------------------------------------------

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr, nullptr);
  return out;
}

std::string utf8_or_null(const wchar_t* text) { return text != nullptr ? utf8(text) : "(null)"; }

std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\\' || at + 1 == text.size()) {
      out += text[at];
      continue;
    }
    switch (text[++at]) {
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      default: out += text[at];
    }
  }
  return out;
}

std::wstring environment_variable(const wchar_t* name) {
  std::wstring value(32768, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  value.resize(length < value.size() ? length : 0);
  return value;
}

std::string hresult_text(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

struct Object;
struct Environment;
struct Controller;
struct WebView;
struct Frame;

// The state of the one runtime a process gets.
struct Runtime {
  HANDLE log = INVALID_HANDLE_VALUE;
  std::wstring commands_path;
  LONGLONG commands_read = 0;
  std::string partial_command;
  std::string failure;
  HWND window = nullptr;
  bool polling = false;
  std::int64_t last_token = 0;
  Environment* environment = nullptr;
  Controller* controller = nullptr;
  WebView* webview = nullptr;
  std::vector<Frame*> frames;
  std::vector<Object*> objects;
};

Runtime& runtime() {
  static Runtime state;
  return state;
}

void record(std::initializer_list<std::string_view> fields) {
  const HANDLE log = runtime().log;
  if (log == INVALID_HANDLE_VALUE) return;
  std::string line;
  for (const auto field : fields) {
    if (!line.empty()) line += '\t';
    line += escape(field);
  }
  line += '\n';
  DWORD written = 0;
  WriteFile(log, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

bool fails(std::string_view kind, std::string_view name = {}) {
  const std::string& failure = runtime().failure;
  if (name.empty()) return failure == kind;
  return failure == std::string(kind) + ":" + std::string(name);
}

// On the UI thread, from the message loop, after the current call returns.
void post(std::function<void()> task) {
  auto carried = std::make_unique<std::function<void()>>(std::move(task));
  if (PostMessageW(runtime().window, TASK_MESSAGE, 0, reinterpret_cast<LPARAM>(carried.get()))) carried.release();
}

// --- objects and their vtables -----------------------------------------------

struct Interface {
  const IID* iid;
  const char* name;
};
#define STANDIN_INTERFACE(name) Interface{&IID_##name, #name}

struct Subscription {
  const char* event;
  std::int64_t token;
  IUnknown* handler;
};

// Every object starts with its vtable pointer, as a COM object does. None is
// ever deleted: a call after the last Release is logged, not a crash.
struct Object {
  const void* vtable = nullptr;
  std::string name;
  // Frames put their name before their events' names: "f1.FrameCreated".
  std::string event_prefix;
  std::span<const Interface> interfaces;
  ULONG references = 1;
  // Whether the runtime itself still holds its first reference.
  bool held_here = true;
  std::vector<Subscription> subscriptions;
};

template <typename Type>
Type* make(const void* vtable, std::string name, std::span<const Interface> interfaces) {
  auto* object = new Type();
  object->vtable = vtable;
  object->name = std::move(name);
  object->interfaces = interfaces;
  runtime().objects.push_back(object);
  return object;
}

using Slot = void (*)();

template <typename>
struct Signature;
template <typename Result, typename... Parameters>
struct Signature<Result (*)(Parameters...)> {
  using result = Result;
  static constexpr std::size_t arity = sizeof...(Parameters);
};

// Our functions take our own object types where the SDK names interfaces;
// the slot and the function must agree on the rest.
template <typename SlotType, typename Function>
void set(SlotType& slot, Function function) {
  static_assert(Signature<SlotType>::arity == Signature<Function>::arity, "parameter count differs from the slot's");
  static_assert(std::is_same_v<typename Signature<SlotType>::result, typename Signature<Function>::result>,
                "result type differs from the slot's");
  slot = reinterpret_cast<SlotType>(reinterpret_cast<Slot>(function));
}

template <std::size_t SLOT>
HRESULT not_implemented(Object* self) {
  record({"unimplemented", self->name, std::to_string(SLOT)});
  return E_NOTIMPL;
}

constexpr std::size_t MOST_SLOTS = 96;

template <std::size_t... SLOTS>
std::array<Slot, sizeof...(SLOTS)> make_stubs(std::index_sequence<SLOTS...>) {
  return {reinterpret_cast<Slot>(&not_implemented<SLOTS>)...};
}

std::string guid_text(const IID& iid) {
  wchar_t text[64] = {};
  StringFromGUID2(iid, text, 64);
  return utf8(text);
}

HRESULT query_interface(Object* self, const IID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (IsEqualIID(iid, IID_IUnknown)) {
    ++self->references;
    *out = self;
    return S_OK;
  }
  for (const auto& known : self->interfaces) {
    if (!IsEqualIID(iid, *known.iid)) continue;
    const bool refused = fails("interface", known.name);
    record({"query", self->name, known.name, refused ? "0" : "1"});
    if (refused) return E_NOINTERFACE;
    ++self->references;
    *out = self;
    return S_OK;
  }
  record({"query", self->name, guid_text(iid), "0"});
  return E_NOINTERFACE;
}

ULONG add_ref(Object* self) { return ++self->references; }

ULONG release(Object* self) {
  if (self->references == 0) {
    record({"over-release", self->name});
    return 0;
  }
  return --self->references;
}

// The runtime lets go of an event's arguments once the handlers return.
void let_go(Object* object) {
  object->held_here = false;
  release(object);
}

template <typename Vtable>
Vtable stubbed() {
  static_assert(sizeof(Vtable) % sizeof(Slot) == 0 && sizeof(Vtable) / sizeof(Slot) <= MOST_SLOTS);
  static const auto stubs = make_stubs(std::make_index_sequence<MOST_SLOTS>{});
  Vtable table;
  std::memcpy(&table, stubs.data(), sizeof table);
  set(table.QueryInterface, &query_interface);
  set(table.AddRef, &add_ref);
  set(table.Release, &release);
  return table;
}

HRESULT give(Object* object, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = object;
  if (object != nullptr) ++object->references;
  return S_OK;
}

HRESULT give_text(std::wstring_view text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*out, text.data(), text.size() * sizeof(wchar_t));
  (*out)[text.size()] = L'\0';
  return S_OK;
}

template <typename Value>
HRESULT give_value(Value value, Value* out) {
  if (out == nullptr) return E_POINTER;
  *out = value;
  return S_OK;
}

// --- handlers the view gives us ------------------------------------------------

void release_handler(IUnknown* handler, std::string_view name) {
  if (handler->lpVtbl->Release(handler) == 0) record({"handler-freed", name});
}

template <const char* EVENT>
HRESULT add_handler(Object* self, IUnknown* handler, EventRegistrationToken* token) {
  const std::string name = self->event_prefix + EVENT;
  record({"subscribe", name});
  if (handler == nullptr || token == nullptr) return E_POINTER;
  if (fails("subscribe", name) || fails("subscribe", EVENT)) return E_FAIL;
  handler->lpVtbl->AddRef(handler);
  token->value = ++runtime().last_token;
  self->subscriptions.push_back({EVENT, token->value, handler});
  return S_OK;
}

template <const char* EVENT>
HRESULT remove_handler(Object* self, EventRegistrationToken token) {
  const std::string name = self->event_prefix + EVENT;
  record({"unsubscribe", name});
  auto& subscriptions = self->subscriptions;
  for (auto at = subscriptions.begin(); at != subscriptions.end(); ++at) {
    if (at->token == token.value && std::strcmp(at->event, EVENT) == 0) {
      IUnknown* handler = at->handler;
      subscriptions.erase(at);
      release_handler(handler, name);
      return S_OK;
    }
  }
  record({"unknown-token", name, std::to_string(token.value)});
  return S_OK;
}

void drop_subscriptions(Object& object) {
  auto subscriptions = std::move(object.subscriptions);
  object.subscriptions.clear();
  for (const auto& subscription : subscriptions) {
    release_handler(subscription.handler, object.event_prefix + subscription.event);
  }
}

// Each event of an interface is bound by name; its handlers are kept until
// removed or until the controller closes.
#define STANDIN_EVENT(table, event)                           \
  {                                                           \
    static constexpr char NAME[] = #event;                    \
    set((table).add_##event, &add_handler<NAME>);             \
    set((table).remove_##event, &remove_handler<NAME>);       \
  }

template <typename This, typename Sender, typename Arguments>
HRESULT call(HRESULT (*invoke)(This*, Sender*, Arguments*), IUnknown* handler, Object* sender, Object* arguments) {
  return invoke(reinterpret_cast<This*>(handler), reinterpret_cast<Sender*>(sender),
                reinterpret_cast<Arguments*>(arguments));
}

// Calls every handler of the event on the owner, each kept alive for its
// call, so that a handler may remove itself.
template <typename Handler>
void raise(Object& owner, const char* event, Object* arguments) {
  std::vector<IUnknown*> handlers;
  for (const auto& subscription : owner.subscriptions) {
    if (std::strcmp(subscription.event, event) != 0) continue;
    subscription.handler->lpVtbl->AddRef(subscription.handler);
    handlers.push_back(subscription.handler);
  }
  for (IUnknown* handler : handlers) {
    call(reinterpret_cast<Handler*>(handler)->lpVtbl->Invoke, handler, &owner, arguments);
    release_handler(handler, owner.event_prefix + event);
  }
}

// --- settings -------------------------------------------------------------------

// Every BOOL setting with the runtime's default.
#define STANDIN_BOOL_SETTINGS(X)                                                                               \
  X(IsScriptEnabled, TRUE) X(IsWebMessageEnabled, TRUE) X(AreDefaultScriptDialogsEnabled, TRUE)                \
  X(IsStatusBarEnabled, TRUE) X(AreDevToolsEnabled, TRUE) X(AreDefaultContextMenusEnabled, TRUE)               \
  X(AreHostObjectsAllowed, TRUE) X(IsZoomControlEnabled, TRUE) X(IsBuiltInErrorPageEnabled, TRUE)              \
  X(AreBrowserAcceleratorKeysEnabled, TRUE) X(IsPasswordAutosaveEnabled, FALSE)                                \
  X(IsGeneralAutofillEnabled, TRUE) X(IsPinchZoomEnabled, TRUE) X(IsSwipeNavigationEnabled, TRUE)             \
  X(IsReputationCheckingRequired, TRUE) X(IsNonClientRegionSupportEnabled, FALSE)

struct Settings : Object {
  std::map<std::string, BOOL, std::less<>> values;
  std::wstring user_agent = L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/145.0.0.0";
  COREWEBVIEW2_PDF_TOOLBAR_ITEMS hidden_pdf_items = COREWEBVIEW2_PDF_TOOLBAR_ITEMS_NONE;
};

template <const char* NAME>
HRESULT get_setting(Settings* self, BOOL* value) {
  return give_value(self->values[NAME], value);
}

template <const char* NAME>
HRESULT put_setting(Settings* self, BOOL value) {
  record({"setting", NAME, value ? "1" : "0"});
  if (fails("setting", NAME)) return E_ACCESSDENIED;
  self->values[NAME] = value;
  return S_OK;
}

HRESULT get_user_agent(Settings* self, LPWSTR* value) { return give_text(self->user_agent, value); }

HRESULT put_user_agent(Settings* self, LPCWSTR value) {
  record({"setting", "UserAgent", utf8_or_null(value)});
  if (fails("setting", "UserAgent")) return E_ACCESSDENIED;
  self->user_agent = value != nullptr ? value : L"";
  return S_OK;
}

HRESULT get_hidden_pdf_items(Settings* self, COREWEBVIEW2_PDF_TOOLBAR_ITEMS* value) {
  return give_value(self->hidden_pdf_items, value);
}

HRESULT put_hidden_pdf_items(Settings* self, COREWEBVIEW2_PDF_TOOLBAR_ITEMS value) {
  record({"setting", "HiddenPdfToolbarItems", std::to_string(static_cast<int>(value))});
  if (fails("setting", "HiddenPdfToolbarItems")) return E_ACCESSDENIED;
  self->hidden_pdf_items = value;
  return S_OK;
}

const Interface SETTINGS_INTERFACES[] = {
    STANDIN_INTERFACE(ICoreWebView2Settings),  STANDIN_INTERFACE(ICoreWebView2Settings2),
    STANDIN_INTERFACE(ICoreWebView2Settings3), STANDIN_INTERFACE(ICoreWebView2Settings4),
    STANDIN_INTERFACE(ICoreWebView2Settings5), STANDIN_INTERFACE(ICoreWebView2Settings6),
    STANDIN_INTERFACE(ICoreWebView2Settings7), STANDIN_INTERFACE(ICoreWebView2Settings8),
    STANDIN_INTERFACE(ICoreWebView2Settings9)};

const ICoreWebView2Settings9Vtbl* settings_vtable() {
  static const auto table = [] {
    auto table = stubbed<ICoreWebView2Settings9Vtbl>();
#define STANDIN_BIND_SETTING(setting, initial)            \
  {                                                       \
    static constexpr char NAME[] = #setting;              \
    set(table.get_##setting, &get_setting<NAME>);         \
    set(table.put_##setting, &put_setting<NAME>);         \
  }
    STANDIN_BOOL_SETTINGS(STANDIN_BIND_SETTING)
#undef STANDIN_BIND_SETTING
    set(table.get_UserAgent, &get_user_agent);
    set(table.put_UserAgent, &put_user_agent);
    set(table.get_HiddenPdfToolbarItems, &get_hidden_pdf_items);
    set(table.put_HiddenPdfToolbarItems, &put_hidden_pdf_items);
    return table;
  }();
  return &table;
}

Settings* make_settings() {
  auto* settings = make<Settings>(settings_vtable(), "settings", SETTINGS_INTERFACES);
#define STANDIN_DEFAULT_SETTING(setting, initial) settings->values[#setting] = (initial);
  STANDIN_BOOL_SETTINGS(STANDIN_DEFAULT_SETTING)
#undef STANDIN_DEFAULT_SETTING
  return settings;
}

// --- event arguments --------------------------------------------------------------

struct NavigationArguments : Object {
  std::wstring uri;
  BOOL cancel = FALSE;
  UINT64 id = 0;
};

HRESULT navigation_uri(NavigationArguments* self, LPWSTR* uri) { return give_text(self->uri, uri); }
HRESULT navigation_false(NavigationArguments*, BOOL* value) { return give_value(FALSE, value); }
HRESULT navigation_get_cancel(NavigationArguments* self, BOOL* cancel) { return give_value(self->cancel, cancel); }
HRESULT navigation_put_cancel(NavigationArguments* self, BOOL cancel) {
  self->cancel = cancel;
  return S_OK;
}
HRESULT navigation_id(NavigationArguments* self, UINT64* id) { return give_value(self->id, id); }

const Interface NAVIGATION_ARGUMENTS_INTERFACES[] = {STANDIN_INTERFACE(ICoreWebView2NavigationStartingEventArgs)};

const ICoreWebView2NavigationStartingEventArgsVtbl* navigation_arguments_vtable() {
  static const auto table = [] {
    auto table = stubbed<ICoreWebView2NavigationStartingEventArgsVtbl>();
    set(table.get_Uri, &navigation_uri);
    set(table.get_IsUserInitiated, &navigation_false);
    set(table.get_IsRedirected, &navigation_false);
    set(table.get_Cancel, &navigation_get_cancel);
    set(table.put_Cancel, &navigation_put_cancel);
    set(table.get_NavigationId, &navigation_id);
    return table;
  }();
  return &table;
}

struct NewWindowArguments : Object {
  std::wstring uri;
  BOOL handled = FALSE;
};

HRESULT new_window_uri(NewWindowArguments* self, LPWSTR* uri) { return give_text(self->uri, uri); }
HRESULT new_window_get_handled(NewWindowArguments* self, BOOL* handled) { return give_value(self->handled, handled); }
HRESULT new_window_put_handled(NewWindowArguments* self, BOOL handled) {
  self->handled = handled;
  return S_OK;
}
HRESULT new_window_user_initiated(NewWindowArguments*, BOOL* value) { return give_value(TRUE, value); }
HRESULT new_window_put_window(NewWindowArguments*, IUnknown* window) {
  record({"new-window-given", window != nullptr ? "1" : "0"});
  return S_OK;
}
HRESULT new_window_get_window(NewWindowArguments*, void** window) { return give(nullptr, window); }

const Interface NEW_WINDOW_ARGUMENTS_INTERFACES[] = {STANDIN_INTERFACE(ICoreWebView2NewWindowRequestedEventArgs)};

const ICoreWebView2NewWindowRequestedEventArgsVtbl* new_window_arguments_vtable() {
  static const auto table = [] {
    auto table = stubbed<ICoreWebView2NewWindowRequestedEventArgsVtbl>();
    set(table.get_Uri, &new_window_uri);
    set(table.get_Handled, &new_window_get_handled);
    set(table.put_Handled, &new_window_put_handled);
    set(table.get_IsUserInitiated, &new_window_user_initiated);
    set(table.put_NewWindow, &new_window_put_window);
    set(table.get_NewWindow, &new_window_get_window);
    return table;
  }();
  return &table;
}

struct MessageArguments : Object {
  std::wstring source;
  bool json = false;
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

HRESULT message_source(MessageArguments* self, LPWSTR* source) { return give_text(self->source, source); }
HRESULT message_json(MessageArguments* self, LPWSTR* json) {
  return give_text(self->json ? self->payload : json_string(self->payload), json);
}
HRESULT message_string(MessageArguments* self, LPWSTR* text) {
  if (text != nullptr) *text = nullptr;
  if (self->json) return E_INVALIDARG;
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

// --- frames ----------------------------------------------------------------------

struct Frame : Object {
  std::wstring frame_name;
  UINT32 id = 0;
};

HRESULT frame_name(Frame* self, LPWSTR* name) { return give_text(self->frame_name, name); }
HRESULT frame_destroyed(Frame*, BOOL* destroyed) { return give_value(FALSE, destroyed); }
HRESULT frame_id(Frame* self, UINT32* id) { return give_value(self->id, id); }

const Interface FRAME_INTERFACES[] = {
    STANDIN_INTERFACE(ICoreWebView2Frame),  STANDIN_INTERFACE(ICoreWebView2Frame2),
    STANDIN_INTERFACE(ICoreWebView2Frame3), STANDIN_INTERFACE(ICoreWebView2Frame4),
    STANDIN_INTERFACE(ICoreWebView2Frame5), STANDIN_INTERFACE(ICoreWebView2Frame6),
    STANDIN_INTERFACE(ICoreWebView2Frame7)};

const ICoreWebView2Frame7Vtbl* frame_vtable() {
  static const auto table = [] {
    auto table = stubbed<ICoreWebView2Frame7Vtbl>();
    set(table.get_Name, &frame_name);
    set(table.IsDestroyed, &frame_destroyed);
    set(table.get_FrameId, &frame_id);
    STANDIN_EVENT(table, NameChanged)
    STANDIN_EVENT(table, Destroyed)
    STANDIN_EVENT(table, NavigationStarting)
    STANDIN_EVENT(table, ContentLoading)
    STANDIN_EVENT(table, NavigationCompleted)
    STANDIN_EVENT(table, DOMContentLoaded)
    STANDIN_EVENT(table, WebMessageReceived)
    STANDIN_EVENT(table, PermissionRequested)
    STANDIN_EVENT(table, ScreenCaptureStarting)
    STANDIN_EVENT(table, FrameCreated)
    return table;
  }();
  return &table;
}

Frame* find_frame(std::string_view name) {
  for (Frame* frame : runtime().frames) {
    if (frame->name == name) return frame;
  }
  return nullptr;
}

// --- the web view -------------------------------------------------------------------

struct WebView : Object {
  Settings* settings = nullptr;
  std::wstring source = BLANK_PAGE;
  BOOL full_screen = FALSE;
  UINT64 last_navigation = 0;
  int last_script = 0;
  bool closed = false;
};

// What the runtime does for every top-level navigation: asks the view,
// then either drops it or takes its URI as the page's source.
void start_navigation(const std::wstring& uri) {
  WebView& webview = *runtime().webview;
  auto* arguments =
      make<NavigationArguments>(navigation_arguments_vtable(), "navigation-arguments", NAVIGATION_ARGUMENTS_INTERFACES);
  arguments->uri = uri;
  arguments->id = ++webview.last_navigation;
  raise<ICoreWebView2NavigationStartingEventHandler>(webview, "NavigationStarting", arguments);
  record({"navigation-starting", utf8(uri), arguments->cancel ? "cancel=1" : "cancel=0"});
  if (!arguments->cancel) webview.source = uri;
  let_go(arguments);
}

HRESULT closed_state() { return HRESULT_FROM_WIN32(ERROR_INVALID_STATE); }

HRESULT webview_settings(WebView* self, void** settings) { return give(self->settings, settings); }
HRESULT webview_source(WebView* self, LPWSTR* uri) { return give_text(self->source, uri); }

HRESULT webview_navigate(WebView* self, LPCWSTR uri) {
  record({"navigate", utf8_or_null(uri)});
  if (self->closed) return closed_state();
  if (uri == nullptr) return E_INVALIDARG;
  post([uri = std::wstring(uri)] { start_navigation(uri); });
  return S_OK;
}

// The runtime reports pages made from a string as about:blank.
HRESULT webview_navigate_to_string(WebView* self, LPCWSTR html) {
  record({"navigate-to-string", utf8_or_null(html)});
  if (self->closed) return closed_state();
  if (html == nullptr) return E_INVALIDARG;
  post([] { start_navigation(BLANK_PAGE); });
  return S_OK;
}

HRESULT webview_add_script(WebView* self, LPCWSTR script,
                           ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  record({"add-script", utf8_or_null(script)});
  if (self->closed) return closed_state();
  if (script == nullptr) return E_INVALIDARG;
  if (handler == nullptr) return S_OK;
  handler->lpVtbl->AddRef(handler);
  const std::wstring id = std::to_wstring(++self->last_script);
  post([handler, id] {
    const HRESULT result = fails("script") ? E_FAIL : S_OK;
    handler->lpVtbl->Invoke(handler, result, SUCCEEDED(result) ? id.c_str() : nullptr);
    release_handler(reinterpret_cast<IUnknown*>(handler), "AddScriptToExecuteOnDocumentCreatedCompleted");
  });
  return S_OK;
}

HRESULT webview_remove_script(WebView*, LPCWSTR id) {
  record({"remove-script", utf8_or_null(id)});
  return S_OK;
}

HRESULT webview_full_screen(WebView* self, BOOL* full) { return give_value(self->full_screen, full); }
HRESULT webview_environment(WebView*, void** environment);

const Interface WEBVIEW_INTERFACES[] = {STANDIN_INTERFACE(ICoreWebView2), STANDIN_INTERFACE(ICoreWebView2_2),
                                        STANDIN_INTERFACE(ICoreWebView2_3), STANDIN_INTERFACE(ICoreWebView2_4)};

const ICoreWebView2_4Vtbl* webview_vtable() {
  static const auto table = [] {
    auto table = stubbed<ICoreWebView2_4Vtbl>();
    set(table.get_Settings, &webview_settings);
    set(table.get_Source, &webview_source);
    set(table.Navigate, &webview_navigate);
    set(table.NavigateToString, &webview_navigate_to_string);
    set(table.AddScriptToExecuteOnDocumentCreated, &webview_add_script);
    set(table.RemoveScriptToExecuteOnDocumentCreated, &webview_remove_script);
    set(table.get_ContainsFullScreenElement, &webview_full_screen);
    set(table.get_Environment, &webview_environment);
    STANDIN_EVENT(table, NavigationStarting)
    STANDIN_EVENT(table, ContentLoading)
    STANDIN_EVENT(table, SourceChanged)
    STANDIN_EVENT(table, HistoryChanged)
    STANDIN_EVENT(table, NavigationCompleted)
    STANDIN_EVENT(table, FrameNavigationStarting)
    STANDIN_EVENT(table, FrameNavigationCompleted)
    STANDIN_EVENT(table, ScriptDialogOpening)
    STANDIN_EVENT(table, PermissionRequested)
    STANDIN_EVENT(table, ProcessFailed)
    STANDIN_EVENT(table, WebMessageReceived)
    STANDIN_EVENT(table, NewWindowRequested)
    STANDIN_EVENT(table, DocumentTitleChanged)
    STANDIN_EVENT(table, ContainsFullScreenElementChanged)
    STANDIN_EVENT(table, WebResourceRequested)
    STANDIN_EVENT(table, WindowCloseRequested)
    STANDIN_EVENT(table, WebResourceResponseReceived)
    STANDIN_EVENT(table, DOMContentLoaded)
    STANDIN_EVENT(table, FrameCreated)
    STANDIN_EVENT(table, DownloadStarting)
    return table;
  }();
  return &table;
}

// --- the controller -----------------------------------------------------------------

struct Controller : Object {
  RECT bounds{};
  BOOL visible = TRUE;
  double zoom = 1.0;
  HWND parent = nullptr;
  bool closed = false;
};

HRESULT controller_get_visible(Controller* self, BOOL* visible) { return give_value(self->visible, visible); }
HRESULT controller_put_visible(Controller* self, BOOL visible) {
  record({"visible", visible ? "1" : "0"});
  self->visible = visible;
  return S_OK;
}

void record_bounds(const RECT& bounds) {
  record({"bounds", std::to_string(bounds.left), std::to_string(bounds.top), std::to_string(bounds.right),
          std::to_string(bounds.bottom)});
}

HRESULT controller_get_bounds(Controller* self, RECT* bounds) { return give_value(self->bounds, bounds); }
HRESULT controller_put_bounds(Controller* self, RECT bounds) {
  record_bounds(bounds);
  self->bounds = bounds;
  return S_OK;
}
HRESULT controller_get_zoom(Controller* self, double* zoom) { return give_value(self->zoom, zoom); }
HRESULT controller_put_zoom(Controller* self, double zoom) {
  record({"zoom", std::to_string(zoom)});
  self->zoom = zoom;
  return S_OK;
}
HRESULT controller_bounds_and_zoom(Controller* self, RECT bounds, double zoom) {
  record_bounds(bounds);
  record({"zoom", std::to_string(zoom)});
  self->bounds = bounds;
  self->zoom = zoom;
  return S_OK;
}
HRESULT controller_move_focus(Controller*, COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
  record({"move-focus", std::to_string(static_cast<int>(reason))});
  return S_OK;
}
HRESULT controller_get_parent(Controller* self, HWND* parent) { return give_value(self->parent, parent); }
HRESULT controller_put_parent(Controller* self, HWND parent) {
  record({"parent-window", IsWindow(parent) ? "1" : "0"});
  self->parent = parent;
  return S_OK;
}
HRESULT controller_parent_moved(Controller*) {
  record({"parent-moved"});
  return S_OK;
}

// The runtime lets go of every handler the view gave it.
HRESULT controller_close(Controller* self) {
  record({"close-controller"});
  if (self->closed) return S_OK;
  self->closed = true;
  runtime().webview->closed = true;
  drop_subscriptions(*self);
  drop_subscriptions(*runtime().webview);
  for (Frame* frame : runtime().frames) drop_subscriptions(*frame);
  return S_OK;
}

HRESULT controller_webview(Controller*, void** webview) { return give(runtime().webview, webview); }

const Interface CONTROLLER_INTERFACES[] = {STANDIN_INTERFACE(ICoreWebView2Controller)};

const ICoreWebView2ControllerVtbl* controller_vtable() {
  static const auto table = [] {
    auto table = stubbed<ICoreWebView2ControllerVtbl>();
    set(table.get_IsVisible, &controller_get_visible);
    set(table.put_IsVisible, &controller_put_visible);
    set(table.get_Bounds, &controller_get_bounds);
    set(table.put_Bounds, &controller_put_bounds);
    set(table.get_ZoomFactor, &controller_get_zoom);
    set(table.put_ZoomFactor, &controller_put_zoom);
    set(table.SetBoundsAndZoomFactor, &controller_bounds_and_zoom);
    set(table.MoveFocus, &controller_move_focus);
    set(table.get_ParentWindow, &controller_get_parent);
    set(table.put_ParentWindow, &controller_put_parent);
    set(table.NotifyParentWindowPositionChanged, &controller_parent_moved);
    set(table.Close, &controller_close);
    set(table.get_CoreWebView2, &controller_webview);
    STANDIN_EVENT(table, ZoomFactorChanged)
    STANDIN_EVENT(table, MoveFocusRequested)
    STANDIN_EVENT(table, GotFocus)
    STANDIN_EVENT(table, LostFocus)
    STANDIN_EVENT(table, AcceleratorKeyPressed)
    return table;
  }();
  return &table;
}

// --- the environment -------------------------------------------------------------------

struct Environment : Object {};

HRESULT webview_environment(WebView*, void** environment) { return give(runtime().environment, environment); }

HRESULT environment_create_controller(Environment*, HWND parent,
                                      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  record({"create-controller", IsWindow(parent) ? "1" : "0"});
  if (handler == nullptr) return E_POINTER;
  handler->lpVtbl->AddRef(handler);
  post([handler, parent] {
    Runtime& state = runtime();
    if (fails("controller")) {
      handler->lpVtbl->Invoke(handler, E_ABORT, nullptr);
    } else {
      auto* webview = make<WebView>(webview_vtable(), "webview", WEBVIEW_INTERFACES);
      webview->settings = make_settings();
      state.webview = webview;
      auto* controller = make<Controller>(controller_vtable(), "controller", CONTROLLER_INTERFACES);
      controller->parent = parent;
      state.controller = controller;
      handler->lpVtbl->Invoke(handler, S_OK, reinterpret_cast<ICoreWebView2Controller*>(controller));
      // Commands act on the web view, so they wait for it.
      SetTimer(state.window, POLL_TIMER, POLL_MS, nullptr);
    }
    release_handler(reinterpret_cast<IUnknown*>(handler), "CreateCoreWebView2ControllerCompleted");
  });
  return S_OK;
}

HRESULT environment_version(Environment*, LPWSTR* version) { return give_text(BROWSER_VERSION, version); }

const Interface ENVIRONMENT_INTERFACES[] = {STANDIN_INTERFACE(ICoreWebView2Environment)};

const ICoreWebView2EnvironmentVtbl* environment_vtable() {
  static const auto table = [] {
    auto table = stubbed<ICoreWebView2EnvironmentVtbl>();
    set(table.CreateCoreWebView2Controller, &environment_create_controller);
    set(table.get_BrowserVersionString, &environment_version);
    STANDIN_EVENT(table, NewBrowserVersionAvailable)
    return table;
  }();
  return &table;
}

// --- commands ------------------------------------------------------------------------

std::vector<std::string> split_fields(std::string_view line) {
  std::vector<std::string> fields;
  for (;;) {
    const auto tab = line.find('\t');
    fields.push_back(unescape(line.substr(0, tab)));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

Frame* make_frame(const std::string& name) {
  auto* frame = make<Frame>(frame_vtable(), name, FRAME_INTERFACES);
  frame->event_prefix = name + ".";
  frame->frame_name = wide(name);
  frame->id = static_cast<UINT32>(runtime().frames.size() + 1);
  runtime().frames.push_back(frame);
  return frame;
}

// Carries out one command; false when it is not one this stand-in knows.
bool run_command(const std::vector<std::string>& fields) {
  WebView& webview = *runtime().webview;
  const std::string& name = fields[0];
  const std::size_t count = fields.size();
  if (name == "navigation-starting" && count == 2) {
    start_navigation(wide(fields[1]));
  } else if (name == "frame-created" && count == 3) {
    Frame* parent = fields[1] == "top" ? nullptr : find_frame(fields[1]);
    if ((fields[1] != "top" && parent == nullptr) || find_frame(fields[2]) != nullptr) return false;
    auto* arguments = make<FrameArguments>(frame_arguments_vtable(), "frame-arguments", FRAME_ARGUMENTS_INTERFACES);
    arguments->frame = make_frame(fields[2]);
    if (parent == nullptr) {
      raise<ICoreWebView2FrameCreatedEventHandler>(webview, "FrameCreated", arguments);
    } else {
      raise<ICoreWebView2FrameChildFrameCreatedEventHandler>(*parent, "FrameCreated", arguments);
    }
    let_go(arguments);
  } else if (name == "message" && count == 5 && (fields[3] == "string" || fields[3] == "json")) {
    Frame* frame = fields[1] == "top" ? nullptr : find_frame(fields[1]);
    if (fields[1] != "top" && frame == nullptr) return false;
    auto* arguments =
        make<MessageArguments>(message_arguments_vtable(), "message-arguments", MESSAGE_ARGUMENTS_INTERFACES);
    arguments->source = wide(fields[2]);
    arguments->json = fields[3] == "json";
    arguments->payload = wide(fields[4]);
    if (frame == nullptr) {
      raise<ICoreWebView2WebMessageReceivedEventHandler>(webview, "WebMessageReceived", arguments);
    } else {
      raise<ICoreWebView2FrameWebMessageReceivedEventHandler>(*frame, "WebMessageReceived", arguments);
    }
    let_go(arguments);
  } else if (name == "new-window" && count == 2) {
    auto* arguments =
        make<NewWindowArguments>(new_window_arguments_vtable(), "new-window-arguments", NEW_WINDOW_ARGUMENTS_INTERFACES);
    arguments->uri = wide(fields[1]);
    raise<ICoreWebView2NewWindowRequestedEventHandler>(webview, "NewWindowRequested", arguments);
    record({"new-window", fields[1], arguments->handled ? "handled=1" : "handled=0"});
    let_go(arguments);
  } else if (name == "window-close-requested" && count == 1) {
    raise<ICoreWebView2WindowCloseRequestedEventHandler>(webview, "WindowCloseRequested", nullptr);
  } else if (name == "process-failed" && count == 2) {
    auto* arguments = make<ProcessFailedArguments>(process_failed_arguments_vtable(), "process-failed-arguments",
                                                   PROCESS_FAILED_ARGUMENTS_INTERFACES);
    arguments->kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(std::atoi(fields[1].c_str()));
    raise<ICoreWebView2ProcessFailedEventHandler>(webview, "ProcessFailed", arguments);
    let_go(arguments);
  } else if (name == "fullscreen" && count == 2 && (fields[1] == "0" || fields[1] == "1")) {
    webview.full_screen = fields[1] == "1" ? TRUE : FALSE;
    raise<ICoreWebView2ContainsFullScreenElementChangedEventHandler>(webview, "ContainsFullScreenElementChanged",
                                                                      nullptr);
  } else {
    return false;
  }
  return true;
}

// New whole lines of the command file, each once and in order. A handler
// that pumps messages itself must not see the next command early.
void poll_commands() {
  Runtime& state = runtime();
  if (state.polling || state.commands_path.empty()) return;
  state.polling = true;
  HANDLE file = CreateFileW(state.commands_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    LARGE_INTEGER at{};
    at.QuadPart = state.commands_read;
    if (SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) {
      char buffer[4096];
      DWORD got = 0;
      while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        state.partial_command.append(buffer, got);
        state.commands_read += got;
      }
    }
    CloseHandle(file);
  }
  for (auto end = state.partial_command.find('\n'); end != std::string::npos;
       end = state.partial_command.find('\n')) {
    std::string line = state.partial_command.substr(0, end);
    state.partial_command.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const auto fields = split_fields(line);
    if (!run_command(fields)) record({"bad-command", line});
    record({"done", fields[0]});
  }
  state.polling = false;
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == TASK_MESSAGE) {
    const std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    (*task)();
    return 0;
  }
  if (message == WM_TIMER && wparam == POLL_TIMER) {
    poll_commands();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HINSTANCE this_module() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&window_procedure), &module);
  return module;
}

// Once, on the thread that asks for the environment: the UI thread.
bool start_runtime() {
  Runtime& state = runtime();
  if (state.window != nullptr) return true;
  const std::wstring log = environment_variable(L"OSSARIA_STANDIN_LOG");
  if (!log.empty()) {
    state.log = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  state.commands_path = environment_variable(L"OSSARIA_STANDIN_COMMANDS");
  state.failure = utf8(environment_variable(L"OSSARIA_STANDIN_FAIL"));
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &window_procedure;
  window_class.hInstance = this_module();
  window_class.lpszClassName = WINDOW_CLASS;
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  state.window = CreateWindowExW(0, WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, this_module(), nullptr);
  return state.window != nullptr;
}

void record_text_option(const char* name, HRESULT result, LPWSTR value) {
  record({"option", name, FAILED(result) ? "(failed " + hresult_text(result) + ")" : utf8_or_null(value)});
  CoTaskMemFree(value);
}

// The options as the runtime reads them: through the object's own getters.
void record_options(ICoreWebView2EnvironmentOptions* options) {
  if (options == nullptr) {
    record({"option", "(none)"});
    return;
  }
  LPWSTR text = nullptr;
  HRESULT result = options->lpVtbl->get_AdditionalBrowserArguments(options, &text);
  record_text_option("AdditionalBrowserArguments", result, text);
  text = nullptr;
  result = options->lpVtbl->get_Language(options, &text);
  record_text_option("Language", result, text);
  text = nullptr;
  result = options->lpVtbl->get_TargetCompatibleBrowserVersion(options, &text);
  record_text_option("TargetCompatibleBrowserVersion", result, text);
  ICoreWebView2EnvironmentOptions6* options6 = nullptr;
  if (FAILED(options->lpVtbl->QueryInterface(options, IID_ICoreWebView2EnvironmentOptions6,
                                             reinterpret_cast<void**>(&options6))) ||
      options6 == nullptr) {
    record({"option", "AreBrowserExtensionsEnabled", "(no interface)"});
    return;
  }
  BOOL enabled = FALSE;
  result = options6->lpVtbl->get_AreBrowserExtensionsEnabled(options6, &enabled);
  record({"option", "AreBrowserExtensionsEnabled",
          FAILED(result) ? "(failed " + hresult_text(result) + ")" : enabled ? "1" : "0"});
  options6->lpVtbl->Release(options6);
}

}  // namespace

// At the process's end, after the view is gone: every reference the view
// still holds is one it never released.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) {
    for (const Object* object : runtime().objects) {
      const ULONG here = object->held_here ? 1 : 0;
      if (object->references > here) record({"held", object->name, std::to_string(object->references - here)});
    }
    record({"unloaded"});
  }
  return TRUE;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler) {
  if (!start_runtime()) return HRESULT_FROM_WIN32(GetLastError());
  record({"create-environment", utf8_or_null(browserExecutableFolder), utf8_or_null(userDataFolder)});
  record_options(environmentOptions);
  if (fails("loader")) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  if (environmentCreatedHandler == nullptr) return E_POINTER;
  auto* handler = environmentCreatedHandler;
  handler->lpVtbl->AddRef(handler);
  post([handler] {
    Runtime& state = runtime();
    if (fails("environment")) {
      handler->lpVtbl->Invoke(handler, E_ACCESSDENIED, nullptr);
    } else {
      if (state.environment == nullptr) {
        state.environment = make<Environment>(environment_vtable(), "environment", ENVIRONMENT_INTERFACES);
      }
      handler->lpVtbl->Invoke(handler, S_OK, reinterpret_cast<ICoreWebView2Environment*>(state.environment));
    }
    release_handler(reinterpret_cast<IUnknown*>(handler), "CreateCoreWebView2EnvironmentCompleted");
  });
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
GetAvailableCoreWebView2BrowserVersionString(PCWSTR browserExecutableFolder, LPWSTR* versionInfo) {
  if (start_runtime()) record({"available-version", utf8_or_null(browserExecutableFolder)});
  if (fails("loader")) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  return give_text(BROWSER_VERSION, versionInfo);
}

// A blocking GetMessage loop, woken for the launcher's events by one posted
// message at a time.
#include <utility>

#include "platform/win32/win32_backend.hpp"

namespace ossaria::win32 {
namespace {

constexpr std::string_view ENGINE_NAME = "WebView2";
// The runtime's own channel to WebMessageReceived, in every frame
// (ICoreWebView2::add_WebMessageReceived, ICoreWebView2Frame2).
constexpr std::string_view PAGE_POST_FUNCTION = "window.chrome.webview.postMessage";
constexpr const wchar_t* EVENT_WINDOW_CLASS = L"OssariaEvents";
constexpr UINT WAKE_MESSAGE = WM_APP + 1;
// The queue's timer, on the message window.
constexpr UINT_PTR LOOP_TIMER = 1;
// SetProcessDpiAwareness's PROCESS_PER_MONITOR_DPI_AWARE, from shellscalingapi.h.
constexpr int PER_MONITOR_DPI_AWARE = 2;

HINSTANCE this_program() { return GetModuleHandleW(nullptr); }

// Per-monitor v2 where Windows has it (10 1703 on), else per-monitor
// (8.1 on), else system-wide. Without this the system would stretch the
// window's bitmap on a scaled display and blur the page. Asked once per
// process; a second ask is refused with "access denied", which means the
// first one stands.
void become_dpi_aware() {
  const auto set_context = system_function<decltype(&SetProcessDpiAwarenessContext)>(
      GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext");
  if (set_context != nullptr) {
    if (set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) || GetLastError() == ERROR_ACCESS_DENIED) return;
  }
  if (HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    using SetAwareness = HRESULT(WINAPI*)(int);
    const auto set_awareness = system_function<SetAwareness>(shcore, "SetProcessDpiAwareness");
    const HRESULT result = set_awareness != nullptr ? set_awareness(PER_MONITOR_DPI_AWARE) : E_NOTIMPL;
    FreeLibrary(shcore);
    if (SUCCEEDED(result) || result == E_ACCESSDENIED) return;
  }
  SetProcessDPIAware();
}

bool register_class(const wchar_t* name, WNDPROC procedure) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = this_program();
  window_class.lpszClassName = name;
  return RegisterClassExW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// The id the taskbar groups and pins the window under, the one the
// Start-menu shortcut carries too: "This method must be called during an
// application's initial startup routine before the application presents
// any UI" (SetCurrentProcessExplicitAppUserModelID, Microsoft Learn).
// Without it Windows goes by the program's path; a failure changes only
// that.
void set_application_id(std::string_view id) {
  HMODULE shell = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (shell == nullptr) return;
  using SetId = HRESULT(WINAPI*)(PCWSTR);
  if (const auto set_id = system_function<SetId>(shell, "SetCurrentProcessExplicitAppUserModelID")) {
    set_id(to_wide(id).c_str());
  }
}

class Win32EventLoop final : public EventLoop {
 public:
  std::string_view engine_name() const override { return ENGINE_NAME; }
  std::string_view page_post_function() const override { return PAGE_POST_FUNCTION; }

  std::unique_ptr<EventProxy> create_proxy() override { return std::make_unique<QueueProxy>(loop_.queue()); }

  std::unique_ptr<LoopTimer> create_timer() override { return std::make_unique<QueueTimer>(loop_.queue()); }

  Created<Window> create_window(const WindowSettings& settings) override {
    if (!loop_.error().empty()) return {nullptr, loop_.error()};
    set_application_id(settings.application_id);
    auto window = Win32Window::create(settings, loop_.queue());
    return {std::move(window.value), std::move(window.error)};
  }

  Created<BrowserView> create_view(Window& window, ViewSettings settings) override {
    return create_web_view(static_cast<Win32Window&>(window), std::move(settings));
  }

  int run(std::unique_ptr<LoopHandler> handler) override { return loop_.run(std::move(handler)); }

 private:
  MessageLoop loop_;
};

}  // namespace

// A message-only window receives the wake-ups: it exists before the main
// window and gets none of the broadcasts meant for top-level windows.
MessageLoop::MessageLoop() {
  if (!register_class(EVENT_WINDOW_CLASS, &MessageLoop::window_procedure)) {
    error_ = system_message(GetLastError());
  } else {
    window_ = CreateWindowExW(0, EVENT_WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, this_program(), this);
    if (window_ == nullptr) error_ = system_message(GetLastError());
  }
  // PostMessageW may be called from any thread. A wake-up that cannot be
  // posted leaves the event queued for the next one.
  queue_ = std::make_shared<EventQueue>(LoopPrimitives{
      .wake = [window = window_] { PostMessageW(window, WAKE_MESSAGE, 0, 0); },
      .quit = [](int code) { PostQuitMessage(code); },
      // SetTimer with the same ID replaces the timer before; KillTimer also
      // takes its WM_TIMER out of the thread's queue.
      .start_timer =
          [this](std::chrono::milliseconds delay, std::function<void()> fired) {
            timer_fired_ = std::move(fired);
            if (SetTimer(window_, LOOP_TIMER, static_cast<UINT>(delay.count()), nullptr) == 0) timer_fired_ = nullptr;
          },
      .stop_timer =
          [this] {
            KillTimer(window_, LOOP_TIMER);
            timer_fired_ = nullptr;
          },
  });
  if (window_ == nullptr) queue_->finish(0);
}

MessageLoop::~MessageLoop() {
  queue_->finish(0);
  if (window_ != nullptr) DestroyWindow(window_);
}

LRESULT CALLBACK MessageLoop::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
  }
  auto* self = reinterpret_cast<MessageLoop*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WAKE_MESSAGE && self != nullptr && self->queue_) {
    self->queue_->dispatch();
    return 0;
  }
  if (message == WM_TIMER && wparam == LOOP_TIMER && self != nullptr) {
    KillTimer(window, LOOP_TIMER);
    if (const auto fired = std::exchange(self->timer_fired_, nullptr)) fired();
    return 0;
  }
  if (message == WM_NCDESTROY) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  return DefWindowProcW(window, message, wparam, lparam);
}

int MessageLoop::run(std::unique_ptr<LoopHandler> handler) {
  queue_->start(std::move(handler));
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return queue_->finish(static_cast<int>(message.wParam));
}

}  // namespace ossaria::win32

namespace ossaria {

std::unique_ptr<EventLoop> create_event_loop() {
  win32::become_dpi_aware();
  return std::make_unique<win32::Win32EventLoop>();
}

}  // namespace ossaria

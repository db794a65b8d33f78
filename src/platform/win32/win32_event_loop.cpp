// The thread's message queue carries the launcher's events; a blocking
// GetMessage loop hands them to the core.
#include "platform/win32/win32_backend.hpp"

namespace ossaria::win32 {
namespace {

constexpr std::string_view ENGINE_NAME = "WebView2";
constexpr const wchar_t* EVENT_WINDOW_CLASS = L"OssariaEvents";
constexpr UINT EVENT_MESSAGE = WM_APP + 1;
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

class Win32EventProxy final : public EventProxy {
 public:
  explicit Win32EventProxy(std::weak_ptr<EventQueue> events) : events_(std::move(events)) {}

  bool post(HostEvent event) override {
    const auto events = events_.lock();
    return events && events->post(std::move(event));
  }

 private:
  std::weak_ptr<EventQueue> events_;
};

class Win32EventLoop final : public EventLoop {
 public:
  Win32EventLoop() : events_(std::make_shared<EventQueue>()) {}

  std::string_view engine_name() const override { return ENGINE_NAME; }

  std::unique_ptr<EventProxy> create_proxy() override { return std::make_unique<Win32EventProxy>(events_); }

  Created<Window> create_window(const WindowSettings& settings) override {
    if (!events_->error().empty()) return {nullptr, events_->error()};
    auto window = Win32Window::create(settings, events_);
    return {std::move(window.value), std::move(window.error)};
  }

  Created<BrowserView> create_view(Window& window, ViewSettings settings) override {
    return create_web_view(static_cast<Win32Window&>(window), std::move(settings));
  }

  int run(std::unique_ptr<LoopHandler> handler) override { return events_->run(std::move(handler)); }

 private:
  std::shared_ptr<EventQueue> events_;
};

}  // namespace

// A message-only window receives the events: it exists before the main
// window and gets none of the broadcasts meant for top-level windows.
EventQueue::EventQueue() {
  if (!register_class(EVENT_WINDOW_CLASS, &EventQueue::window_procedure)) {
    error_ = system_message(GetLastError());
  } else {
    window_ = CreateWindowExW(0, EVENT_WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, this_program(), this);
    if (window_ == nullptr) error_ = system_message(GetLastError());
  }
  if (window_ == nullptr) accepting_ = false;
}

EventQueue::~EventQueue() {
  accepting_ = false;
  if (window_ == nullptr) return;
  // Destroying the window would discard its posted messages and with them
  // the events they own.
  free_posted();
  DestroyWindow(window_);
}

bool EventQueue::post(LoopEvent event) {
  if (!accepting_) return false;
  auto carried = std::make_unique<LoopEvent>(std::move(event));
  if (!PostMessageW(window_, EVENT_MESSAGE, 0, reinterpret_cast<LPARAM>(carried.get()))) return false;
  carried.release();  // the message owns it now
  return true;
}

LRESULT CALLBACK EventQueue::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
  }
  auto* self = reinterpret_cast<EventQueue*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == EVENT_MESSAGE && self != nullptr) {
    self->take(reinterpret_cast<LoopEvent*>(lparam));
    return 0;
  }
  if (message == WM_NCDESTROY) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  return DefWindowProcW(window, message, wparam, lparam);
}

void EventQueue::take(LoopEvent* carried) {
  const std::unique_ptr<LoopEvent> event(carried);
  if (exit_code_) return;  // the loop is ending: dropped
  waiting_.push_back(std::move(*event));
  handle_waiting();
}

void EventQueue::handle_waiting() {
  // A handler that pumps messages itself (a modal dialog, say) must not be
  // entered again; what arrives meanwhile waits for it to return.
  if (!handler_ || handling_) return;
  handling_ = true;
  while (!waiting_.empty() && !exit_code_) {
    LoopEvent event = std::move(waiting_.front());
    waiting_.pop_front();
    if (const auto code = handler_->on_event(std::move(event))) {
      exit_code_ = code;
      accepting_ = false;
      waiting_.clear();
      PostQuitMessage(*code);
    }
  }
  handling_ = false;
}

void EventQueue::handle_posted_now() {
  MSG message;
  while (PeekMessageW(&message, window_, EVENT_MESSAGE, EVENT_MESSAGE, PM_REMOVE)) {
    if (message.message != EVENT_MESSAGE) {
      if (message.message == WM_QUIT) PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    take(reinterpret_cast<LoopEvent*>(message.lParam));
  }
}

void EventQueue::free_posted() {
  MSG message;
  while (PeekMessageW(&message, window_, EVENT_MESSAGE, EVENT_MESSAGE, PM_REMOVE)) {
    if (message.message != EVENT_MESSAGE) {
      if (message.message == WM_QUIT) PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    delete reinterpret_cast<LoopEvent*>(message.lParam);
  }
}

int EventQueue::run(std::unique_ptr<LoopHandler> handler) {
  handler_ = std::move(handler);
  handle_waiting();
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  accepting_ = false;
  free_posted();
  waiting_.clear();
  handler_.reset();
  return exit_code_.value_or(static_cast<int>(message.wParam));
}

}  // namespace ossaria::win32

namespace ossaria {

std::unique_ptr<EventLoop> create_event_loop() {
  win32::become_dpi_aware();
  return std::make_unique<win32::Win32EventLoop>();
}

}  // namespace ossaria

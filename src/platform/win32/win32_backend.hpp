// The Win32 backend: the pieces its files share. Plain Win32 only; the web
// view is WebView2 when the build has its SDK.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace ossaria::win32 {

std::wstring to_wide(std::string_view text);
std::string to_utf8(std::wstring_view text);

// The system's own words for an error code, as UTF-8.
std::string system_message(DWORD code);

// A function of a system DLL that older Windows versions lack, or nothing.
template <typename Function>
Function system_function(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  // Through void (*)(), which stands for any function type, so that the
  // compiler does not take the cast for a mistake.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The loop's events travel as posted messages, so they keep their order
// against each other and the window's own close. Each message carries one
// heap-allocated LoopEvent, owned by the message until it is taken off.
class EventQueue {
 public:
  EventQueue();
  ~EventQueue();
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Why the message window could not be made, when it could not.
  const std::string& error() const { return error_; }
  bool accepting() const { return accepting_.load(); }

  bool post(LoopEvent event);
  // Takes every event already posted off the thread's queue and hands them
  // on now, for a caller that cannot wait for the loop (the session's end).
  void handle_posted_now();
  int run(std::unique_ptr<LoopHandler> handler);

 private:
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void take(LoopEvent* event);
  void handle_waiting();
  void free_posted();

  HWND window_ = nullptr;
  std::string error_;
  std::atomic<bool> accepting_{true};
  std::unique_ptr<LoopHandler> handler_;
  // Events taken off the message queue before the handler could have them:
  // before run, or while the handler itself was pumping messages.
  std::deque<LoopEvent> waiting_;
  bool handling_ = false;
  std::optional<int> exit_code_;
};

// What a view wants to hear of its window.
class WindowContent {
 public:
  virtual ~WindowContent() = default;
  // The client area's new size, in physical pixels; never for a minimize.
  virtual void on_resized(const RECT& client) = 0;
  virtual void on_moved() = 0;
  virtual void on_focused() = 0;
};

// The launcher window; the view fills its client area.
class Win32Window final : public Window {
 public:
  static Created<Win32Window> create(const WindowSettings& settings, std::weak_ptr<EventQueue> events);
  ~Win32Window() override;
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  HWND handle() const { return window_; }
  void set_content(WindowContent* content) { content_ = content; }

 private:
  Win32Window(const WindowSettings& settings, std::weak_ptr<EventQueue> events);
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
  UINT dpi() const;
  SIZE outer_size(int inner_width, int inner_height, UINT dpi) const;
  void apply_title_bar_theme();

  HWND window_ = nullptr;
  HICON icon_ = nullptr;
  HMODULE dwm_ = nullptr;
  int min_inner_width_ = 0;
  int min_inner_height_ = 0;
  std::weak_ptr<EventQueue> events_;
  WindowContent* content_ = nullptr;
};

Created<BrowserView> create_web_view(Win32Window& window, ViewSettings settings);

}  // namespace ossaria::win32

// One line of text over the view, in a plain static control that covers
// the client area above the view's own window.
#include "platform/win32/win32_backend.hpp"

namespace ossaria::win32 {
namespace {

constexpr DWORD NOTICE_STYLE = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | SS_CENTER | SS_CENTERIMAGE | SS_NOPREFIX;

}  // namespace

// The system's message font at the window's DPI, where Windows can say so
// (SystemParametersInfoForDpi, Windows 10 1607), else at the system's.
HFONT message_font(HWND window) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  const auto for_dpi =
      system_function<decltype(&SystemParametersInfoForDpi)>(user32, "SystemParametersInfoForDpi");
  const auto dpi_for_window = system_function<decltype(&GetDpiForWindow)>(user32, "GetDpiForWindow");
  bool read = false;
  if (for_dpi != nullptr && dpi_for_window != nullptr) {
    read = for_dpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi_for_window(window)) != FALSE;
  }
  if (!read && !SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return nullptr;
  return CreateFontIndirectW(&metrics.lfMessageFont);
}


Notice::~Notice() {
  hide();
  if (font_ != nullptr) DeleteObject(font_);
}

void Notice::show(HWND parent, std::string_view text) {
  const std::wstring line = to_wide(text);
  RECT client{};
  GetClientRect(parent, &client);
  if (window_ == nullptr) {
    window_ = CreateWindowExW(0, L"STATIC", line.c_str(), NOTICE_STYLE, client.left, client.top,
                              client.right - client.left, client.bottom - client.top, parent, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    if (window_ == nullptr) return;
    if (font_ == nullptr) font_ = message_font(parent);
    if (font_ != nullptr) SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  } else {
    SetWindowTextW(window_, line.c_str());
  }
  // Above the view's window, which the runtime made a sibling of it.
  SetWindowPos(window_, HWND_TOP, client.left, client.top, client.right - client.left, client.bottom - client.top,
               SWP_SHOWWINDOW);
}

void Notice::hide() {
  if (window_ == nullptr) return;
  DestroyWindow(window_);
  window_ = nullptr;
}

void Notice::place(const RECT& client) {
  if (window_ == nullptr) return;
  SetWindowPos(window_, HWND_TOP, client.left, client.top, client.right - client.left, client.bottom - client.top,
               SWP_NOACTIVATE);
}

}  // namespace ossaria::win32

// The launcher window: sized in logical pixels for its monitor's DPI, with
// the core's title and icon, and a title bar that follows the system's
// dark or light choice for apps.
#include <cwchar>
#include <vector>

#include "platform/win32/win32_backend.hpp"

namespace ossaria::win32 {
namespace {

constexpr const wchar_t* WINDOW_CLASS = L"OssariaWindow";
constexpr DWORD WINDOW_STYLE = WS_OVERLAPPEDWINDOW;
constexpr DWORD WINDOW_EXTENDED_STYLE = WS_EX_APPWINDOW;
constexpr int DEFAULT_DPI = 96;
// DWMWA_USE_IMMERSIVE_DARK_MODE; older SDK headers lack the name.
constexpr DWORD DARK_MODE_ATTRIBUTE = 20;
constexpr const wchar_t* PERSONALIZE_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

HINSTANCE this_program() { return GetModuleHandleW(nullptr); }

HMODULE user32() { return GetModuleHandleW(L"user32.dll"); }

// Bit 30 of the flags is the key's previous state: set on an auto-repeat
// ("Keystroke Messages", Win32 documentation).
KeyPhase key_phase(UINT message, LPARAM flags) {
  if (message == WM_KEYUP || message == WM_SYSKEYUP) return KeyPhase::Release;
  return (flags & (LPARAM{1} << 30)) != 0 ? KeyPhase::Repeat : KeyPhase::Press;
}

// Apps are dark when the user chose so and high contrast, which brings
// colours of its own, is off.
bool apps_use_dark_theme() {
  HIGHCONTRASTW contrast{};
  contrast.cbSize = sizeof contrast;
  if (SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) &&
      (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0) {
    return false;
  }
  DWORD light = 1;
  DWORD size = sizeof light;
  if (RegGetValueW(HKEY_CURRENT_USER, PERSONALIZE_KEY, L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light,
                   &size) != ERROR_SUCCESS) {
    return false;
  }
  return light == 0;
}

// The core's pixels are R G B A with straight alpha, rows from the top: a
// top-down 32-bit DIB in B G R A. Icons take straight alpha as it is.
HBITMAP color_bitmap(const WindowSettings& settings) {
  const int size = settings.icon_size;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = size;
  info.bmiHeader.biHeight = -size;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  if (color == nullptr || bits == nullptr) {
    if (color != nullptr) DeleteObject(color);
    return nullptr;
  }
  auto* pixels = static_cast<std::uint8_t*>(bits);
  const auto rgba = settings.icon_rgba;
  for (std::size_t at = 0; at < rgba.size(); at += 4) {
    pixels[at + 0] = rgba[at + 2];
    pixels[at + 1] = rgba[at + 1];
    pixels[at + 2] = rgba[at + 0];
    pixels[at + 3] = rgba[at + 3];
  }
  return color;
}

HICON make_icon(const WindowSettings& settings) {
  const int size = settings.icon_size;
  if (size <= 0 || settings.icon_rgba.size() != static_cast<std::size_t>(size) * size * 4) return nullptr;
  HBITMAP color = color_bitmap(settings);
  if (color == nullptr) return nullptr;

  // An all-clear AND mask: the alpha channel alone shapes the icon. Rows of
  // a monochrome bitmap are padded to whole 16-bit words.
  const std::size_t mask_row = static_cast<std::size_t>((size + 15) / 16) * 2;
  const std::vector<std::uint8_t> clear(mask_row * static_cast<std::size_t>(size), 0);
  HBITMAP mask = CreateBitmap(size, size, 1, 1, clear.data());

  HICON icon = nullptr;
  if (mask != nullptr) {
    ICONINFO parts{};
    parts.fIcon = TRUE;
    parts.hbmMask = mask;
    parts.hbmColor = color;
    icon = CreateIconIndirect(&parts);  // copies both bitmaps
    DeleteObject(mask);
  }
  DeleteObject(color);
  return icon;
}

// The apps' dark or light choice, or high contrast, changed.
bool theme_changed(WPARAM wparam, LPARAM lparam) {
  const auto* area = reinterpret_cast<const wchar_t*>(lparam);
  return (area != nullptr && std::wcscmp(area, L"ImmersiveColorSet") == 0) || wparam == SPI_SETHIGHCONTRAST;
}

}  // namespace

Win32Window::Win32Window(const WindowSettings& settings, std::weak_ptr<EventQueue> events)
    : min_inner_width_(settings.min_inner_width),
      min_inner_height_(settings.min_inner_height),
      events_(std::move(events)) {}

Created<Win32Window> Win32Window::create(const WindowSettings& settings, std::weak_ptr<EventQueue> events) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &Win32Window::window_procedure;
  window_class.hInstance = this_program();
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // No background brush: the view paints the whole client area, and an
  // erase before it would flash.
  window_class.hbrBackground = nullptr;
  window_class.lpszClassName = WINDOW_CLASS;
  if (RegisterClassExW(&window_class) == 0) {
    const DWORD error = GetLastError();
    if (error != ERROR_CLASS_ALREADY_EXISTS) return {nullptr, system_message(error)};
  }

  std::unique_ptr<Win32Window> window(new Win32Window(settings, std::move(events)));
  const std::wstring title = to_wide(settings.title);
  // The size waits for the window: only then is its monitor's DPI known.
  HWND handle = CreateWindowExW(WINDOW_EXTENDED_STYLE, WINDOW_CLASS, title.c_str(), WINDOW_STYLE, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, this_program(),
                                window.get());
  if (handle == nullptr) {
    const DWORD error = GetLastError();
    return {nullptr, error != ERROR_SUCCESS ? system_message(error) : "the system made no window"};
  }

  const SIZE outer = window->outer_size(settings.inner_width, settings.inner_height, window->dpi());
  SetWindowPos(handle, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

  // A refused icon leaves the window without one; nothing more.
  window->icon_ = make_icon(settings);
  if (window->icon_ != nullptr) SendMessageW(handle, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(window->icon_));

  window->dwm_ = LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  window->apply_title_bar_theme();

  // Without it the launcher's keys would only reach the window itself.
  window->key_hook_ = SetWindowsHookExW(WH_GETMESSAGE, &Win32Window::on_message, nullptr, GetCurrentThreadId());

  ShowWindow(handle, SW_SHOW);
  SetForegroundWindow(handle);
  UpdateWindow(handle);
  return {std::move(window), {}};
}

Win32Window::~Win32Window() {
  if (key_hook_ != nullptr) UnhookWindowsHookEx(key_hook_);
  if (window_ != nullptr) DestroyWindow(window_);
  if (icon_ != nullptr) DestroyIcon(icon_);
  if (dwm_ != nullptr) FreeLibrary(dwm_);
}

UINT Win32Window::dpi() const {
  const auto dpi_for_window = system_function<decltype(&GetDpiForWindow)>(user32(), "GetDpiForWindow");
  UINT dpi = 0;
  if (dpi_for_window != nullptr && window_ != nullptr) {
    dpi = dpi_for_window(window_);
  } else if (HDC screen = GetDC(nullptr)) {
    dpi = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX));
    ReleaseDC(nullptr, screen);
  }
  return dpi != 0 ? dpi : static_cast<UINT>(DEFAULT_DPI);
}

SIZE Win32Window::outer_size(int inner_width, int inner_height, UINT dpi) const {
  RECT frame{0, 0, MulDiv(inner_width, static_cast<int>(dpi), DEFAULT_DPI),
             MulDiv(inner_height, static_cast<int>(dpi), DEFAULT_DPI)};
  const auto adjust_for_dpi =
      system_function<decltype(&AdjustWindowRectExForDpi)>(user32(), "AdjustWindowRectExForDpi");
  if (adjust_for_dpi != nullptr) {
    adjust_for_dpi(&frame, WINDOW_STYLE, FALSE, WINDOW_EXTENDED_STYLE, dpi);
  } else {
    AdjustWindowRectEx(&frame, WINDOW_STYLE, FALSE, WINDOW_EXTENDED_STYLE);
  }
  return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

void Win32Window::apply_title_bar_theme() {
  using SetAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
  const auto set_attribute = system_function<SetAttribute>(dwm_, "DwmSetWindowAttribute");
  if (set_attribute == nullptr) return;
  const BOOL dark = apps_use_dark_theme() ? TRUE : FALSE;
  set_attribute(window_, DARK_MODE_ATTRIBUTE, &dark, sizeof dark);
}

void Win32Window::set_fullscreen(bool fullscreen) {
  if (window_ == nullptr || fullscreen == fullscreen_) return;
  if (fullscreen) {
    windowed_placement_.length = sizeof windowed_placement_;
    if (!GetWindowPlacement(window_, &windowed_placement_)) return;
    // A maximized window is restored first: a maximized popup would keep
    // its maximized state underneath, and the system would not place it
    // again on the way back.
    if (IsZoomed(window_)) ShowWindow(window_, SW_RESTORE);
    windowed_style_ = GetWindowLongPtrW(window_, GWL_STYLE);
    fullscreen_ = true;
    // A popup has no caption or border; WS_VISIBLE and the rest stay.
    SetWindowLongPtrW(window_, GWL_STYLE,
                      (windowed_style_ & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW)) | static_cast<LONG_PTR>(WS_POPUP));
    cover_monitor();
  } else {
    fullscreen_ = false;
    SetWindowLongPtrW(window_, GWL_STYLE, windowed_style_);
    // The placement brings back the normal place and size, and the frame
    // change makes the system draw the old frame again; a window that was
    // maximized is maximized again from there, as the system places it.
    WINDOWPLACEMENT normal = windowed_placement_;
    normal.showCmd = SW_SHOWNORMAL;
    SetWindowPlacement(window_, &normal);
    SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    if (windowed_placement_.showCmd == SW_SHOWMAXIMIZED) ShowWindow(window_, SW_MAXIMIZE);
  }
}

// With no child focused, the keys come here: the view has gone, or is
// being made again. A key that has no focus anywhere reaches the active
// window as a system key ("WM_SYSKEYDOWN message"), so both kinds are read.
bool Win32Window::take_key(UINT message, WPARAM virtual_key, LPARAM flags) {
  const auto key = static_cast<UINT>(virtual_key);
  return taken_key_.taken(key_phase(message, flags), key, held_chord(), [&] {
    if (!key_handler_) return false;
    const auto scan_code = static_cast<UINT>((flags >> 16) & 0xFF);
    return key_handler_(key_stroke(key, scan_code));
  });
}

// Every key message this thread takes from its queue, in its own loop and
// in the modal loops of message boxes, menus and dialogs alike, passes
// here before it is dispatched (WH_GETMESSAGE: "the system calls this
// function whenever GetMessage or PeekMessage has retrieved a message"), so
// the change-server key is seen whichever of the launcher's windows has the
// focus: the window itself and every window it owns (the permission
// question's message box among them). The view's own windows, the
// window's children, are left to the view, whose runtime reports their
// keys as AcceleratorKeyPressed. A hook procedure gets no data of its own:
// the launcher window is found as the root owner, and known by its window
// procedure. A taken key becomes WM_NULL, which nothing handles.
LRESULT CALLBACK Win32Window::on_message(int code, WPARAM removing, LPARAM data) {
  auto* message = reinterpret_cast<MSG*>(data);
  const bool key = message->message == WM_KEYDOWN || message->message == WM_SYSKEYDOWN ||
                   message->message == WM_KEYUP || message->message == WM_SYSKEYUP;
  if (code == HC_ACTION && removing == PM_REMOVE && key && message->hwnd != nullptr) {
    HWND root = GetAncestor(message->hwnd, GA_ROOTOWNER);
    const bool ours = root != nullptr &&
                      GetWindowLongPtrW(root, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&window_procedure);
    auto* self = ours ? reinterpret_cast<Win32Window*>(GetWindowLongPtrW(root, GWLP_USERDATA)) : nullptr;
    if (self != nullptr && !IsChild(root, message->hwnd) &&
        self->take_key(message->message, message->wParam, message->lParam)) {
      message->message = WM_NULL;
    }
  }
  // The hook handle is ignored ("CallNextHookEx function", hhk).
  return CallNextHookEx(nullptr, code, removing, data);
}

// The whole of the monitor the window is on, or mostly on.
void Win32Window::cover_monitor() {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor)) return;
  const RECT& area = monitor.rcMonitor;
  SetWindowPos(window_, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
               SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
}

LRESULT CALLBACK Win32Window::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<Win32Window*>(reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  // Messages before WM_NCCREATE (WM_GETMINMAXINFO among them) find no state.
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    self->window_ = nullptr;
    return DefWindowProcW(window, message, wparam, lparam);
  }
  return self->handle_message(message, wparam, lparam);
}

// The minimum the core asked for, in this monitor's pixels.
void Win32Window::keep_minimum(MINMAXINFO& limits) const {
  const SIZE least = outer_size(min_inner_width_, min_inner_height_, dpi());
  limits.ptMinTrackSize = POINT{least.cx, least.cy};
}

// The suggested rectangle keeps the logical size on the new monitor; a
// fullscreen window covers that monitor instead. The same pixels at another
// scale bring no WM_SIZE, so the view hears of it here.
void Win32Window::follow_dpi(const RECT& suggested) {
  if (fullscreen_) {
    cover_monitor();
  } else {
    SetWindowPos(window_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  resize_content();
}

void Win32Window::resize_content() {
  if (content_ == nullptr) return;
  RECT client{};
  GetClientRect(window_, &client);
  content_->on_resized(client);
}

// The close button, the window manager's close and the session's end go
// into the queue behind the events already posted, so those are handled
// first; the loop's end takes the window down, not the system. At the
// session's end the process may be ended as soon as this returns, so the
// close is handled here and now.
LRESULT Win32Window::end_requested(UINT message, WPARAM wparam) {
  if (message == WM_QUERYENDSESSION) return TRUE;
  if (message == WM_ENDSESSION && wparam == FALSE) return 0;
  if (const auto events = events_.lock()) {
    events->post(CloseRequested{});
    if (message == WM_ENDSESSION) events->dispatch();
  }
  return 0;
}

LRESULT Win32Window::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_GETMINMAXINFO:
      keep_minimum(*reinterpret_cast<MINMAXINFO*>(lparam));
      return 0;
    case WM_DPICHANGED:
      follow_dpi(*reinterpret_cast<const RECT*>(lparam));
      return 0;
    case WM_SIZE:
      if (wparam != SIZE_MINIMIZED) resize_content();
      return 0;
    case WM_MOVE:
      if (content_ != nullptr) content_->on_moved();
      return 0;
    case WM_SETFOCUS:
      if (content_ != nullptr) content_->on_focused();
      return 0;
    case WM_TIMER:
      if (content_ != nullptr) content_->on_timer(wparam);
      return 0;
    case WM_SETTINGCHANGE:
      if (theme_changed(wparam, lparam)) apply_title_bar_theme();
      break;
    case WM_CLOSE:
    case WM_QUERYENDSESSION:
    case WM_ENDSESSION:
      return end_requested(message, wparam);
    default:
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace ossaria::win32

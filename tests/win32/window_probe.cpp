// Looks at the launcher's window from outside, as the system and other
// programs see it, and prints what it finds one fact a line:
//   window_probe find TITLE     the window of that title, waiting for it
//   window_probe close TITLE    posts WM_CLOSE, as the taskbar's close does
//   window_probe end-session TITLE   the session's end, as Windows sends it
//   window_probe children TITLE the window's child windows, one line each:
//                               child CLASS VISIBLE LEFT TOP RIGHT BOTTOM TEXT
//                               (the rectangle in the window's client area)
//   window_probe menu TITLE     whether the window's thread is in a menu:
//                               menu_mode, system_menu_mode (0 or 1)
//   window_probe answer TITLE yes|no|none   the message box the window
//                               owns, waiting for it: its caption and text
//                               (caption, text), then that button pressed
//                               (none: left open)
//   window_probe dialogs TITLE  how many dialogs the window owns now, shown:
//                               dialogs N
//   window_probe watch COMMAND  runs COMMAND under this probe as a debugger
//                               and stops it as it takes its window down,
//                               for a program that never gets to its loop
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cwctype>
#include <string>
#include <utility>

namespace {

constexpr const wchar_t* WINDOW_CLASS = L"OssariaWindow";
constexpr UINT REPLY_WAIT_MS = 5000;

struct Search {
  DWORD process = 0;
  HWND found = nullptr;
};

BOOL CALLBACK match_process(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  wchar_t class_name[64] = {};
  GetClassNameW(window, class_name, 64);
  if (owner == search->process && std::wstring(class_name) == WINDOW_CLASS) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

HWND window_of_process(DWORD process) {
  Search search{process, nullptr};
  EnumWindows(match_process, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr, nullptr);
  return out;
}

void say(const char* format, auto... values) {
  std::printf(format, values...);
  std::printf("\n");
  std::fflush(stdout);
}

// A per-monitor-aware window's DPI is its monitor's. Asked across processes,
// Wine's server answers 96 for such a window whatever the DPI, so the
// monitor's own effective DPI is asked for instead.
UINT window_dpi(HWND window) {
  using DpiForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  constexpr int EFFECTIVE_DPI = 0;  // MDT_EFFECTIVE_DPI
  if (GetAwarenessFromDpiAwarenessContext(GetWindowDpiAwarenessContext(window)) == DPI_AWARENESS_PER_MONITOR_AWARE) {
    if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
      const auto for_monitor = reinterpret_cast<DpiForMonitor>(
          reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
      UINT x = 0;
      UINT y = 0;
      if (for_monitor != nullptr &&
          SUCCEEDED(for_monitor(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), EFFECTIVE_DPI, &x, &y))) {
        return x;
      }
    }
  }
  return GetDpiForWindow(window);
}

// What needs no answer from the window's thread: it may be stopped.
void report_state(HWND window) {
  wchar_t title[256] = {};
  GetWindowTextW(window, title, 256);
  say("title %s", utf8(title).c_str());
  RECT client{};
  GetClientRect(window, &client);
  say("client %ld %ld", client.right - client.left, client.bottom - client.top);
  RECT outer{};
  GetWindowRect(window, &outer);
  say("frame %ld %ld", (outer.right - outer.left) - (client.right - client.left),
      (outer.bottom - outer.top) - (client.bottom - client.top));
  say("dpi %u", window_dpi(window));
  say("dpi_awareness %d", static_cast<int>(GetAwarenessFromDpiAwarenessContext(GetWindowDpiAwarenessContext(window))));
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
  const auto extended = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
  say("overlapped_window %d", (style & WS_OVERLAPPEDWINDOW) == WS_OVERLAPPEDWINDOW ? 1 : 0);
  say("visible %d", IsWindowVisible(window) ? 1 : 0);
  say("topmost %d", (extended & WS_EX_TOPMOST) != 0 ? 1 : 0);
  say("app_window %d", (extended & WS_EX_APPWINDOW) != 0 ? 1 : 0);
  say("tool_window %d", (extended & WS_EX_TOOLWINDOW) != 0 ? 1 : 0);
  say("owner %d", GetWindow(window, GW_OWNER) != nullptr ? 1 : 0);
  say("menu %d", GetMenu(window) != nullptr ? 1 : 0);
  say("class_icon %d", GetClassLongPtrW(window, GCLP_HICON) != 0 ? 1 : 0);
  say("class_brush %d", GetClassLongPtrW(window, GCLP_HBRBACKGROUND) != 0 ? 1 : 0);
}

// What the window's own thread answers. (Its icon is not among them: Wine
// answers WM_GETICON from another process with none.)
void report_answers(HWND window) {
  MINMAXINFO limits{};
  DWORD_PTR ignored = 0;
  if (SendMessageTimeoutW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits), SMTO_ABORTIFHUNG,
                          REPLY_WAIT_MS, &ignored)) {
    RECT client{};
    RECT outer{};
    GetClientRect(window, &client);
    GetWindowRect(window, &outer);
    const long frame_width = (outer.right - outer.left) - client.right;
    const long frame_height = (outer.bottom - outer.top) - client.bottom;
    say("min_client %ld %ld", limits.ptMinTrackSize.x - frame_width, limits.ptMinTrackSize.y - frame_height);
  }
}

HWND wait_for_window(const std::wstring& title) {
  for (int tries = 0; tries < 600; ++tries) {
    if (HWND window = FindWindowW(WINDOW_CLASS, title.c_str())) return window;
    Sleep(50);
  }
  return nullptr;
}

int find(const std::wstring& title) {
  HWND window = wait_for_window(title);
  if (window == nullptr) {
    say("no window");
    return 1;
  }
  report_state(window);
  report_answers(window);
  return 0;
}

int close_window(const std::wstring& title, bool session_end) {
  HWND window = wait_for_window(title);
  if (window == nullptr) {
    say("no window");
    return 1;
  }
  if (!session_end) return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
  DWORD_PTR may_end = 0;
  SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP, SMTO_ABORTIFHUNG, REPLY_WAIT_MS, &may_end);
  say("query_end_session %d", may_end != 0 ? 1 : 0);
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP, SMTO_ABORTIFHUNG, REPLY_WAIT_MS, &ignored);
  return 0;
}

BOOL CALLBACK report_child(HWND child, LPARAM parent_handle) {
  const auto parent = reinterpret_cast<HWND>(parent_handle);
  if (GetParent(child) != parent) return TRUE;
  wchar_t class_name[64] = {};
  GetClassNameW(child, class_name, 64);
  wchar_t text[512] = {};
  GetWindowTextW(child, text, 512);
  RECT area{};
  GetWindowRect(child, &area);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&area), 2);
  say("child %s %d %ld %ld %ld %ld %s", utf8(class_name).c_str(), IsWindowVisible(child) ? 1 : 0, area.left, area.top,
      area.right, area.bottom, utf8(text).c_str());
  return TRUE;
}

int children(const std::wstring& title) {
  HWND window = wait_for_window(title);
  if (window == nullptr) {
    say("no window");
    return 1;
  }
  EnumChildWindows(window, report_child, reinterpret_cast<LPARAM>(window));
  say("end");
  return 0;
}

int menu(const std::wstring& title) {
  HWND window = wait_for_window(title);
  if (window == nullptr) {
    say("no window");
    return 1;
  }
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) {
    say("no thread info: error %lu", GetLastError());
    return 1;
  }
  say("menu_mode %d", (info.flags & GUI_INMENUMODE) != 0 ? 1 : 0);
  say("system_menu_mode %d", (info.flags & GUI_SYSTEMMENUMODE) != 0 ? 1 : 0);
  return 0;
}

struct OwnedDialog {
  HWND owner = nullptr;
  HWND found = nullptr;
};

BOOL CALLBACK match_owned_dialog(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<OwnedDialog*>(data);
  wchar_t class_name[64] = {};
  GetClassNameW(window, class_name, 64);
  if (GetWindow(window, GW_OWNER) == search->owner && std::wstring(class_name) == L"#32770" &&
      IsWindowVisible(window)) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK count_owned_dialogs(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<std::pair<HWND, int>*>(data);
  wchar_t class_name[64] = {};
  GetClassNameW(window, class_name, 64);
  if (GetWindow(window, GW_OWNER) == search->first && std::wstring(class_name) == L"#32770" &&
      IsWindowVisible(window)) {
    ++search->second;
  }
  return TRUE;
}

int dialogs(const std::wstring& title) {
  HWND window = wait_for_window(title);
  if (window == nullptr) {
    say("no window");
    return 1;
  }
  std::pair<HWND, int> search{window, 0};
  EnumWindows(count_owned_dialogs, reinterpret_cast<LPARAM>(&search));
  say("dialogs %d", search.second);
  return 0;
}

// A message box's text is its static control 0xFFFF (as MessageBox makes
// it, and the launcher's question dialog too).
int answer(const std::wstring& title, const std::wstring& button) {
  HWND window = wait_for_window(title);
  if (window == nullptr) {
    say("no window");
    return 1;
  }
  OwnedDialog search{window, nullptr};
  for (int tries = 0; tries < 200 && search.found == nullptr; ++tries) {
    EnumWindows(match_owned_dialog, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) Sleep(50);
  }
  if (search.found == nullptr) {
    say("no dialog");
    return 1;
  }
  wchar_t text[1024] = {};
  GetWindowTextW(search.found, text, 1024);
  say("caption %s", utf8(text).c_str());
  GetDlgItemTextW(search.found, 0xFFFF, text, 1024);
  say("text %s", utf8(text).c_str());
  if (button == L"none") return 0;
  const WPARAM command = button == L"yes" ? IDYES : IDNO;
  return PostMessageW(search.found, WM_COMMAND, command, 0) ? 0 : 1;
}

bool is_user32(HANDLE file) {
  wchar_t path[MAX_PATH] = {};
  if (file == nullptr || GetFinalPathNameByHandleW(file, path, MAX_PATH, 0) == 0) return false;
  std::wstring name(path);
  name = name.substr(name.find_last_of(L"\\/") + 1);
  for (auto& c : name) c = static_cast<wchar_t>(std::towlower(c));
  return name == L"user32.dll";
}

// A breakpoint at the start of the child's DestroyWindow stops it with its
// window still whole; the probe reports, removes the breakpoint and lets it
// go on to its end.
int watch(std::wstring command) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr,
                      &startup, &child)) {
    say("cannot start: error %lu", GetLastError());
    return 1;
  }
  HMODULE own_user32 = GetModuleHandleW(L"user32.dll");
  const auto offset = reinterpret_cast<std::uintptr_t>(GetProcAddress(own_user32, "DestroyWindow")) -
                      reinterpret_cast<std::uintptr_t>(own_user32);
  std::uint8_t* breakpoint = nullptr;
  std::uint8_t original = 0;
  bool armed = false;
  bool stopped = false;
  DWORD exit_code = 0;
  for (;;) {
    DEBUG_EVENT event{};
    if (!WaitForDebugEvent(&event, INFINITE)) break;
    DWORD status = DBG_CONTINUE;
    if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
      if (event.u.CreateProcessInfo.hFile != nullptr) CloseHandle(event.u.CreateProcessInfo.hFile);
    } else if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) {
      if (!armed && is_user32(event.u.LoadDll.hFile)) {
        breakpoint = static_cast<std::uint8_t*>(event.u.LoadDll.lpBaseOfDll) + offset;
        const std::uint8_t trap = 0xCC;
        armed = ReadProcessMemory(child.hProcess, breakpoint, &original, 1, nullptr) &&
                WriteProcessMemory(child.hProcess, breakpoint, &trap, 1, nullptr);
        FlushInstructionCache(child.hProcess, breakpoint, 1);
      }
      if (event.u.LoadDll.hFile != nullptr) CloseHandle(event.u.LoadDll.hFile);
    } else if (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT) {
      const auto& record = event.u.Exception.ExceptionRecord;
      if (record.ExceptionCode == EXCEPTION_BREAKPOINT && armed && !stopped &&
          record.ExceptionAddress == breakpoint) {
        stopped = true;
        if (HWND window = window_of_process(child.dwProcessId)) {
          report_state(window);
        } else {
          say("no window");
        }
        WriteProcessMemory(child.hProcess, breakpoint, &original, 1, nullptr);
        FlushInstructionCache(child.hProcess, breakpoint, 1);
        if (HANDLE thread = OpenThread(THREAD_GET_CONTEXT | THREAD_SET_CONTEXT, FALSE, event.dwThreadId)) {
          CONTEXT context{};
          context.ContextFlags = CONTEXT_CONTROL;
          GetThreadContext(thread, &context);
          context.Rip -= 1;  // run the restored instruction
          SetThreadContext(thread, &context);
          CloseHandle(thread);
        }
      } else if (record.ExceptionCode != EXCEPTION_BREAKPOINT) {
        status = DBG_EXCEPTION_NOT_HANDLED;
      }
    } else if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
      exit_code = event.u.ExitProcess.dwExitCode;
      ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
      break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
  }
  if (!stopped) say("never took a window down");
  say("exit %lu", exit_code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Physical pixels, as the window's own process sees them.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: window_probe find|close|end-session|children|menu|dialogs TITLE"
                 " | answer TITLE yes|no|none | watch COMMAND\n");
    return 2;
  }
  const std::wstring verb = argv[1];
  if (verb == L"find") return find(argv[2]);
  if (verb == L"close") return close_window(argv[2], false);
  if (verb == L"end-session") return close_window(argv[2], true);
  if (verb == L"children") return children(argv[2]);
  if (verb == L"menu") return menu(argv[2]);
  if (verb == L"answer" && argc == 4) return answer(argv[2], argv[3]);
  if (verb == L"dialogs" && argc == 3) return dialogs(argv[2]);
  if (verb == L"watch") {
    // The rest of this program's own command line, untouched.
    std::wstring line = GetCommandLineW();
    const auto at = line.find(L" watch ");
    return watch(at == std::wstring::npos ? std::wstring(argv[2]) : line.substr(at + 7));
  }
  std::fprintf(stderr, "unknown verb\n");
  return 2;
}

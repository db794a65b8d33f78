// Stands in for dwmapi.dll under Wine, whose own takes the dark title bar
// attribute without a trace: it keeps every DwmSetWindowAttribute call so
// that the backend tests can read what the window asked for.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <vector>

namespace {

struct Call {
  HWND window;
  DWORD attribute;
  BOOL value;
};

std::vector<Call>& calls() {
  static std::vector<Call> kept;
  return kept;
}

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT WINAPI DwmSetWindowAttribute(HWND window, DWORD attribute, LPCVOID value, DWORD size) {
  BOOL flag = FALSE;
  if (value != nullptr && size == sizeof flag) flag = *static_cast<const BOOL*>(value);
  calls().push_back({window, attribute, size == sizeof flag ? flag : -1});
  return S_OK;
}

// The value of the last call for that window and attribute: -1 for none.
__declspec(dllexport) int WINAPI fake_dwm_last_value(HWND window, DWORD attribute) {
  for (auto call = calls().rbegin(); call != calls().rend(); ++call) {
    if (call->window == window && call->attribute == attribute) return call->value;
  }
  return -1;
}

}  // extern "C"

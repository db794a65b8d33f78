// A build without the WebView2 SDK has a window but no view: the launcher
// then stops with the core's "is WebView2 installed?" message.
#include "platform/win32/win32_backend.hpp"

namespace ossaria::win32 {

Created<BrowserView> create_web_view(Win32Window&, ViewSettings) {
  return {nullptr, "this build was made without the WebView2 SDK and cannot load WebView2Loader.dll"};
}

}  // namespace ossaria::win32

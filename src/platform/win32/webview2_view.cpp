// The browser view on WebView2: settings in, engine events out to the
// core's callbacks. Every choice is the core's; this file only translates.
// Built only with the WebView2 SDK (OSSARIA_WEBVIEW2_SDK), whose options
// helper needs the Windows SDK's WRL.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <wrl.h>

#include <cstdio>
#include <string>
#include <variant>

#include "WebView2.h"
#include "WebView2EnvironmentOptions.h"
#include "platform/win32/win32_backend.hpp"

namespace ossaria::win32 {
namespace {

using Microsoft::WRL::Callback;
using Microsoft::WRL::ComPtr;
using Microsoft::WRL::Make;

constexpr const wchar_t* LOADER_FILE = L"WebView2Loader.dll";
using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

std::string failure(std::string_view what, HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return std::string(what) + ": " + system_message(static_cast<DWORD>(result)) + " (" + code + ")";
}

// Strings the engine hands over belong to the caller, in COM task memory.
std::string take(LPWSTR text) {
  std::string narrow = text != nullptr ? to_utf8(text) : std::string();
  CoTaskMemFree(text);
  return narrow;
}

// The loader ships beside the program; looked for there only, so that no
// other folder on the search path can stand in for it.
std::wstring loader_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return LOADER_FILE;
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  path.resize(path.find_last_of(L"\\/") + 1);
  return path + LOADER_FILE;
}

// The language the user reads Windows in, as a BCP 47 name ("de-DE").
std::wstring user_language() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  if (LCIDToLocaleName(MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH, 0) > 0) {
    return name;
  }
  if (GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) > 0) return name;
  return {};
}

class WebView2View final : public BrowserView, public WindowContent {
 public:
  WebView2View(Win32Window& window, ViewSettings settings) : window_(window), settings_(std::move(settings)) {}

  ~WebView2View() override {
    window_.set_content(nullptr);
    if (controller_) controller_->Close();
    webview_.Reset();
    controller_.Reset();
    environment_.Reset();
    // The loader stays loaded: the engine's objects may still run its code.
    if (com_started_) CoUninitialize();
  }

  WebView2View(const WebView2View&) = delete;
  WebView2View& operator=(const WebView2View&) = delete;

  // The view is made asynchronously; this pumps the thread's messages
  // until it is ready or has failed. Events posted meanwhile wait in the
  // event queue for the loop's handler.
  std::string create() {
    start();
    MSG message{};
    while (!finished_) {
      const BOOL got = GetMessageW(&message, nullptr, 0, 0);
      if (got == -1) return failure("the message queue failed", HRESULT_FROM_WIN32(GetLastError()));
      if (got == 0) {
        PostQuitMessage(static_cast<int>(message.wParam));  // for the loop
        return "the program was told to quit while the view was being made";
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    return error_;
  }

  bool show_html(std::string_view html) override {
    return webview_ && SUCCEEDED(webview_->NavigateToString(to_wide(html).c_str()));
  }

  bool open_address(std::string_view address) override {
    return webview_ && SUCCEEDED(webview_->Navigate(to_wide(address).c_str()));
  }

  void on_resized(const RECT& client) override {
    if (controller_) controller_->put_Bounds(client);
  }

  // The engine places its pop-ups (menus, pickers) from this.
  void on_moved() override {
    if (controller_) controller_->NotifyParentWindowPositionChanged();
  }

  void on_focused() override {
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

 private:
  void fail(std::string reason) {
    if (finished_) return;
    error_ = std::move(reason);
    finished_ = true;
  }

  void start() {
    // The engine needs a single-threaded apartment; one set up already by
    // someone else is used as it is.
    const HRESULT apartment = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    com_started_ = SUCCEEDED(apartment);

    const std::wstring path = loader_path();
    HMODULE loader = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (loader == nullptr) {
      return fail(failure("WebView2Loader.dll could not be loaded from the program's folder",
                          HRESULT_FROM_WIN32(GetLastError())));
    }
    const auto create_environment = system_function<CreateEnvironment>(loader, "CreateCoreWebView2EnvironmentWithOptions");
    if (create_environment == nullptr) return fail("WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions");

    auto options = Make<CoreWebView2EnvironmentOptions>();
    options->put_AdditionalBrowserArguments(to_wide(settings_.browser_arguments).c_str());
    const std::wstring language = user_language();
    if (!language.empty()) options->put_Language(language.c_str());
    options->put_TargetCompatibleBrowserVersion(to_wide(settings_.target_runtime_version).c_str());
    ComPtr<ICoreWebView2EnvironmentOptions6> extensions;
    if (SUCCEEDED(options.As(&extensions))) {
      extensions->put_AreBrowserExtensionsEnabled(settings_.browser_extensions ? TRUE : FALSE);
    }

    const HRESULT started = create_environment(
        nullptr, settings_.profile_folder.c_str(), options.Get(),
        Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            [this](HRESULT made, ICoreWebView2Environment* environment) -> HRESULT {
              on_environment(made, environment);
              return S_OK;
            })
            .Get());
    if (FAILED(started)) fail(failure("the WebView2 Runtime could not be started", started));
  }

  void on_environment(HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || environment == nullptr) {
      return fail(failure("the WebView2 Runtime could not be started", FAILED(result) ? result : E_POINTER));
    }
    environment_ = environment;
    const HRESULT asked = environment_->CreateCoreWebView2Controller(
        window_.handle(), Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                              [this](HRESULT made, ICoreWebView2Controller* controller) -> HRESULT {
                                on_controller(made, controller);
                                return S_OK;
                              })
                              .Get());
    if (FAILED(asked)) fail(failure("the web view could not be made", asked));
  }

  void on_controller(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || controller == nullptr) {
      return fail(failure("the web view could not be made", FAILED(result) ? result : E_POINTER));
    }
    controller_ = controller;
    if (FAILED(controller_->get_CoreWebView2(&webview_)) || !webview_) {
      return fail("the web view came without its CoreWebView2");
    }
    RECT client{};
    GetClientRect(window_.handle(), &client);
    controller_->put_Bounds(client);
    window_.set_content(this);

    if (const std::string problem = apply_settings(); !problem.empty()) return fail(problem);
    watch_navigation();
    add_script(0);
  }

  // In the order the settings stand; the newer ones only where the
  // installed runtime has them.
  std::string apply_settings() {
    if (FAILED(webview_->get_Settings(&engine_settings_)) || !engine_settings_) {
      return "the web view's settings could not be read";
    }
    engine_settings_->put_IsStatusBarEnabled(settings_.status_bar ? TRUE : FALSE);
    engine_settings_->put_AreDefaultContextMenusEnabled(settings_.default_context_menus ? TRUE : FALSE);
    engine_settings_->put_IsZoomControlEnabled(settings_.zoom_control ? TRUE : FALSE);
    engine_settings_->put_IsScriptEnabled(settings_.script ? TRUE : FALSE);
    if (ComPtr<ICoreWebView2Settings4> settings4; SUCCEEDED(engine_settings_.As(&settings4))) {
      settings4->put_IsGeneralAutofillEnabled(settings_.general_autofill ? TRUE : FALSE);
    }
    if (ComPtr<ICoreWebView2Settings5> settings5; SUCCEEDED(engine_settings_.As(&settings5))) {
      settings5->put_IsPinchZoomEnabled(settings_.pinch_zoom ? TRUE : FALSE);
    }
    if (ComPtr<ICoreWebView2Settings6> settings6; SUCCEEDED(engine_settings_.As(&settings6))) {
      settings6->put_IsSwipeNavigationEnabled(settings_.swipe_navigation ? TRUE : FALSE);
    }
    if (ComPtr<ICoreWebView2Settings9> settings9; SUCCEEDED(engine_settings_.As(&settings9))) {
      settings9->put_IsNonClientRegionSupportEnabled(settings_.non_client_region_support ? TRUE : FALSE);
    }
    return {};
  }

  void watch_navigation() {
    // NavigationStarting is raised for top-level navigations only; child
    // frames have an event of their own, which the core does not ask for.
    webview_->add_NavigationStarting(
        Callback<ICoreWebView2NavigationStartingEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* arguments) -> HRESULT {
              LPWSTR uri = nullptr;
              arguments->get_Uri(&uri);
              const bool allowed = settings_.on_navigation(take(uri));
              arguments->put_Cancel(allowed ? FALSE : TRUE);
              return S_OK;
            })
            .Get(),
        &token_);
    webview_->add_NewWindowRequested(
        Callback<ICoreWebView2NewWindowRequestedEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* arguments) -> HRESULT {
              LPWSTR uri = nullptr;
              arguments->get_Uri(&uri);
              settings_.on_new_window(take(uri));
              // This launcher has one window, whatever the answer.
              arguments->put_Handled(TRUE);
              return S_OK;
            })
            .Get(),
        &token_);
    engine_settings_->put_AreDevToolsEnabled(settings_.developer_tools ? TRUE : FALSE);
  }

  // One script at a time, each added before the next, so that they run in
  // every document in the order given.
  void add_script(std::size_t index) {
    if (index == settings_.document_scripts.size()) return watch_pages();
    const HRESULT asked = webview_->AddScriptToExecuteOnDocumentCreated(
        to_wide(settings_.document_scripts[index]).c_str(),
        Callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            [this, index](HRESULT result, LPCWSTR) -> HRESULT {
              if (FAILED(result)) {
                fail(failure("a document script could not be added", result));
              } else {
                add_script(index + 1);
              }
              return S_OK;
            })
            .Get());
    if (FAILED(asked)) fail(failure("a document script could not be added", asked));
  }

  // The sender's URL is the engine's own record of the document that sent
  // the message, which no page script can change.
  void deliver(ICoreWebView2WebMessageReceivedEventArgs* arguments, bool top_level) {
    LPWSTR text = nullptr;
    if (FAILED(arguments->TryGetWebMessageAsString(&text))) return;  // not a string: not for the core
    LPWSTR source = nullptr;
    arguments->get_Source(&source);
    std::string message = take(text);
    settings_.on_page_message(message, PageSender{top_level, take(source)});
  }

  void watch_pages() {
    // Raised for the top-level document only.
    webview_->add_WebMessageReceived(
        Callback<ICoreWebView2WebMessageReceivedEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* arguments) -> HRESULT {
              deliver(arguments, true);
              return S_OK;
            })
            .Get(),
        &token_);
    // Child frames post through their own frame objects.
    if (ComPtr<ICoreWebView2_4> webview4; SUCCEEDED(webview_.As(&webview4))) {
      webview4->add_FrameCreated(
          Callback<ICoreWebView2FrameCreatedEventHandler>(
              [this](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* arguments) -> HRESULT {
                ComPtr<ICoreWebView2Frame> frame;
                ComPtr<ICoreWebView2Frame2> frame2;
                if (FAILED(arguments->get_Frame(&frame)) || FAILED(frame.As(&frame2))) return S_OK;
                EventRegistrationToken frame_token{};
                frame2->add_WebMessageReceived(
                    Callback<ICoreWebView2FrameWebMessageReceivedEventHandler>(
                        [this](ICoreWebView2Frame*, ICoreWebView2WebMessageReceivedEventArgs* message) -> HRESULT {
                          deliver(message, false);
                          return S_OK;
                        })
                        .Get(),
                    &frame_token);
                return S_OK;
              })
              .Get(),
          &token_);
    }
    // Gone are the page's renderer, or the whole engine: the view shows
    // nothing. A hung renderer or a frame's renderer leaves the page.
    webview_->add_ProcessFailed(
        Callback<ICoreWebView2ProcessFailedEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* arguments) -> HRESULT {
              COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
              arguments->get_ProcessFailedKind(&kind);
              if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
                  kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
                settings_.on_page_gone();
              }
              return S_OK;
            })
            .Get(),
        &token_);
    // window.close() takes the view away and leaves the window.
    webview_->add_WindowCloseRequested(Callback<ICoreWebView2WindowCloseRequestedEventHandler>(
                                           [this](ICoreWebView2*, IUnknown*) -> HRESULT {
                                             remove_view();
                                             return S_OK;
                                           })
                                           .Get(),
                                       &token_);
    show_first_content();
  }

  void remove_view() {
    window_.set_content(nullptr);
    if (controller_) controller_->Close();
    webview_.Reset();
    engine_settings_.Reset();
    controller_.Reset();
  }

  void show_first_content() {
    const bool shown = std::holds_alternative<ShowHtml>(settings_.first_content)
                           ? show_html(std::get<ShowHtml>(settings_.first_content).html)
                           : open_address(std::get<OpenAddress>(settings_.first_content).address);
    if (!shown) return fail("the web view refused its first page");
    finished_ = true;
  }

  Win32Window& window_;
  ViewSettings settings_;
  bool com_started_ = false;
  bool finished_ = false;
  std::string error_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
  ComPtr<ICoreWebView2Settings> engine_settings_;
  // The handlers stay until the controller closes; their tokens are never
  // needed to remove them.
  EventRegistrationToken token_{};
};

}  // namespace

Created<BrowserView> create_web_view(Win32Window& window, ViewSettings settings) {
  auto view = std::make_unique<WebView2View>(window, std::move(settings));
  std::string error = view->create();
  if (!error.empty()) return {nullptr, std::move(error)};
  return {std::move(view), {}};
}

}  // namespace ossaria::win32

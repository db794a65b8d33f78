// The options the WebView2 environment is made with, as a COM object of our
// own: the SDK's helper for it needs WRL, which mingw-w64 lacks. It answers
// for the first options interface and for the one that carries browser
// extensions; the loader asks for each newer one and, where an object has
// none, keeps the runtime's defaults.
#pragma once

#include <atomic>
#include <cstring>
#include <string>

// com.hpp first: <windows.h> as the backend has it, then the SDK's header.
#include "platform/win32/com.hpp"

#include "WebView2.h"

namespace ossaria::win32 {

class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions, public ICoreWebView2EnvironmentOptions6 {
 public:
  static ComPtr<EnvironmentOptions> make() { return ComPtr<EnvironmentOptions>::adopt(new EnvironmentOptions()); }
  EnvironmentOptions(const EnvironmentOptions&) = delete;
  EnvironmentOptions& operator=(const EnvironmentOptions&) = delete;

  // IUnknown, for both interfaces: one object, one count, and the first
  // interface as its identity.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions)) {
      *object = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    } else if (IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions6)) {
      *object = static_cast<ICoreWebView2EnvironmentOptions6*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return copy_out(browser_arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    return copy_in(value, browser_arguments_);
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy_out(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return copy_in(value, language_); }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return copy_out(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    return copy_in(value, target_version_);
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    return flag_out(single_sign_on_, allow);
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    single_sign_on_ = allow;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_AreBrowserExtensionsEnabled(BOOL* value) override {
    return flag_out(browser_extensions_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AreBrowserExtensionsEnabled(BOOL value) override {
    browser_extensions_ = value;
    return S_OK;
  }

 private:
  EnvironmentOptions() = default;
  ~EnvironmentOptions() = default;

  // The reader owns what a getter gives, and frees it with CoTaskMemFree.
  static HRESULT copy_out(const std::wstring& text, LPWSTR* value) noexcept {
    if (value == nullptr) return E_POINTER;
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    *value = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (*value == nullptr) return E_OUTOFMEMORY;
    std::memcpy(*value, text.c_str(), bytes);
    return S_OK;
  }

  static HRESULT copy_in(LPCWSTR value, std::wstring& text) noexcept {
    try {
      text = value != nullptr ? value : L"";
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

  static HRESULT flag_out(BOOL flag, BOOL* value) noexcept {
    if (value == nullptr) return E_POINTER;
    *value = flag;
    return S_OK;
  }

  std::atomic<ULONG> references_{1};
  std::wstring browser_arguments_;
  std::wstring language_;
  std::wstring target_version_;
  BOOL single_sign_on_ = FALSE;
  BOOL browser_extensions_ = FALSE;
};

}  // namespace ossaria::win32

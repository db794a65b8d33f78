// The view's settings object, every BOOL setting with the runtime's own
// default (WebView2.idl, ICoreWebView2Settings to ICoreWebView2Settings9).
#include "standin.hpp"

namespace standin {
namespace {

// Every BOOL setting with the runtime's default.
#define STANDIN_BOOL_SETTINGS(X)                                                                               \
  X(IsScriptEnabled, TRUE) X(IsWebMessageEnabled, TRUE) X(AreDefaultScriptDialogsEnabled, TRUE)                \
  X(IsStatusBarEnabled, TRUE) X(AreDevToolsEnabled, TRUE) X(AreDefaultContextMenusEnabled, TRUE)               \
  X(AreHostObjectsAllowed, TRUE) X(IsZoomControlEnabled, TRUE) X(IsBuiltInErrorPageEnabled, TRUE)              \
  X(AreBrowserAcceleratorKeysEnabled, TRUE) X(IsPasswordAutosaveEnabled, FALSE)                                \
  X(IsGeneralAutofillEnabled, TRUE) X(IsPinchZoomEnabled, TRUE) X(IsSwipeNavigationEnabled, TRUE)             \
  X(IsReputationCheckingRequired, TRUE) X(IsNonClientRegionSupportEnabled, FALSE)

struct Settings : Object {
  std::map<std::string, BOOL, std::less<>> values;
  std::wstring user_agent = L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/" STANDIN_BROWSER_VERSION;
  COREWEBVIEW2_PDF_TOOLBAR_ITEMS hidden_pdf_items = COREWEBVIEW2_PDF_TOOLBAR_ITEMS_NONE;
};

template <const char* NAME>
HRESULT get_setting(Settings* self, BOOL* value) {
  return give_value(self->values[NAME], value);
}

template <const char* NAME>
HRESULT put_setting(Settings* self, BOOL value) {
  record({"setting", NAME, value ? "1" : "0"});
  if (self->closed) return closed_state();
  if (fails("setting", NAME)) return E_ACCESSDENIED;
  self->values[NAME] = value;
  return S_OK;
}

HRESULT get_user_agent(Settings* self, LPWSTR* value) { return give_text(self->user_agent, value); }

HRESULT put_user_agent(Settings* self, LPCWSTR value) {
  record({"setting", "UserAgent", utf8_or_null(value)});
  if (fails("setting", "UserAgent")) return E_ACCESSDENIED;
  self->user_agent = value != nullptr ? value : L"";
  return S_OK;
}

HRESULT get_hidden_pdf_items(Settings* self, COREWEBVIEW2_PDF_TOOLBAR_ITEMS* value) {
  return give_value(self->hidden_pdf_items, value);
}

HRESULT put_hidden_pdf_items(Settings* self, COREWEBVIEW2_PDF_TOOLBAR_ITEMS value) {
  record({"setting", "HiddenPdfToolbarItems", std::to_string(static_cast<int>(value))});
  if (fails("setting", "HiddenPdfToolbarItems")) return E_ACCESSDENIED;
  self->hidden_pdf_items = value;
  return S_OK;
}

const Interface SETTINGS_INTERFACES[] = {
    STANDIN_INTERFACE(ICoreWebView2Settings),  STANDIN_INTERFACE(ICoreWebView2Settings2),
    STANDIN_INTERFACE(ICoreWebView2Settings3), STANDIN_INTERFACE(ICoreWebView2Settings4),
    STANDIN_INTERFACE(ICoreWebView2Settings5), STANDIN_INTERFACE(ICoreWebView2Settings6),
    STANDIN_INTERFACE(ICoreWebView2Settings7), STANDIN_INTERFACE(ICoreWebView2Settings8),
    STANDIN_INTERFACE(ICoreWebView2Settings9)};

const ICoreWebView2Settings9Vtbl* settings_vtable() {
  static const auto table = [] {
    auto table = stubbed<ICoreWebView2Settings9Vtbl>();
#define STANDIN_BIND_SETTING(setting, initial)            \
  {                                                       \
    static constexpr char NAME[] = #setting;              \
    set(table.get_##setting, &get_setting<NAME>);         \
    set(table.put_##setting, &put_setting<NAME>);         \
  }
    STANDIN_BOOL_SETTINGS(STANDIN_BIND_SETTING)
#undef STANDIN_BIND_SETTING
    set(table.get_UserAgent, &get_user_agent);
    set(table.put_UserAgent, &put_user_agent);
    set(table.get_HiddenPdfToolbarItems, &get_hidden_pdf_items);
    set(table.put_HiddenPdfToolbarItems, &put_hidden_pdf_items);
    return table;
  }();
  return &table;
}

}  // namespace

bool setting_on(Object* settings, std::string_view name) {
  auto& values = static_cast<Settings*>(settings)->values;
  const auto found = values.find(name);
  return found != values.end() && found->second != FALSE;
}

Object* make_settings() {
  auto* settings = make<Settings>(settings_vtable(), "settings", SETTINGS_INTERFACES);
#define STANDIN_DEFAULT_SETTING(setting, initial) settings->values[#setting] = (initial);
  STANDIN_BOOL_SETTINGS(STANDIN_DEFAULT_SETTING)
#undef STANDIN_DEFAULT_SETTING
  return settings;
}

}  // namespace standin

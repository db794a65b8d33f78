// The GTK 3 and WebKitGTK backend: the pieces its files share.
#pragma once

#include <gtk/gtk.h>

#include "platform/platform.hpp"

namespace ossaria::gtk {

// The launcher window; the view is its only child.
class GtkWindowHandle final : public Window {
 public:
  explicit GtkWindowHandle(GtkWidget* window);
  ~GtkWindowHandle() override;
  GtkWindowHandle(const GtkWindowHandle&) = delete;
  GtkWindowHandle& operator=(const GtkWindowHandle&) = delete;

  GtkWidget* widget() const { return window_; }

 private:
  GtkWidget* window_;
  GSettings* desktop_settings_ = nullptr;
};

class BwrapProbe;
// `probe`: the loop's try of bubblewrap, collected if the sandbox is asked for.
Created<BrowserView> create_web_view(GtkWindowHandle& window, ViewSettings settings, BwrapProbe& probe);

// The page side of the view's message channel, which its page channel
// script defines in every document.
inline constexpr std::string_view PAGE_POST_FUNCTION = "window.ossariaChannel.postMessage";

// A text the engine may hand over as null (a URI, a name, a path), as empty.
inline const char* text_or_empty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace ossaria::gtk

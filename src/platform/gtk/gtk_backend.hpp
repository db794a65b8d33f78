// The GTK 3 and WebKitGTK backend: the pieces its two files share.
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

Created<BrowserView> create_web_view(GtkWindowHandle& window, ViewSettings settings);

}  // namespace ossaria::gtk

// The change-server key and the window's close on GTK: one place that sees
// every event of the process before any widget does.
#pragma once

#include <gtk/gtk.h>

#include "platform/platform.hpp"

namespace ossaria::gtk {

// A key press as ViewSettings::on_key takes it: the character the key types
// under the layout and the modifiers as held (Shift+S gives "S", AltGr, a
// level shift on X11 and Wayland, gives the AltGr letter), and what the
// layout holds for the S position.
KeyStroke key_stroke(const GdkEventKey& event);

// Puts `on_key` before everything GTK does with the process's key presses,
// for as long as it lives. A key it takes goes nowhere else. The close
// request of `window` goes to its own delete-event at once, past GTK's grab
// rules, which drop it while a menu or popup of the window's group holds a
// grab.
class ProcessKeys {
 public:
  ProcessKeys(const KeyCallback& on_key, GtkWidget* window);
  ~ProcessKeys();
  ProcessKeys(const ProcessKeys&) = delete;
  ProcessKeys& operator=(const ProcessKeys&) = delete;

 private:
  static void on_event(GdkEvent* event, gpointer self);

  const KeyCallback& on_key_;
  GtkWidget* window_;
};

}  // namespace ossaria::gtk

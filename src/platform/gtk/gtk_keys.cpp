// Key presses on GTK: what the core is told of them, and the one path every
// one of them takes.
#include "platform/gtk/gtk_keys.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace ossaria::gtk {
namespace {

// The letters of the US layout by evdev key code plus 8, the hardware key
// codes of X11's evdev keymap and of Wayland (linux/input-event-codes.h:
// KEY_Q 16 to KEY_P 25, KEY_A 30 to KEY_L 38, KEY_Z 44 to KEY_M 50).
constexpr std::array<std::pair<guint16, const char*>, 3> US_LETTER_ROWS{{
    {16 + 8, "qwertyuiop"},
    {30 + 8, "asdfghjkl"},
    {44 + 8, "zxcvbnm"},
}};

char32_t us_letter(guint16 hardware_keycode) {
  for (const auto& [first, letters] : US_LETTER_ROWS) {
    const std::string_view row(letters);
    if (hardware_keycode >= first && hardware_keycode < first + row.size()) {
      return static_cast<char32_t>(row[hardware_keycode - first]);
    }
  }
  return 0;
}

// A key of the group types the key value alone or with Shift.
bool group_types(GdkKeymap* keymap, guint keyval, guint8 group) {
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  bool found = false;
  if (gdk_keymap_get_entries_for_keyval(keymap, keyval, &keys, &count)) {
    for (gint i = 0; i < count; ++i) found = found || (keys[i].group == group && keys[i].level <= 1);
    g_free(keys);
  }
  return found;
}

// GTK's own handler, which gtk_init installs (GdkEventFunc takes a second
// argument that gtk_main_do_event has not).
void pass_to_gtk(GdkEvent* event, gpointer) { gtk_main_do_event(event); }

}  // namespace

KeyStroke key_stroke(const GdkEventKey& event) {
  GdkDisplay* display = event.window != nullptr ? gdk_window_get_display(event.window) : gdk_display_get_default();
  GdkKeymap* keymap = gdk_keymap_get_for_display(display);
  return KeyStroke{
      .ctrl = (event.state & GDK_CONTROL_MASK) != 0,
      .shift = (event.state & GDK_SHIFT_MASK) != 0,
      .alt = (event.state & GDK_MOD1_MASK) != 0,
      .super = (event.state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) != 0,
      .character = static_cast<char32_t>(gdk_keyval_to_unicode(event.keyval)),
      .us_letter = us_letter(event.hardware_keycode),
      .layout_types_s = group_types(keymap, GDK_KEY_s, event.group) || group_types(keymap, GDK_KEY_S, event.group),
  };
}

// GDK hands every event it reads from the display to the one function
// gdk_event_handler_set names; gtk_init names gtk_main_do_event, and it is
// there that GTK decides where an event goes: a modal dialog's grab
// (gtk_grab_add, which the file and colour choosers, the print dialog and
// the save dialog's "replace?" question hold), the device grabs of menus,
// popups and the page's pointer lock, and then the focused window's own key
// handling. Whatever this process's windows receive from the display, the
// focused dialog's keys and the keys a grab of this process redirects
// included, comes here first. Only a desktop portal's dialog, another
// program's window, is out of its reach.
ProcessKeys::ProcessKeys(const KeyCallback& on_key, GtkWidget* window) : on_key_(on_key), window_(window) {
  gdk_event_handler_set(on_event, this, nullptr);
}

ProcessKeys::~ProcessKeys() { gdk_event_handler_set(pass_to_gtk, nullptr, nullptr); }

void ProcessKeys::on_event(GdkEvent* event, gpointer data) {
  const auto* self = static_cast<ProcessKeys*>(data);
  if (event->type == GDK_KEY_PRESS && self->on_key_ && self->on_key_(key_stroke(event->key))) return;
  // gtk_main_do_event hands a window its GDK_DELETE only while no grab of
  // its window group is held by another window (gtkmain.c): the engine's
  // <select> list and context menu grab in the game window's group, and
  // the close would be dropped, not delayed. The same delivery, without
  // that test.
  if (event->type == GDK_DELETE && event->any.window != nullptr &&
      event->any.window == gtk_widget_get_window(self->window_)) {
    gtk_widget_event(self->window_, event);
    return;
  }
  gtk_main_do_event(event);
}

}  // namespace ossaria::gtk

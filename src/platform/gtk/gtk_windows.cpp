// The enumeration behind every tear-down of a page: GTK's list of the
// process's top-level windows (popups included), its current grab and the
// seat's grab.
#include "platform/gtk/gtk_windows.hpp"

#include <vector>

namespace ossaria::gtk {
namespace {

// gtk_window_list_toplevels lends its windows: each is held while it is
// ended, since ending one may destroy others.
std::vector<GtkWidget*> other_visible_windows(GtkWidget* game_window) {
  std::vector<GtkWidget*> found;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    auto* window = GTK_WIDGET(item->data);
    if (window != game_window && gtk_widget_get_visible(window)) found.push_back(GTK_WIDGET(g_object_ref(window)));
  }
  g_list_free(windows);
  return found;
}

void release(std::vector<GtkWidget*>& windows) {
  for (GtkWidget* window : windows) g_object_unref(window);
  windows.clear();
}

// A question over another dialog: transient for a window that is neither
// the game's nor none.
bool runs_over_a_dialog(GtkWidget* window, GtkWidget* game_window) {
  if (!GTK_IS_DIALOG(window) || !gtk_window_get_modal(GTK_WINDOW(window))) return false;
  GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(window));
  return parent != nullptr && GTK_WIDGET(parent) != game_window;
}

// Cancelling a menu pops it and its submenus down and ends its grab, as
// Escape does (GtkMenuShell::cancel); the engine hears it as the menu
// dismissed, with nothing chosen.
void end_window(GtkWidget* window) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  if (child != nullptr && GTK_IS_MENU_SHELL(child)) {
    gtk_menu_shell_cancel(GTK_MENU_SHELL(child));
  } else if (GTK_IS_DIALOG(window)) {
    gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_DELETE_EVENT);
  }
  if (gtk_widget_get_visible(window)) gtk_widget_hide(window);
}

}  // namespace

bool answer_nested_questions(GtkWidget* game_window) {
  auto windows = other_visible_windows(game_window);
  bool found = false;
  for (GtkWidget* window : windows) {
    if (!runs_over_a_dialog(window, game_window)) continue;
    gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_DELETE_EVENT);
    found = true;
  }
  release(windows);
  return found;
}

bool is_popup(GtkWidget* window) { return gtk_window_get_window_type(GTK_WINDOW(window)) == GTK_WINDOW_POPUP; }

bool popup_on_screen(GtkWidget* game_window) {
  auto windows = other_visible_windows(game_window);
  bool found = false;
  for (GtkWidget* window : windows) found = found || is_popup(window);
  release(windows);
  return found;
}

bool end_popups(GtkWidget* game_window) {
  auto windows = other_visible_windows(game_window);
  bool found = false;
  for (GtkWidget* window : windows) {
    if (!is_popup(window)) continue;
    end_window(window);
    found = true;
  }
  release(windows);
  return found;
}

bool end_other_windows(GtkWidget* game_window) {
  auto windows = other_visible_windows(game_window);
  const bool found = !windows.empty();
  for (GtkWidget* window : windows) end_window(window);
  release(windows);
  // What still holds the pointer or keyboard for the game window's group:
  // a widget's grab (gtk_grab_add) and a device grab on the seat, which a
  // dead or busy page never gives back. Bounded: a grab removed may bring
  // back the one under it.
  bool grabbed = false;
  for (int i = 0; i < 8; ++i) {
    GtkWidget* grab = gtk_grab_get_current();
    if (grab == nullptr) break;
    gtk_grab_remove(grab);
    grabbed = true;
  }
  if (GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(game_window))) gdk_seat_ungrab(seat);
  return found || grabbed;
}

}  // namespace ossaria::gtk

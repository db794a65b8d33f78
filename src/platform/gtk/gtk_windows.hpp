// What holds the window, found by looking at what the process has on
// screen rather than at what registered itself.
#pragma once

#include <gtk/gtk.h>

namespace ossaria::gtk {

// Answers every question GTK runs in a loop of its own over another of the
// process's windows (the save dialog's "replace the existing file?"), as
// the window manager's close would: the window it runs over must outlive
// that loop. True when there was one.
bool answer_nested_questions(GtkWidget* game_window);

// Ends every window of the process that is not `game_window` and is still
// on screen (the engine's <select> lists and context menus, GTK's own
// popups, any dialog the launcher no longer knows of), then every grab of
// the game window's group and of the seat. Menus are cancelled, dialogs
// answered as closed, anything else hidden. True when something was there.
bool end_other_windows(GtkWidget* game_window);

// A popup of the process is on screen (see end_popups).
bool popup_on_screen(GtkWidget* game_window);

// Ends the process's popups on screen (lists, menus, suggestions: windows
// of GTK_WINDOW_POPUP kind), which hold the keys without taking the focus
// from the game window. True when there was one.
bool end_popups(GtkWidget* game_window);

}  // namespace ossaria::gtk

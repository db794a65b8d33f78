// Whether WebKit's bubblewrap sandbox can be made on this machine.
#pragma once

#include <glib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace ossaria::gtk {

// bubblewrap tried once, from the loop's start, while GTK starts: made
// before gtk_init, collected before the web context (WebKit's first web
// process). The try costs the start ~10 ms when it runs in line.
class BwrapProbe {
 public:
  BwrapProbe();
  ~BwrapProbe();
  BwrapProbe(const BwrapProbe&) = delete;
  BwrapProbe& operator=(const BwrapProbe&) = delete;

  // Waits for the try to end, once: nothing when bubblewrap made its
  // namespaces, else why not.
  const std::optional<std::string>& result();

 private:
  void collect();

  GPid pid_ = 0;
  int errors_ = -1;
  bool collected_ = false;
  std::optional<std::string> missing_;
};

// Nothing when it can; else why not. WebKit starts every web process
// through bwrap and has no way round it: where bwrap cannot make its
// namespaces the process dies at once and the view reports a crash, load
// after load, and a missing bwrap aborts the whole program
// (Source/WebKit/UIProcess/Launcher/glib/ProcessLauncherGLib.cpp). So bwrap
// is tried once, with the namespaces WebKit asks for (BubblewrapLauncher.cpp),
// before the first web process; so is what WebKit's own launch needs
// besides: the D-Bus proxy it starts where there is a session bus, and
// every path of the player's it binds, which must exist or be absent
// (`profile`: the profile folder WebKit binds a folder of, if any). Can go
// if WebKit learns to report a failed launch instead of aborting.
std::optional<std::string> sandbox_missing(BwrapProbe& probe, const std::optional<std::filesystem::path>& profile);

// WebKit hands a sandboxed web process the address of its proxy to the
// accessibility bus even where there is no bus to proxy, and every such
// process then warns "Can't connect to a11y bus" on standard error
// (WebProcessPoolGLib.cpp, platformInitializeWebProcess). Where this
// process has no session bus, and so no accessibility bus, an empty
// WEBKIT_A11Y_BUS_ADDRESS gives the web process none, as it has without the
// sandbox. Can go once WebKit hands out the proxy only when it runs.
void leave_out_missing_accessibility_bus();

// The Wayland socket the sandbox has to be given, when WAYLAND_DISPLAY names
// it by its full path (libwayland takes one): WebKit binds only
// XDG_RUNTIME_DIR/WAYLAND_DISPLAY, joined even when the name is absolute, so
// such a web process finds no compositor and dies at once ("cannot open
// display"; BubblewrapLauncher.cpp, bindWayland). Nothing for a relative
// name, which WebKit binds itself, or on another display. Can go once
// bindWayland takes an absolute WAYLAND_DISPLAY as it is.
std::optional<std::string> wayland_socket_outside_sandbox();

}  // namespace ossaria::gtk

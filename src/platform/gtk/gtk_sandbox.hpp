// Whether WebKit's bubblewrap sandbox can be made on this machine.
#pragma once

#include <optional>
#include <string>

namespace ossaria::gtk {

// Nothing when it can; else why not. WebKit starts every web process
// through bwrap and has no way round it: where bwrap cannot make its
// namespaces the process dies at once and the view reports a crash, load
// after load, and a missing bwrap aborts the whole program
// (Source/WebKit/UIProcess/Launcher/glib/ProcessLauncherGLib.cpp). So bwrap
// is tried once, with the namespaces WebKit asks for (BubblewrapLauncher.cpp),
// before the first web process.
std::optional<std::string> sandbox_missing();

}  // namespace ossaria::gtk

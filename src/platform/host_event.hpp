// What page messages and the view's reports become on their way into the
// event loop: the one user event type the core and the platform layer both
// know.
#pragma once

#include <string>
#include <variant>

namespace ossaria {

// Show the setup page again, filled with the address in force.
struct ChangeServer {};

// A text to connect to, posted by a page that was allowed to name the
// server when it sent it; `from_setup_page` when that page was the
// launcher's own.
struct Connect {
  std::string text;
  bool from_setup_page = false;
};

// What happens to top-level loads, as the engine reports them.
enum class LoadEvent {
  // A document of the URL is now the view's (the engine committed it).
  Committed,
  // The load ended before any document of it was committed: refused by the
  // engine or the navigation policy, no server, no answer. A load that
  // another load or show_html replaced is not reported.
  Failed,
};
struct LoadReport {
  LoadEvent event = LoadEvent::Committed;
  std::string url;
};

// What the view lost; the core decides what comes instead.
enum class PageLoss {
  // The page's process died (a crash, killed, out of memory); the view
  // shows the engine's error page or nothing. Never reported for the
  // backend's own teardown or its own ending of a page process.
  Crashed,
  // The whole engine went away (WebView2's browser process): the view
  // shows nothing and takes no page until BrowserView::remake has made it
  // again.
  BrowserExited,
  // A remake failed; the view is as after BrowserExited.
  RemakeFailed,
  // The view is made again, with the same settings and scripts, after
  // remake or after the page closed it; it shows nothing yet.
  Recreated,
};
struct PageGone {
  PageLoss loss = PageLoss::Crashed;
  // The backend's words for what went, for the stop's message; may be
  // empty.
  std::string reason;
};

using HostEvent = std::variant<ChangeServer, Connect, LoadReport, PageGone>;

}  // namespace ossaria

// Keeps the view on the launcher's own pages and the server in force.
#pragma once

#include <mutex>
#include <string_view>

#include "core/current_server.hpp"

namespace ossaria {

// What the core last asked the view to show, as far as the top-level rule
// needs to know: the launcher's own page is reported under about: or data:,
// and only that page, from the moment it is asked for until it commits, is
// let in under them. Anything else under those schemes (a link dropped on
// the window, a page sending itself to about:blank) is no page of the
// launcher's. Shared by the event handler, which asks, and the view's
// callbacks, which decide and report commits.
class AskedPage {
 public:
  // show_html: the launcher's page is on its way.
  void launcher_page();
  // open_address: a server's page is.
  void server_page();
  // reload: the page up now again, the launcher's when it is up.
  void same_page();
  // A top-level document committed at `url`, as the engine reports it.
  void committed(std::string_view url);
  bool launcher_page_coming() const;
  // The latest document to commit is the launcher's page, as asked.
  bool launcher_page_shown() const;

 private:
  mutable std::mutex mutex_;
  bool coming_ = false;
  // The latest document to commit is the launcher's page.
  bool shown_ = false;
};

// Whether a top-level navigation to `url`, exactly as the engine reports it,
// may start.
bool allow_navigation(const CurrentServer& current, const AskedPage& asked, std::string_view url);

}  // namespace ossaria

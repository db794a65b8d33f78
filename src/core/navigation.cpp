#include "core/navigation.hpp"

#include <array>

#include "core/address.hpp"
#include "platform/platform.hpp"

namespace ossaria {
namespace {

// The launcher's page is reported under these: about:blank by both engines
// once shown, WebView2's NavigateToString as a data: URL as it starts.
constexpr std::array<std::string_view, 2> OWN_PAGE_PREFIXES = {"about:", "data:"};

}  // namespace

void AskedPage::launcher_page() {
  const std::lock_guard lock(mutex_);
  coming_ = true;
}

void AskedPage::server_page() {
  const std::lock_guard lock(mutex_);
  coming_ = false;
}

void AskedPage::same_page() {
  const std::lock_guard lock(mutex_);
  if (shown_) coming_ = true;
}

// A document that is not the asked page (an earlier load's, committing
// late) leaves the launcher's page still to come.
void AskedPage::committed(std::string_view url) {
  const std::lock_guard lock(mutex_);
  shown_ = coming_ && url == LAUNCHER_PAGE_URL;
  if (shown_) coming_ = false;
}

bool AskedPage::launcher_page_coming() const {
  const std::lock_guard lock(mutex_);
  return coming_;
}

bool AskedPage::launcher_page_shown() const {
  const std::lock_guard lock(mutex_);
  return shown_;
}

bool allow_navigation(const CurrentServer& current, const AskedPage& asked, std::string_view url) {
  for (const auto prefix : OWN_PAGE_PREFIXES) {
    if (url.starts_with(prefix)) return asked.launcher_page_coming();
  }
  const auto origin = server_origin_view(url);
  return origin && current.holds(*origin);
}

}  // namespace ossaria

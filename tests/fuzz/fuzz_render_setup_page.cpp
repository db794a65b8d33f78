// The setup page holds exactly one value attribute, whose unescaped content
// is the address, and the rest of the page is the template.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pages/pages.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::string unescape(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    bool replaced = false;
    for (const auto& [entity, c] :
         {std::pair<std::string_view, char>{"&amp;", '&'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&lt;", '<'},
          {"&gt;", '>'}}) {
      if (text.starts_with(entity)) {
        out += c;
        text.remove_prefix(entity.size());
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out += text.front();
      text.remove_prefix(1);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string address(reinterpret_cast<const char*>(data), size);
  const std::string page = ossaria::render_setup_page(address);
  const std::string_view tpl = ossaria::SETUP_PAGE;
  const std::size_t at = tpl.find("__SERVER__");
  const std::string_view after = tpl.substr(at + 10);
  check(page.size() >= at + after.size());
  check(std::string_view(page).substr(0, at) == tpl.substr(0, at));
  check(std::string_view(page).substr(page.size() - after.size()) == after);
  const std::string_view value = std::string_view(page).substr(at, page.size() - at - after.size());
  check(value.find_first_of("\"<>'") == std::string_view::npos);
  check(unescape(value) == address);
  // With no quote inside, the attribute ends where the template's own quote
  // stands, so the field has exactly the one value attribute and the text
  // after it is the template's: no attribute or tag can be added.
  return 0;
}

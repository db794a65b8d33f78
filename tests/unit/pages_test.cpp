#include "pages/pages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "case_names.hpp"

namespace ossaria {
namespace {
using test::PrintTo;

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(SetupPage, IsAsciiWithLineFeedsAndOnePlaceholder) {
  EXPECT_TRUE(SETUP_PAGE.starts_with("<!doctype html>\n"));
  EXPECT_TRUE(std::all_of(SETUP_PAGE.begin(), SETUP_PAGE.end(),
                          [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\r'; }));
  EXPECT_EQ(count(SETUP_PAGE, "__SERVER__"), 1u);
  EXPECT_EQ(count(SETUP_PAGE, "<title"), 0u);
}

TEST(SetupPage, HoldsEveryElementAndText) {
  for (const std::string_view part :
       {"<meta charset=\"utf-8\">", "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
        "<form class=\"box\" id=\"f\">", "<h1>Ossaria</h1>",
        "<p>The address of the game server your host gave you.</p>",
        "<input id=\"url\" placeholder=\"https://play.ossaria.net\" value=\"__SERVER__\" autofocus>",
        "<div class=\"err\" id=\"err\"></div>", "<button>Connect</button>",
        "<p style=\"font-size:12px\">Change it later with Ctrl+Shift+S.</p>",
        "\"That doesn't look like an address.\"", "/^https?:\\/\\//", "/^https?:\\/\\/[^/\\s]+/",
        "window.ipc.postMessage(address)"}) {
    EXPECT_EQ(count(SETUP_PAGE, part), 1u) << part;
  }
}

TEST(SetupPage, StyleValuesStandAsGiven) {
  for (const std::string_view rule : {
           ":root { --bg: #15131a; --panel: #1f1c26; --line: #3a3443; --text: #ece6da; --dim: #a59fb0; "
           "--accent: #d6a45c; }",
           "html, body { margin: 0; height: 100%; background: var(--bg); color: var(--text); "
           "font: 15px/1.5 system-ui, sans-serif; }",
           "body { display: grid; place-items: center; padding: 16px; box-sizing: border-box; }",
           ".box { width: min(420px, 100%); background: var(--panel); border: 1px solid var(--line); "
           "border-radius: 16px; padding: 24px; display: grid; gap: 12px; }",
           "h1 { margin: 0; font-size: 22px; }", "p { margin: 0; color: var(--dim); }",
           "input { background: #29252f; color: var(--text); border: 1px solid var(--line); "
           "border-radius: 8px; padding: 10px; font: inherit; }",
           "button { background: var(--accent); color: #1b1610; border: 0; border-radius: 8px; "
           "padding: 10px; font: inherit; font-weight: 600; cursor: pointer; }",
           ".err { color: #e0716b; min-height: 1.4em; font-size: 13px; }"}) {
    EXPECT_EQ(count(SETUP_PAGE, rule), 1u) << rule;
  }
}

TEST(DocumentScripts, AreExactlyTheShippedText) {
  // WebView2's channel: the text Windows ships, byte for byte.
  const auto windows = page_bridge_script("window.chrome.webview.postMessage");
  EXPECT_EQ(windows,
            "Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: s => "
            "window.chrome.webview.postMessage(s) }) });");
  EXPECT_EQ(windows.size(), 123u);
  EXPECT_EQ(SHORTCUT_SCRIPT,
            "addEventListener('keydown', e => { if (e.ctrlKey && e.shiftKey && e.key.toLowerCase() === 's') "
            "{ e.preventDefault(); window.ipc.postMessage('change-server'); } });");
  EXPECT_EQ(SHORTCUT_SCRIPT.size(), 163u);
}

std::string unescape_attribute(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool replaced = false;
    for (const auto& [entity, c] : {std::pair{"&amp;", '&'}, {"&quot;", '"'}, {"&#39;", '\''},
                                    {"&lt;", '<'}, {"&gt;", '>'}}) {
      if (text.substr(i).starts_with(entity)) {
        out += c;
        i += std::string_view(entity).size() - 1;
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i];
  }
  return out;
}

class RenderSetupPageTest : public testing::TestWithParam<std::string> {};

// The field holds the address exactly, and the page around it is untouched.
TEST_P(RenderSetupPageTest, FieldHoldsTheAddressAndNothingElseChanges) {
  const std::string& address = GetParam();
  const std::string page = render_setup_page(address);
  ASSERT_EQ(count(page, " value=\""), 1u);
  const auto start = page.find(" value=\"") + 8;
  const auto end = page.find('"', start);
  const std::string_view raw = std::string_view(page).substr(start, end - start);
  EXPECT_EQ(unescape_attribute(raw), address);
  EXPECT_EQ(raw.find_first_of("<>\"'"), std::string_view::npos);
  const auto before = SETUP_PAGE.find("__SERVER__");
  EXPECT_EQ(std::string_view(page).substr(0, before), SETUP_PAGE.substr(0, before));
  EXPECT_EQ(std::string_view(page).substr(end), SETUP_PAGE.substr(before + 10));
}

INSTANTIATE_TEST_SUITE_P(Addresses, RenderSetupPageTest,
                         testing::Values("", "https://host:81", "https://b\xC3\xBC" "cher",
                                         "https://a\"><script>alert(1)</script>",
                                         "https://x' onfocus='alert(1)", "https://a&amp;b", "https://<>&\"'"),
                         test::NameByText());

TEST(RenderSetupPage, EmptyAddressGivesAnEmptyField) {
  EXPECT_NE(render_setup_page("").find("value=\"\" autofocus"), std::string::npos);
}

// The sentence stands on the error line, as text: markup in it is shown,
// not run, and the rest of the page is the page without one.
TEST(RenderSetupPage, MessageStandsOnTheErrorLineAsText) {
  const std::string page = render_setup_page("https://h", "It's <b>gone</b> & \"away\"");
  EXPECT_NE(page.find("<div class=\"err\" id=\"err\">It&#39;s &lt;b&gt;gone&lt;/b&gt; &amp; &quot;away&quot;</div>"),
            std::string::npos);
  std::string without = page;
  const std::string line = "It&#39;s &lt;b&gt;gone&lt;/b&gt; &amp; &quot;away&quot;";
  without.erase(without.find(line), line.size());
  EXPECT_EQ(without, render_setup_page("https://h"));
}

}  // namespace
}  // namespace ossaria

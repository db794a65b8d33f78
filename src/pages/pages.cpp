#include "pages/pages.hpp"

namespace ossaria {
namespace {

constexpr std::string_view PLACEHOLDER = "__SERVER__";

constexpr std::string_view SETUP_PAGE_TEXT = R"PAGE(<!doctype html>
<html>
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
:root { --bg: #15131a; --panel: #1f1c26; --line: #3a3443; --text: #ece6da; --dim: #a59fb0; --accent: #d6a45c; }
html, body { margin: 0; height: 100%; background: var(--bg); color: var(--text); font: 15px/1.5 system-ui, sans-serif; }
body { display: grid; place-items: center; padding: 16px; box-sizing: border-box; }
.box { width: min(420px, 100%); background: var(--panel); border: 1px solid var(--line); border-radius: 16px; padding: 24px; display: grid; gap: 12px; }
h1 { margin: 0; font-size: 22px; }
p { margin: 0; color: var(--dim); }
input { background: #29252f; color: var(--text); border: 1px solid var(--line); border-radius: 8px; padding: 10px; font: inherit; }
button { background: var(--accent); color: #1b1610; border: 0; border-radius: 8px; padding: 10px; font: inherit; font-weight: 600; cursor: pointer; }
.err { color: #e0716b; min-height: 1.4em; font-size: 13px; }
</style>
</head>
<body>
<form class="box" id="f">
<h1>Ossaria</h1>
<p>The address of the game server your host gave you.</p>
<input id="url" placeholder="https://play.ossaria.net" value="__SERVER__" autofocus>
<div class="err" id="err"></div>
<button>Connect</button>
<p style="font-size:12px">Change it later with Ctrl+Shift+S.</p>
</form>
<script>
document.getElementById('f').onsubmit = e => {
  e.preventDefault();
  let address = document.getElementById('url').value.trim();
  if (!/^https?:\/\//.test(address)) address = 'https://' + address;
  if (!/^https?:\/\/[^/\s]+/.test(address)) {
    document.getElementById('err').textContent = "That doesn't look like an address.";
    return;
  }
  window.ipc.postMessage(address);
};
</script>
</body>
</html>
)PAGE";

constexpr std::size_t PLACEHOLDER_AT = SETUP_PAGE_TEXT.find(PLACEHOLDER);
static_assert(PLACEHOLDER_AT != std::string_view::npos);
static_assert(SETUP_PAGE_TEXT.find(PLACEHOLDER, PLACEHOLDER_AT + 1) == std::string_view::npos,
              "the placeholder stands once");

// The error line's text goes right after its opening tag.
constexpr std::string_view ERROR_LINE = R"(<div class="err" id="err">)";
constexpr std::size_t MESSAGE_AT = SETUP_PAGE_TEXT.find(ERROR_LINE) + ERROR_LINE.size();
static_assert(MESSAGE_AT > PLACEHOLDER_AT + PLACEHOLDER.size(), "the error line follows the field");

constexpr std::string_view PAGE_BEFORE_ADDRESS = SETUP_PAGE_TEXT.substr(0, PLACEHOLDER_AT);
constexpr std::string_view PAGE_BEFORE_MESSAGE =
    SETUP_PAGE_TEXT.substr(PLACEHOLDER_AT + PLACEHOLDER.size(), MESSAGE_AT - PLACEHOLDER_AT - PLACEHOLDER.size());
constexpr std::string_view PAGE_AFTER_MESSAGE = SETUP_PAGE_TEXT.substr(MESSAGE_AT);

// The field's value sits in double quotes; escaping all five markup
// characters keeps the address from ending the attribute or the tag, and
// the error line's text from becoming markup.
std::string_view attribute_escape(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '"': return "&quot;";
    case '\'': return "&#39;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: return {};
  }
}

void append_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    const auto escaped = attribute_escape(c);
    if (escaped.empty()) {
      out += c;
    } else {
      out += escaped;
    }
  }
}

constexpr std::string_view BRIDGE_BEFORE_POST =
    "Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: s => ";
constexpr std::string_view BRIDGE_AFTER_POST = "(s) }) });";

// A constant expression: the message's text is written once, in the header.
template <std::size_t N>
struct Text {
  char bytes[N]{};
  std::size_t size = 0;
  constexpr void append(std::string_view part) {
    for (const char c : part) bytes[size++] = c;
  }
};

constexpr std::string_view SHORTCUT_BEFORE_MESSAGE =
    "addEventListener('keydown', e => { if (e.ctrlKey && e.shiftKey && e.key.toLowerCase() === 's') "
    "{ e.preventDefault(); window.ipc.postMessage('";
constexpr std::string_view SHORTCUT_AFTER_MESSAGE = "'); } });";

static_assert(CHANGE_SERVER_MESSAGE.find_first_of("'\\") == std::string_view::npos,
              "the message stands in single quotes as it is");
constexpr auto SHORTCUT_TEXT = [] {
  Text<SHORTCUT_BEFORE_MESSAGE.size() + CHANGE_SERVER_MESSAGE.size() + SHORTCUT_AFTER_MESSAGE.size()> text;
  text.append(SHORTCUT_BEFORE_MESSAGE);
  text.append(CHANGE_SERVER_MESSAGE);
  text.append(SHORTCUT_AFTER_MESSAGE);
  return text;
}();
constexpr std::string_view SHORTCUT_SCRIPT_TEXT(SHORTCUT_TEXT.bytes, SHORTCUT_TEXT.size);

// The engine loads a drop in the top level only when no listener cancelled
// the drop, and fires drop only where dragover was cancelled (the HTML
// drag-and-drop model). Taken at document start, before any page script
// can replace what it uses; the listeners come first on the window and no
// page script holds them to remove.
constexpr std::string_view DROP_SCRIPT_TEXT = R"JS((() => {
  const listen = EventTarget.prototype.addEventListener;
  const prevent = Event.prototype.preventDefault;
  const target = Object.getOwnPropertyDescriptor(Event.prototype, 'target').get;
  const transfer = Object.getOwnPropertyDescriptor(DragEvent.prototype, 'dataTransfer').get;
  const read = DataTransfer.prototype.getData;
  const Url = URL;
  const Input = HTMLInputElement, TextArea = HTMLTextAreaElement, Element = HTMLElement;
  const editable = node => node instanceof Input || node instanceof TextArea ||
    (node instanceof Element && node.isContentEditable);
  const script = line => {
    try { return new Url(line.trim()).protocol === 'javascript:'; } catch (e) { return false; }
  };
  const scripted = data => data !== null && ['text/uri-list', 'text/plain'].some(type =>
    String(read.call(data, type)).split('\n').some(script));
  const guard = event => {
    if (editable(target.call(event)) && !scripted(transfer.call(event))) return;
    prevent.call(event);
  };
  listen.call(window, 'dragover', guard, true);
  listen.call(window, 'drop', guard, true);
})();)JS";

}  // namespace

const std::string_view SETUP_PAGE = SETUP_PAGE_TEXT;
const std::string_view DROP_SCRIPT = DROP_SCRIPT_TEXT;

std::string page_bridge_script(std::string_view post_function) {
  return std::string(BRIDGE_BEFORE_POST) + std::string(post_function) + std::string(BRIDGE_AFTER_POST);
}

const std::string_view SHORTCUT_SCRIPT = SHORTCUT_SCRIPT_TEXT;

std::string render_setup_page(std::string_view address, std::string_view message) {
  std::string page;
  // The longest escape is six bytes: one allocation whatever the texts.
  page.reserve(SETUP_PAGE_TEXT.size() + (address.size() + message.size()) * 6);
  page += PAGE_BEFORE_ADDRESS;
  append_escaped(page, address);
  page += PAGE_BEFORE_MESSAGE;
  append_escaped(page, message);
  page += PAGE_AFTER_MESSAGE;
  return page;
}

std::string waiting_notice(std::string_view address) {
  return "Waiting for " + std::string(address) + " to answer. Ctrl+Shift+S changes the server.";
}

}  // namespace ossaria

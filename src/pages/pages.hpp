// The launcher's own page and the two scripts it puts into every document.
#pragma once

#include <string>
#include <string_view>

namespace ossaria {

// The setup form. "__SERVER__" stands once, as the address field's value.
extern const std::string_view SETUP_PAGE;

// Gives every document a `window.ipc` that cannot be replaced, forwarding to
// the engine's message channel: `post_function` is the backend's
// EventLoop::page_post_function().
std::string page_bridge_script(std::string_view post_function);

// The one message that is not an address.
inline constexpr std::string_view CHANGE_SERVER_MESSAGE = "change-server";

// Ctrl+Shift+S in any document asks for the setup page.
extern const std::string_view SHORTCUT_SCRIPT;

// A link dropped on the window from another program opens nothing: no drop
// is left to the engine's default, which loads the link in the top level
// or, for a javascript: link, runs it as the page. The page's own drop
// handlers still get every drop; a text field still takes a dropped text
// that is no javascript: link.
extern const std::string_view DROP_SCRIPT;

// The setup page with `address` in its field and `message` on its error
// line, both escaped so that they show exactly and add no markup.
std::string render_setup_page(std::string_view address, std::string_view message = {});

// Why the setup page is back, one sentence each.
inline constexpr std::string_view ADDRESS_CANNOT_OPEN_MESSAGE =
    "That address can't be opened: check it for typing mistakes.";
inline constexpr std::string_view SERVER_DID_NOT_OPEN_MESSAGE = "The server at this address couldn't be opened.";
inline constexpr std::string_view PAGE_STOPPED_MESSAGE = "The game's page stopped working twice; connect to try again.";

// Shown over the view while a server takes the connection and says nothing.
std::string waiting_notice(std::string_view address);

}  // namespace ossaria

// The launcher's own page and the two scripts it puts into every document.
#pragma once

#include <string>
#include <string_view>

namespace ossaria {

// The setup form. "__SERVER__" stands once, as the address field's value.
extern const std::string_view SETUP_PAGE;

// Gives every document a `window.ipc` that cannot be replaced, forwarding to
// the engine's message channel.
extern const std::string_view PAGE_BRIDGE_SCRIPT;

// Ctrl+Shift+S in any document asks for the setup page.
extern const std::string_view SHORTCUT_SCRIPT;

// The one message that is not an address.
inline constexpr std::string_view CHANGE_SERVER_MESSAGE = "change-server";

// The setup page with `address` in its field, escaped for the attribute so
// that the field shows it exactly and no address can add markup.
std::string render_setup_page(std::string_view address);

}  // namespace ossaria

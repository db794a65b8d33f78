// What a page's context menu may offer.
#pragma once

#include "platform/platform.hpp"

namespace ossaria {

// A page being left gets no menu: nothing of it opens over the next page.
// Over the launcher's own page only what edits the field stays, so the
// menu can't replace the page (reload, back) or take it elsewhere. The
// game's page keeps the engine's whole menu: what it opens is judged where
// it opens (navigations, windows, downloads).
bool context_menu_item_allowed(const ContextMenuItem& item);

}  // namespace ossaria

#include "core/context_menu.hpp"

namespace ossaria {

bool context_menu_item_allowed(const ContextMenuItem& item) {
  if (item.page_being_left) return false;
  if (!item.launcher_page) return true;
  switch (item.action) {
    case MenuAction::Edit:
      return true;
    case MenuAction::Navigate:
    case MenuAction::OpenWindow:
    case MenuAction::Download:
    case MenuAction::Media:
    case MenuAction::Inspect:
    case MenuAction::Other:
      return false;
  }
  return false;
}

}  // namespace ossaria

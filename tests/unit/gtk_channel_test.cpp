// The page bridge on the GTK backend calls the backend's own channel, not
// a name of another engine's.
#include <gtest/gtest.h>

#include "pages/pages.hpp"
#include "platform/gtk/gtk_backend.hpp"

namespace ossaria {
namespace {

TEST(GtkPageBridge, CallsTheBackendsOwnChannel) {
  EXPECT_EQ(page_bridge_script(gtk::PAGE_POST_FUNCTION),
            "Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: s => "
            "window.ossariaChannel.postMessage(s) }) });");
}

}  // namespace
}  // namespace ossaria

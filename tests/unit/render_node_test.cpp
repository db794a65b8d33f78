// The GTK backend's check for a GPU to composite on.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/gtk/render_node.hpp"
#include "temporary_folder.hpp"

namespace ossaria {
namespace {

struct DeviceFolderCase {
  const char* name;
  std::vector<std::string> entries;  // files made in the folder
  bool has_node;
};

class RenderNode : public testing::TestWithParam<DeviceFolderCase> {};

TEST_P(RenderNode, FoundOnlyWhenTheFolderHoldsOne) {
  const TemporaryFolder folder;
  for (const auto& entry : GetParam().entries) std::ofstream(folder.path() / entry).put('\0');
  EXPECT_EQ(gtk::has_render_node(folder.path()), GetParam().has_node);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, RenderNode,
    testing::Values(DeviceFolderCase{"Empty", {}, false},
                    DeviceFolderCase{"DisplayCardOnly", {"card0"}, false},
                    DeviceFolderCase{"RenderNode", {"card0", "renderD128"}, true},
                    DeviceFolderCase{"SecondGpuOnly", {"renderD129"}, true},
                    DeviceFolderCase{"NameOnlyContainsIt", {"by-path-renderD128"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RenderNodeFolder, MissingFolderHasNone) {
  const TemporaryFolder folder;
  EXPECT_FALSE(gtk::has_render_node(folder.path() / "dri"));
}

}  // namespace
}  // namespace ossaria

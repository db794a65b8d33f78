// Whether the machine has a GPU the engine can composite on.
#pragma once

#include <filesystem>

namespace ossaria::gtk {

// WebKit's GPU path works through a DRM render node ("renderD…") in this
// folder ("/dev/dri"); without one its GL is Mesa's software rasteriser.
bool has_render_node(const std::filesystem::path& device_folder);

}  // namespace ossaria::gtk

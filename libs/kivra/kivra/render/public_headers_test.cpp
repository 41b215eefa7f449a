// The renderer's public headers keep Vulkan's out of every includer: this file includes them all
// and fails to compile when one of them brings Vulkan along.

#include "kivra/render/gpu.hpp"
#include "kivra/render/instance.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/prewarm.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/render/surface_alpha.hpp"

#ifdef VULKAN_CORE_H_
#error "a public header of the renderer includes Vulkan's headers"
#endif

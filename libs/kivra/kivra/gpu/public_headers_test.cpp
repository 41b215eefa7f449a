// The GPU API's public headers keep Vulkan's out of every includer: this file includes them all
// and fails to compile when one of them brings Vulkan along.

#include "kivra/gpu/backend.hpp"
#include "kivra/gpu/staging.hpp"
#include "kivra/gpu/surface.hpp"
#include "kivra/gpu/types.hpp"
#include "kivra/gpu/vk/device.hpp"
#include "kivra/gpu/vk/encoder.hpp"
#include "kivra/gpu/vk/surface.hpp"

#ifdef VULKAN_CORE_H_
#error "a public header of the GPU API includes Vulkan's headers"
#endif

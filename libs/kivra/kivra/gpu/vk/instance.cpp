#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/panic.hpp"
#include "kivra/gpu/vk/state.hpp"

namespace kivra::gpu::vk {
namespace {

constexpr const char* VALIDATION_LAYER = "VK_LAYER_KHRONOS_validation";

bool has_layer(const char* name) {
  std::uint32_t count = 0;
  vkEnumerateInstanceLayerProperties(&count, nullptr);
  std::vector<VkLayerProperties> layers(count);
  vkEnumerateInstanceLayerProperties(&count, layers.data());
  return std::any_of(layers.begin(), layers.end(),
                     [&](const VkLayerProperties& layer) { return std::strcmp(layer.layerName, name) == 0; });
}

// The instance extensions the drivers offer. The loader reads every driver's and layer's manifest
// again at each call (some 0.7 ms with four drivers installed), so the list is asked for once, in
// one call where it fits the first guess.
std::vector<VkExtensionProperties> instance_extensions() {
  std::vector<VkExtensionProperties> extensions(64);
  for (;;) {
    auto count = static_cast<std::uint32_t>(extensions.size());
    const VkResult result = vkEnumerateInstanceExtensionProperties(nullptr, &count, extensions.data());
    if (result != VK_INCOMPLETE) {
      extensions.resize(result == VK_SUCCESS ? count : 0);
      return extensions;
    }
    extensions.resize(extensions.size() * 2);
  }
}

bool has_extension(const std::vector<VkExtensionProperties>& extensions, const char* name) {
  return std::any_of(extensions.begin(), extensions.end(),
                     [&](const VkExtensionProperties& e) { return std::strcmp(e.extensionName, name) == 0; });
}

VKAPI_ATTR VkBool32 VKAPI_CALL on_debug_message(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                                VkDebugUtilsMessageTypeFlagsEXT,
                                                const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
  const auto* state = static_cast<const InstanceState*>(user);
  if (state->on_message) state->on_message(data->pMessage != nullptr ? data->pMessage : "");
  return VK_FALSE;
}

InstanceError no_driver() {
  return InstanceError{InstanceErrorKind::no_driver, "no Vulkan driver: install mesa-vulkan-drivers (lavapipe)"};
}

// The Part's limits, never above what the device reports.
Limits limits_of(const VkPhysicalDeviceLimits& d) {
  Limits l;
  auto cap = [](std::uint64_t ours, std::uint64_t theirs) { return static_cast<std::uint32_t>(std::min(ours, theirs)); };
  l.max_texture_dimension_1d = cap(16384, d.maxImageDimension1D);
  l.max_texture_dimension_2d = cap(16384, d.maxImageDimension2D);
  l.max_texture_dimension_3d = cap(2048, d.maxImageDimension3D);
  l.max_texture_array_layers = cap(256, d.maxImageArrayLayers);
  l.max_bind_groups = cap(4, d.maxBoundDescriptorSets);
  l.max_bind_groups_plus_vertex_buffers = 24;
  l.max_bindings_per_bind_group = 1000;
  l.max_dynamic_uniform_buffers_per_pipeline_layout = cap(8, d.maxDescriptorSetUniformBuffersDynamic);
  l.max_dynamic_storage_buffers_per_pipeline_layout = cap(4, d.maxDescriptorSetStorageBuffersDynamic);
  l.max_sampled_textures_per_shader_stage = cap(16, d.maxPerStageDescriptorSampledImages);
  l.max_samplers_per_shader_stage = cap(16, d.maxPerStageDescriptorSamplers);
  l.max_storage_buffers_per_shader_stage = cap(8, d.maxPerStageDescriptorStorageBuffers);
  l.max_storage_textures_per_shader_stage = cap(4, d.maxPerStageDescriptorStorageImages);
  l.max_uniform_buffers_per_shader_stage = cap(12, d.maxPerStageDescriptorUniformBuffers);
  l.max_uniform_buffer_binding_size = cap(65536, d.maxUniformBufferRange);
  l.max_storage_buffer_binding_size = cap(134217728, d.maxStorageBufferRange);
  l.max_vertex_buffers = cap(8, d.maxVertexInputBindings);
  l.max_buffer_size = 1073741824;
  l.max_vertex_attributes = cap(16, d.maxVertexInputAttributes);
  l.max_vertex_buffer_array_stride = cap(2048, d.maxVertexInputBindingStride);
  l.max_inter_stage_shader_variables = cap(16, d.maxVertexOutputComponents / 4);
  l.min_uniform_buffer_offset_alignment =
      static_cast<std::uint32_t>(std::max<std::uint64_t>(256, d.minUniformBufferOffsetAlignment));
  l.min_storage_buffer_offset_alignment =
      static_cast<std::uint32_t>(std::max<std::uint64_t>(256, d.minStorageBufferOffsetAlignment));
  l.max_color_attachments = cap(8, d.maxColorAttachments);
  l.max_color_attachment_bytes_per_sample = 32;
  l.max_compute_workgroup_storage_size = cap(16384, d.maxComputeSharedMemorySize);
  l.max_compute_invocations_per_workgroup = cap(256, d.maxComputeWorkGroupInvocations);
  l.max_compute_workgroup_size_x = cap(256, d.maxComputeWorkGroupSize[0]);
  l.max_compute_workgroup_size_y = cap(256, d.maxComputeWorkGroupSize[1]);
  l.max_compute_workgroup_size_z = cap(64, d.maxComputeWorkGroupSize[2]);
  l.max_compute_workgroups_per_dimension = cap(65535, d.maxComputeWorkGroupCount[0]);
  l.max_immediate_size = cap(4096, d.maxPushConstantsSize);
  l.max_non_sampler_bindings = 1000000;
  l.max_buffers_per_shader_stage = 28;
  return l;
}

}  // namespace

void refuse(std::string_view what) {
  base::fatal("Kivra's Vulkan backend doesn't support " + std::string(what));
}

void check(VkResult result, std::string_view what) {
  if (result != VK_SUCCESS) base::fatal(std::string(what) + ": VkResult " + std::to_string(static_cast<int>(result)));
}

InstanceState::~InstanceState() {
  if (messenger != VK_NULL_HANDLE) {
    auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
    if (destroy != nullptr) destroy(instance, messenger, nullptr);
  }
  if (instance != VK_NULL_HANDLE) vkDestroyInstance(instance, nullptr);
}

std::expected<Instance, InstanceError> Instance::open(InstanceOptions options) {
  std::uint32_t version = 0;
  if (vkEnumerateInstanceVersion(&version) != VK_SUCCESS) return std::unexpected(no_driver());
  if (options.validation && !has_layer(VALIDATION_LAYER)) {
    // A missing driver is the first thing to tell: without one the layer would not help.
    auto bare = open(InstanceOptions{});
    if (!bare) return bare;
    return std::unexpected(InstanceError{InstanceErrorKind::no_validation_layer,
                                         "no Vulkan validation layer: install vulkan-validationlayers"});
  }
  auto state = std::make_shared<InstanceState>();
  state->on_message = std::move(options.on_validation_message);

  std::vector<const char*> extensions;
  std::vector<const char*> layers;
  if (options.validation) {
    extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    layers.push_back(VALIDATION_LAYER);
  }
  // Windows and overlays live on an X server or on a Wayland compositor (the overlays there on the
  // layer shell's surfaces): each window system's surface is enabled where the driver offers it
  // (lavapipe's offers both).
  const auto offered = instance_extensions();
  if (has_extension(offered, "VK_KHR_surface")) {
    if (has_extension(offered, "VK_KHR_xlib_surface")) {
      extensions.push_back("VK_KHR_xlib_surface");
      state->xlib_surface = true;
    }
    if (has_extension(offered, "VK_KHR_wayland_surface")) {
      extensions.push_back("VK_KHR_wayland_surface");
      state->wayland_surface = true;
    }
    if (state->xlib_surface || state->wayland_surface) extensions.push_back("VK_KHR_surface");
  }
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "kivra";
  app.pEngineName = "kivra";
  app.apiVersion = VK_API_VERSION_1_3;

  VkDebugUtilsMessengerCreateInfoEXT messenger{};
  messenger.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
  messenger.messageSeverity =
      VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  // Faults only: images stay in the general layout on purpose (every copy and pass may use them
  // without a transition), which the layer's performance advice would report at every copy.
  messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
  messenger.pfnUserCallback = on_debug_message;
  messenger.pUserData = state.get();

  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pApplicationInfo = &app;
  info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();
  info.enabledLayerCount = static_cast<std::uint32_t>(layers.size());
  info.ppEnabledLayerNames = layers.data();
  if (options.validation) info.pNext = &messenger;
  if (vkCreateInstance(&info, nullptr, &state->instance) != VK_SUCCESS) return std::unexpected(no_driver());
  if (options.validation) {
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(state->instance, "vkCreateDebugUtilsMessengerEXT"));
    if (create != nullptr) create(state->instance, &messenger, nullptr, &state->messenger);
    state->begin_label = reinterpret_cast<PFN_vkCmdBeginDebugUtilsLabelEXT>(
        vkGetInstanceProcAddr(state->instance, "vkCmdBeginDebugUtilsLabelEXT"));
    state->end_label = reinterpret_cast<PFN_vkCmdEndDebugUtilsLabelEXT>(
        vkGetInstanceProcAddr(state->instance, "vkCmdEndDebugUtilsLabelEXT"));
  }
  std::uint32_t count = 0;
  vkEnumeratePhysicalDevices(state->instance, &count, nullptr);
  if (count == 0) return std::unexpected(no_driver());
  return Instance{std::move(state)};
}

std::vector<Adapter> Instance::enumerate_adapters() const {
  std::uint32_t count = 0;
  vkEnumeratePhysicalDevices(state->instance, &count, nullptr);
  std::vector<VkPhysicalDevice> physical(count);
  vkEnumeratePhysicalDevices(state->instance, &count, physical.data());
  std::vector<Adapter> adapters;
  for (VkPhysicalDevice device : physical) {
    auto adapter = std::make_shared<AdapterState>();
    adapter->instance = state;
    adapter->physical = device;
    vkGetPhysicalDeviceProperties(device, &adapter->properties);
    if (adapter->properties.apiVersion < VK_API_VERSION_1_3) continue;
    VkPhysicalDeviceFeatures supported{};
    vkGetPhysicalDeviceFeatures(device, &supported);
    adapter->independent_blend = supported.independentBlend == VK_TRUE;
    std::uint32_t families = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(device, &families, nullptr);
    std::vector<VkQueueFamilyProperties> props(families);
    vkGetPhysicalDeviceQueueFamilyProperties(device, &families, props.data());
    bool found = false;
    for (std::uint32_t i = 0; i < families; ++i) {
      const auto wanted = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
      if ((props[i].queueFlags & wanted) == wanted) {
        adapter->family = i;
        adapter->timestamps = props[i].timestampValidBits > 0;
        found = true;
        break;
      }
    }
    if (found) adapters.push_back(Adapter(std::move(adapter)));
  }
  return adapters;
}

Adapter Instance::request_adapter(PowerPreference preference) const {
  auto adapters = enumerate_adapters();
  if (adapters.empty()) base::fatal("Kivra's Vulkan backend needs a Vulkan device");
  const auto wanted = preference == PowerPreference::HighPerformance ? VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU
                                                                     : VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
  for (const auto& adapter : adapters) {
    if (adapter.state->properties.deviceType == wanted) return adapter;
  }
  return adapters.front();
}

AdapterInfo Adapter::info() const {
  AdapterInfo info;
  info.name = state->properties.deviceName;
  info.driver = "kivra vulkan";
  info.backend = "Vulkan";
  switch (state->properties.deviceType) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: info.device_type = DeviceType::IntegratedGpu; break;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: info.device_type = DeviceType::DiscreteGpu; break;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: info.device_type = DeviceType::VirtualGpu; break;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: info.device_type = DeviceType::Cpu; break;
    default: info.device_type = DeviceType::Other; break;
  }
  return info;
}

Features Adapter::features() const {
  Features features;
  features.webgpu = feature::IMMEDIATES;
  if (state->timestamps) features.webgpu |= feature::TIMESTAMP_QUERY;
  return features;
}

Limits Adapter::limits() const { return limits_of(state->properties.limits); }

Device Adapter::request_device() const { return request_device(DeviceOptions{}); }

Device Adapter::request_device(const DeviceOptions& options) const {
  auto device = std::make_shared<DeviceState>();
  device->pipeline_cache_file = options.pipeline_cache;
  device->pipeline_cache_limit = options.pipeline_cache_limit;
  device->adapter = state;
  device->features = features();
  device->limits = limits();

  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue{};
  queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queue.queueFamilyIndex = state->family;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;

  VkPhysicalDeviceVulkan13Features v13{};
  v13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
  v13.dynamicRendering = VK_TRUE;
  v13.synchronization2 = VK_TRUE;
  VkPhysicalDeviceVulkan12Features v12{};
  v12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
  v12.timelineSemaphore = VK_TRUE;
  v12.hostQueryReset = VK_TRUE;
  v12.pNext = &v13;
  VkPhysicalDeviceFeatures2 features2{};
  features2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
  features2.pNext = &v12;
  features2.features.independentBlend = state->independent_blend ? VK_TRUE : VK_FALSE;
  device->independent_blend = state->independent_blend;

  std::vector<const char*> extensions;
  if (state->instance->xlib_surface || state->instance->wayland_surface) {
    extensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
    // A present then names the areas of the image that changed, for a driver that reads them.
    std::uint32_t count = 0;
    vkEnumerateDeviceExtensionProperties(state->physical, nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> offered(count);
    vkEnumerateDeviceExtensionProperties(state->physical, nullptr, &count, offered.data());
    device->incremental_present = std::ranges::any_of(offered, [](const VkExtensionProperties& e) {
      return std::string_view(e.extensionName) == VK_KHR_INCREMENTAL_PRESENT_EXTENSION_NAME;
    });
    if (device->incremental_present) extensions.push_back(VK_KHR_INCREMENTAL_PRESENT_EXTENSION_NAME);
  }
  VkDeviceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  info.pNext = &features2;
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queue;
  info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();
  check(vkCreateDevice(state->physical, &info, nullptr, &device->device), "a Vulkan device");
  vkGetDeviceQueue(device->device, state->family, 0, &device->queue);

  VkSemaphoreTypeCreateInfo type{};
  type.sType = VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO;
  type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  VkSemaphoreCreateInfo semaphore{};
  semaphore.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
  semaphore.pNext = &type;
  check(vkCreateSemaphore(device->device, &semaphore, nullptr, &device->timeline), "a Vulkan timeline semaphore");

  vkGetPhysicalDeviceMemoryProperties(state->physical, &device->memory);
  device->pipeline_cache = open_pipeline_cache(*device);
  return Device(std::move(device));
}

}  // namespace kivra::gpu::vk

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/panic.hpp"
#include "base/thread.hpp"
#include "kivra/render/renderer_state.hpp"

namespace kivra::render {

namespace {

bool is_srgb_format(gpu::TextureFormat format) { return gpu::is_srgb(format); }

PageTexture make_page(const gpu::vk::Device& device, std::uint32_t width, std::uint32_t height, gpu::TextureFormat format,
                      const char* label) {
  gpu::TextureDescriptor descriptor;
  descriptor.label = label;
  descriptor.size = {std::max(width, 1U), std::max(height, 1U), 1};
  descriptor.format = format;
  descriptor.usage = gpu::usage::COPY_DST | gpu::usage::TEXTURE_BINDING;
  PageTexture page;
  page.texture = device.create_texture(descriptor);
  page.view = page.texture.create_view();
  page.width = width;
  page.height = height;
  return page;
}

bool same_bits(const Instance& a, const Instance& b) { return std::memcmp(&a, &b, sizeof(Instance)) == 0; }
bool same_params(const Instance& a, const Instance& b) { return std::memcmp(&a.params, &b.params, sizeof(Vec4)) == 0; }

void upload_rows(gpu::staging::Staging& belt, const gpu::vk::Texture& texture, const AtlasPage& page,
                 std::uint32_t bytes_per_texel, std::uint32_t first, std::uint32_t end, std::uint64_t& rows) {
  const std::size_t row = std::size_t{page.width} * bytes_per_texel;
  if (first >= end) return;
  if (end > page.height || page.pixels.size() < row * end) base::fatal("atlas page rows outside its pixels");
  belt.write_texture_rows(texture, first,
                          std::as_bytes(std::span(page.pixels.data() + row * first, row * (end - first))));
  rows += end - first;
}

}  // namespace

Renderer::State::State(const gpu::vk::Device& d, gpu::TextureFormat f, const GpuSprings* springs,
                       std::span<const PipelineAhead> ahead)
    : device(d), format(f) {
  not_srgb = !is_srgb_format(format);
  const char* full = std::getenv("KIVRA_FULL_REDRAW");
  full_redraw = full != nullptr && std::string_view(full) == "1";
  const char* occlusion_env = std::getenv("KIVRA_OCCLUSION");
  occlusion = occlusion_env == nullptr || std::string_view(occlusion_env) != "0";
  const char* kinds_env = std::getenv("KIVRA_KIND_PIPELINES");
  kind_paths = kinds_env == nullptr || std::string_view(kinds_env) != "0";
  const char* moves_env = std::getenv("KIVRA_SCROLL_MOVES");
  scroll_moves = moves_env == nullptr || std::string_view(moves_env) != "0";
  store = PipelineStore::of(device);
  const PipelineStore::Shaders& shared = store->shaders(springs != nullptr);
  vertex = shared.vertex;
  fragment = shared.fragment;
  springs_vertex = shared.springs_vertex;
  group_layout = shared.group_layout;
  pipeline_layout = shared.pipeline_layout;
  if (springs != nullptr) {
    spring_ids = springs->ids.size();
    auto storage = [&](const char* label, std::span<const std::byte> bytes) {
      gpu::BufferDescriptor descriptor;
      descriptor.label = label;
      descriptor.size = std::max<std::uint64_t>(bytes.size(), 16);
      descriptor.usage = gpu::buffer_usage::STORAGE | gpu::buffer_usage::COPY_DST;
      auto buffer = device.create_buffer(descriptor);
      if (!bytes.empty()) device.queue().write_buffer(buffer, 0, bytes);
      return buffer;
    };
    const auto nodes = storage("spring nodes", std::as_bytes(std::span(springs->nodes)));
    const auto ids = storage("spring ids", std::as_bytes(std::span(springs->ids)));
    gpu::vk::BindGroupDescriptor group;
    group.label = "spring properties";
    group.layout = *shared.spring_layout;
    group.entries = {{0, gpu::vk::BufferBinding{nodes, 0, std::nullopt}}, {1, gpu::vk::BufferBinding{ids, 0, std::nullopt}}};
    spring_group = device.create_bind_group(group);
  }
  if (ahead.empty()) {
    main_pipeline = make_pipeline(format, false);
  } else {
    std::vector<PipelineAhead> wanted{{format, -1}};
    wanted.insert(wanted.end(), ahead.begin(), ahead.end());
    make_ahead(wanted);
  }
  make_frame_objects();
}

Renderer::State::State(State&& compiled, Compiled)
    : device(compiled.device),
      format(compiled.format),
      not_srgb(compiled.not_srgb),
      store(std::move(compiled.store)),
      vertex(std::move(compiled.vertex)),
      fragment(std::move(compiled.fragment)),
      group_layout(std::move(compiled.group_layout)),
      pipeline_layout(std::move(compiled.pipeline_layout)),
      main_pipeline(std::move(compiled.main_pipeline)),
      extra_pipelines(std::move(compiled.extra_pipelines)),
      general_pending(std::move(compiled.general_pending)),
      first_submission(compiled.first_submission),
      general_ahead(std::move(compiled.general_ahead)),
      dissolve(std::move(compiled.dissolve)),
      dissolve_composite(std::move(compiled.dissolve_composite)),
      springs_vertex(std::move(compiled.springs_vertex)),
      spring_group(std::move(compiled.spring_group)),
      spring_ids(compiled.spring_ids),
      composite_pipelines(std::move(compiled.composite_pipelines)),
      spring_time(compiled.spring_time),
      pipelines_made(compiled.pipelines_made),
      kind_pipelines(std::move(compiled.kind_pipelines)),
      kind_paths(compiled.kind_paths),
      gaussian(std::move(compiled.gaussian)),
      full_redraw(compiled.full_redraw),
      occlusion(compiled.occlusion),
      scroll_moves(compiled.scroll_moves) {
  compiled.general_pending.clear();
}

void Renderer::State::make_frame_objects() {
  if (globals.state) return;
  // Globals (viewport, the springs' clock, flags) and, at an aligned offset, the window's
  // projection: no origin, and the viewport as the target's size.
  projection_offset = std::max<std::uint64_t>(device.limits().min_uniform_buffer_offset_alignment, 32);
  gpu::BufferDescriptor globals_descriptor;
  globals_descriptor.label = "globals";
  globals_descriptor.size = projection_offset + 16;
  globals_descriptor.usage = gpu::buffer_usage::UNIFORM | gpu::buffer_usage::COPY_DST;
  globals = device.create_buffer(globals_descriptor);
  glyph_page0 = make_page(device, kGlyphPageSize, kGlyphPageSize, gpu::TextureFormat::R8Unorm, "glyph atlas");
  gpu::TextureDescriptor placeholder_descriptor;
  placeholder_descriptor.label = "image atlas";
  placeholder_descriptor.format = gpu::TextureFormat::Rgba8UnormSrgb;
  placeholder_descriptor.usage = gpu::usage::COPY_DST | gpu::usage::TEXTURE_BINDING;
  placeholder = device.create_texture(placeholder_descriptor);
  placeholder_view = placeholder.create_view();
  default_group = make_group(glyph_page0.view, placeholder_view, globals, projection_offset);
  glyph_page0.group = default_group;
}

void Renderer::State::release() {
  // The background's compiles hold the device's store; what they did not begin stays deferred
  // there, for an ask that needs it.
  general_pending.clear();
  if (general_ahead.joinable()) general_ahead.join();
  beneath.reset();
  shift.reset();
  shift_scratch.reset();
  batches.clear();
  retained.clear();
  layers.clear();
  targets.clear();
  spares.clear();
  gaussian.reset();
  backdrop.reset();
  backdrops.clear();
  under.reset();
  image_pages.clear();
  glyph_pages.clear();
  extra_pipelines.clear();
  kind_pipelines.clear();
  dissolve.reset();
  dissolve_composite.reset();
  composite_pipelines.clear();
  spring_group.reset();
  springs_vertex.reset();
  belt.reset();
  direct_belt.reset();
  instances = {};
  capacity = 0;
  main_pipeline = {};
  default_group = {};
  glyph_page0 = {};
  placeholder_view = {};
  placeholder = {};
  globals = {};
  pipeline_layout = {};
  group_layout = {};
  vertex = {};
  fragment = {};
  store.reset();
  device = {};
}

gpu::staging::Staging& Renderer::State::upload_belt() {
  if (!belt) belt.emplace(device, device.queue());
  return *belt;
}

gpu::vk::BindGroup Renderer::State::make_group(const gpu::vk::TextureView& glyph, const gpu::vk::TextureView& image,
                                               const gpu::vk::Buffer& projection, std::uint64_t offset) const {
  gpu::vk::BindGroupDescriptor descriptor;
  descriptor.label = "uber";
  descriptor.layout = group_layout;
  descriptor.entries = {
      {0, gpu::vk::BufferBinding{globals, 0, 32}},
      {1, glyph},
      {2, image},
      {3, gpu::vk::BufferBinding{projection, offset, 16}},
  };
  return device.create_bind_group(descriptor);
}

gpu::vk::RenderPipeline Renderer::State::make_pipeline(gpu::TextureFormat target, bool additive, bool plain_vertex,
                                                       int only_kind) {
  auto asked = build_pipeline(target, additive, plain_vertex, only_kind);
  if (asked.compiled) ++pipelines_made;
  return std::move(asked.pipeline);
}

PipelineStore::Asked Renderer::State::build_pipeline(gpu::TextureFormat target, bool additive, bool plain_vertex,
                                                     int only_kind) const {
  return store->pipeline({springs_vertex.has_value(), target, additive, plain_vertex, only_kind});
}

const gpu::vk::RenderPipeline* Renderer::State::pipeline_for(gpu::TextureFormat target) const {
  if (target == format) return &main_pipeline;
  for (const auto& [f, pipeline] : extra_pipelines) {
    if (f == target) return &pipeline;
  }
  return nullptr;
}

const gpu::vk::RenderPipeline* Renderer::State::general(gpu::TextureFormat target) {
  gpu::vk::RenderPipeline* slot = target == format ? &main_pipeline : nullptr;
  for (auto& [f, pipeline] : extra_pipelines) {
    if (slot == nullptr && f == target) slot = &pipeline;
  }
  if (slot == nullptr) return nullptr;
  // The store hands over what the background compiled, waits for what it is compiling, or
  // compiles here what nobody began.
  if (!slot->state) *slot = make_pipeline(target, false);
  return slot;
}

void Renderer::State::start_general_ahead() {
  if (general_pending.empty() || general_ahead.joinable()) return;
  auto started = base::try_spawn("kivra-pipelines", [store = store, keys = general_pending] {
    base::for_each_index(keys.size(), keys.size(), "kivra-pipelines", [&](std::size_t i) { store->begin(keys[i]); });
    store->save();
  });
  // Without the thread, the first draw that needs one compiles it.
  if (started) general_ahead = std::move(*started);
  general_pending.clear();
}

void Renderer::State::settle_ahead() {
  start_general_ahead();
  if (general_ahead.joinable()) general_ahead.join();
}

const gpu::vk::RenderPipeline* Renderer::State::made_kind(gpu::TextureFormat target, int kind,
                                                          bool plain_vertex) const {
  for (const auto& made : kind_pipelines) {
    if (made.format == target && made.kind == kind && made.plain_vertex == plain_vertex) return &made.pipeline;
  }
  return nullptr;
}

const gpu::vk::RenderPipeline* Renderer::State::kind_pipeline(gpu::TextureFormat target, int kind, bool composite) {
  if (!kind_paths || pipeline_for(target) == nullptr) return nullptr;
  const bool plain_vertex = composite && springs_vertex.has_value();
  if (const auto* made = made_kind(target, kind, plain_vertex)) return made;
  kind_pipelines.push_back({target, kind, plain_vertex, make_pipeline(target, false, plain_vertex, kind)});
  return &kind_pipelines.back().pipeline;
}

const gpu::vk::RenderPipeline* Renderer::State::solid_pipeline(gpu::TextureFormat target) {
  if (!kind_paths || pipeline_for(target) == nullptr) return nullptr;
  if (const auto* made = made_kind(target, kSolidKind, false)) return made;
  auto asked = store->unless_pending({springs_vertex.has_value(), target, false, false, kSolidKind});
  if (!asked) return nullptr;
  if (asked->compiled) ++pipelines_made;
  kind_pipelines.push_back({target, kSolidKind, false, std::move(asked->pipeline)});
  return &kind_pipelines.back().pipeline;
}

void Renderer::State::make_ahead(std::span<const PipelineAhead> wanted) {
  // Each pipeline compiles its shaders on its own (a software rasteriser spends tens of
  // milliseconds on each), and Vulkan lets pipelines be made on several threads at once. Five
  // make a first frame's kind pipelines in two rounds; more were slower when measured, their
  // compilers' allocations waiting on the app's four heap arenas (kivra::app::keep_freed_memory).
  constexpr std::size_t kAheadThreads = 5;
  struct Job {
    PipelineAhead want;
    bool plain_vertex = false;
    std::optional<PipelineStore::Asked> made;
  };
  std::vector<Job> jobs;
  // The pipelines of every kind are the dearest (their module holds every kind's code), and a
  // first frame of common kinds and composites draws with none of them: they are compiled in the
  // background once that frame is drawn, and a draw that needs one takes it from the store,
  // waiting for it if it is being compiled, compiling it if it is not.
  std::vector<gpu::TextureFormat> general_formats;
  for (const auto& want : wanted) {
    const bool composite = want.kind == kCompositeKind;
    const bool plain_vertex = composite && springs_vertex.has_value();
    const auto* own = pipeline_for(want.format);
    if (want.kind < 0) {
      const bool listed = std::ranges::find(general_formats, want.format) != general_formats.end();
      if (listed || (own != nullptr && own->state)) continue;
      if (own == nullptr) extra_pipelines.emplace_back(want.format, gpu::vk::RenderPipeline{});
      general_formats.push_back(want.format);
      // One another renderer claimed or made is found in the store by the draw that needs it.
      const PipelineKey key{springs_vertex.has_value(), want.format, false, false, -1};
      if (store->defer(key)) {
        general_pending.push_back(key);
        ++pipelines_made;
      }
      continue;
    }
    if (!kind_paths || made_kind(want.format, want.kind, plain_vertex) != nullptr) continue;
    if (want.later) {
      // Claimed like those of every kind: the first draw with one asks the store for it.
      const PipelineKey key{springs_vertex.has_value(), want.format, false, plain_vertex, want.kind};
      if (store->defer(key)) {
        general_pending.push_back(key);
        ++pipelines_made;
      }
      continue;
    }
    const bool listed = std::ranges::any_of(jobs, [&](const Job& job) {
      return job.want.format == want.format && job.want.kind == want.kind;
    });
    if (!listed) jobs.push_back({want, plain_vertex, std::nullopt});
  }
  base::for_each_index(jobs.size(), kAheadThreads, "kivra-pipelines", [&](std::size_t i) {
    Job& job = jobs[i];
    job.made = build_pipeline(job.want.format, false, job.plain_vertex, job.want.kind);
  });
  store->save();
  for (auto& job : jobs) {
    if (job.made->compiled) ++pipelines_made;
    kind_pipelines.push_back({job.want.format, job.want.kind, job.plain_vertex, std::move(job.made->pipeline)});
  }
}

const gpu::vk::RenderPipeline* Renderer::State::composite_for(gpu::TextureFormat target) {
  if (const auto* only = kind_pipeline(target, kCompositeKind, true)) return only;
  if (!springs_vertex) return general(target);
  for (const auto& [f, pipeline] : composite_pipelines) {
    if (f == target) return &pipeline;
  }
  if (pipeline_for(target) == nullptr) return nullptr;
  composite_pipelines.emplace_back(target, make_pipeline(target, false, true));
  return &composite_pipelines.back().second;
}

void Renderer::State::bind_springs(gpu::vk::RenderPass& pass) const {
  if (spring_group) pass.set_bind_group(1, *spring_group);
}

const gpu::vk::BindGroup& Renderer::State::frame_group(const BatchBind& bind) const {
  if (bind.atlas == BatchBind::Atlas::glyph) {
    if (bind.page == 0) return default_group;
    if (bind.page - 1 < glyph_pages.size()) return glyph_pages[bind.page - 1].group;
    return default_group;
  }
  if (bind.page < image_pages.size() && image_pages[bind.page]) return image_pages[bind.page]->group;
  return default_group;
}

void Renderer::upload_images(const gpu::vk::Device& device, const gpu::vk::Queue&, std::vector<AtlasPage>& pages) {
  State& s = *state_;
  s.make_frame_objects();
  if (pages.empty() && s.image_pages.empty()) {
    s.refresh_target_groups();
    return;
  }
  auto& belt = s.upload_belt();
  const std::uint64_t lost = belt.lost();
  if (s.lost_seen_images != lost) {
    // The belt lost staged uploads: every page goes up again.
    s.lost_seen_images = lost;
    for (auto& page : pages) page.mark_all_dirty();
  }
  bool changed = false;
  if (s.image_pages.size() > pages.size()) {
    changed = true;
    s.damage.add_whole();
  }
  s.image_pages.resize(pages.size());
  s.counters.image_rows = 0;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    AtlasPage& page = pages[i];
    auto& texture = s.image_pages[i];
    if (page.pixels.empty()) {
      if (texture) {
        changed = true;
        s.damage.add_whole();
      }
      texture.reset();
      page.dirty = false;
      continue;
    }
    if (!texture || texture->width != page.width || texture->height != page.height) {
      texture = make_page(device, page.width, page.height, gpu::TextureFormat::Rgba8UnormSrgb, "image atlas");
      texture->group = s.make_group(s.glyph_page0.view, texture->view, s.globals, s.projection_offset);
      upload_rows(belt, texture->texture, page, 4, 0, page.height, s.counters.image_rows);
      changed = true;
      s.changed_image_pages.push_back(static_cast<std::uint32_t>(i));
    } else if (page.dirty) {
      upload_rows(belt, texture->texture, page, 4, page.first_dirty_row, page.end_dirty_row, s.counters.image_rows);
      if (page.end_dirty_row > page.first_dirty_row) s.changed_image_pages.push_back(static_cast<std::uint32_t>(i));
    }
    page.dirty = false;
  }
  if (changed) ++s.page_generation;
  s.refresh_target_groups();
}

void Renderer::prepare(const gpu::vk::Device& device, const gpu::vk::Queue&, PaintResources& resources,
                       std::span<const Instance> instances, std::uint32_t width, std::uint32_t height) {
  State& s = *state_;
  if (!s.general_pending.empty() && s.first_submission && s.device.completed() >= *s.first_submission) {
    s.start_general_ahead();
  }
  s.make_frame_objects();
  s.frame_width = width;
  s.frame_height = height;
  s.layer_passes_drawn = 0;
  s.layer_pixels_drawn = 0;
  auto& belt = s.upload_belt();
  const std::uint64_t lost = belt.lost();
  if (s.lost_seen_prepare != lost) {
    s.lost_seen_prepare = lost;
    s.retained.clear();
    s.picture.reset();
    s.beneath.reset();
    s.shift.reset();
    s.batches.clear();
    s.batches_valid = false;
    s.cached_viewport.reset();
    s.cached_flag.reset();
    for (auto& target : s.targets) {
      if (target) target->drawn_records.clear();
    }
    for (auto& spare : s.spares) spare.drawn_records.clear();
    for (auto& page : resources.glyph_pages) {
      page.dirty = true;
      page.first_dirty_row = 0;
      page.end_dirty_row = std::min(page.height, kGlyphPageSize);
    }
  }

  // Pages another renderer took up are not in this one's textures: every row goes up again, and
  // the later pages are made anew.
  if (resources.uploaded_by != s.id) {
    if (resources.uploaded_by != 0) {
      for (auto& page : resources.glyph_pages) {
        page.dirty = true;
        page.first_dirty_row = 0;
        page.end_dirty_row = std::min(page.height, kGlyphPageSize);
      }
      if (!s.glyph_pages.empty()) ++s.page_generation;
      s.glyph_pages.clear();
    }
    resources.uploaded_by = s.id;
  }

  // Glyph pages: page 0 is the renderer's own texture, later ones are made as paint adds them.
  s.counters.bytes_staged = 0;
  s.counters.ranges_written = 0;
  s.counters.glyph_rows = 0;
  const std::size_t extra = resources.glyph_pages.empty() ? 0 : resources.glyph_pages.size() - 1;
  if (extra != s.glyph_pages.size()) ++s.page_generation;
  while (s.glyph_pages.size() > extra) s.glyph_pages.pop_back();
  for (std::size_t i = 0; i < resources.glyph_pages.size(); ++i) {
    AtlasPage& page = resources.glyph_pages[i];
    if (i > 0 && i - 1 >= s.glyph_pages.size()) {
      auto made = make_page(device, page.width, page.height, gpu::TextureFormat::R8Unorm, "glyph atlas");
      made.group = s.make_group(made.view, s.placeholder_view, s.globals, s.projection_offset);
      s.glyph_pages.push_back(std::move(made));
    }
    const auto& texture = i == 0 ? s.glyph_page0.texture : s.glyph_pages[i - 1].texture;
    const std::uint32_t texture_width = i == 0 ? kGlyphPageSize : s.glyph_pages[i - 1].width;
    if (page.width != texture_width) base::fatal("a glyph atlas page's width differs from its texture's");
    // A page no mask went into yet has no pixels, and nothing samples it.
    if (page.dirty && !page.pixels.empty()) upload_rows(belt, texture, page, 1, page.first_dirty_row, page.end_dirty_row, s.counters.glyph_rows);
    page.dirty = false;
  }

  const auto n = static_cast<std::uint32_t>(instances.size());
  s.diff_lists(instances);
  if (s.springs_vertex && n != s.spring_ids) {
    base::fatal("a springs renderer got " + std::to_string(n) + " instances for " + std::to_string(s.spring_ids) +
                " spring ids");
  }
  if (s.capacity < n || !s.instances.state) {
    const std::uint32_t capacity = std::max<std::uint32_t>(std::bit_ceil(std::max<std::uint32_t>(n, 1)), 1);
    gpu::BufferDescriptor descriptor;
    descriptor.label = "instances";
    descriptor.size = std::uint64_t{capacity} * sizeof(Instance);
    descriptor.usage = gpu::buffer_usage::VERTEX | gpu::buffer_usage::COPY_DST;
    s.instances = device.create_buffer(descriptor);
    s.capacity = capacity;
    s.counters.instance_capacity = capacity;
    s.retained.clear();
  }
  const auto old = static_cast<std::uint32_t>(s.retained.size());
  if (n != s.count) s.batches_valid = false;
  s.retained.resize(n);
  auto flush = [&](std::uint32_t first, std::uint32_t end) {
    if (first >= end) return;
    for (std::uint32_t i = first; i < end; ++i) {
      if (i >= old || !same_params(s.retained[i], instances[i])) s.batches_valid = false;
      s.retained[i] = instances[i];
    }
    belt.write_buffer(s.instances, std::uint64_t{first} * sizeof(Instance),
                      std::as_bytes(std::span(s.retained.data() + first, end - first)));
    s.counters.bytes_staged += std::uint64_t{end - first} * sizeof(Instance);
    ++s.counters.ranges_written;
  };
  const std::uint32_t common = std::min(n, old);
  std::optional<std::pair<std::uint32_t, std::uint32_t>> pending;
  for (std::uint32_t block = 0; block < common; block += 64) {
    const std::uint32_t block_end = std::min(block + 64, common);
    std::optional<std::uint32_t> first;
    std::uint32_t last = 0;
    for (std::uint32_t i = block; i < block_end; ++i) {
      if (!same_bits(s.retained[i], instances[i])) {
        if (!first) first = i;
        last = i;
      }
    }
    if (!first) continue;
    if (pending && *first <= pending->second + 64) {
      pending->second = last + 1;
    } else {
      if (pending) flush(pending->first, pending->second);
      pending = std::pair{*first, last + 1};
    }
  }
  if (pending) flush(pending->first, pending->second);
  flush(common, n);
  s.count = n;

  if (s.cached_viewport != std::array{width, height}) {
    const float viewport[2] = {static_cast<float>(width), static_cast<float>(height)};
    belt.write_buffer(s.globals, 0, std::as_bytes(std::span(viewport)));
    const float window_projection[4] = {0.0F, 0.0F, viewport[0], viewport[1]};
    belt.write_buffer(s.globals, s.projection_offset, std::as_bytes(std::span(window_projection)));
    s.cached_viewport = std::array{width, height};
  }
  if (s.spring_time) {
    belt.write_buffer(s.globals, 8, std::as_bytes(std::span(*s.spring_time)));
    s.spring_time.reset();
  }
  if (s.cached_flag != s.not_srgb) {
    const float flags[4] = {s.not_srgb ? 1.0F : 0.0F, 0, 0, 0};
    belt.write_buffer(s.globals, 16, std::as_bytes(std::span(flags)));
    s.cached_flag = s.not_srgb;
  }

  if (!s.batches_valid) {
    s.batches.clear();
    s.effect_slots.clear();
    s.has_layers = false;
    BatchBind current;
    std::uint32_t start = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      const Instance& record = instances[i];
      const float kind = record.params[1];
      std::optional<BatchBind> needed;
      if (kind > 11.5F && kind < 13.5F) s.effect_slots.emplace_back(i, record);
      // An end record marks the frame too, so that one without its begin is caught.
      if (kind > 7.5F && kind < 9.5F) s.has_layers = true;
      if (kind > 6.5F && kind < 7.5F) {
        needed = BatchBind{BatchBind::Atlas::image, static_cast<std::uint32_t>(std::max(0.0F, std::floor(record.params[0])))};
      } else if (kind > 1.5F && kind < 2.5F) {
        const auto page = static_cast<std::uint32_t>(std::max(0.0F, std::floor(record.params[2])));
        // Glyph page 0 is bound with every image page.
        if (page != 0) {
          needed = BatchBind{BatchBind::Atlas::glyph, page - 1};
        } else if (current.atlas == BatchBind::Atlas::glyph) {
          needed = BatchBind{BatchBind::Atlas::image, 0};
        }
      }
      if (needed && *needed != current) {
        if (i > start) s.batches.push_back({start, i, current});
        start = i;
        current = *needed;
      }
    }
    if (n > start || s.batches.empty()) s.batches.push_back({start, n, current});
    if (n == 0) s.batches.clear();
    s.batches_valid = true;
    ++s.counters.batches_rebuilt;
  } else {
    for (auto& [index, record] : s.effect_slots) record = instances[index];
  }

  s.layers.clear();
  if (s.has_layers || !s.spares.empty() || !s.targets.empty()) s.build_layers(instances);
  if (!s.targets.empty() && std::ranges::any_of(s.targets, [](const auto& t) { return t.has_value(); })) {
    if (s.pipeline_for(kLayerFormat) == nullptr) s.extra_pipelines.emplace_back(kLayerFormat, s.make_pipeline(kLayerFormat, false));
    if (!s.dissolve && std::ranges::any_of(s.layers, [](const Layer& l) { return l.additive; })) {
      s.dissolve = s.make_pipeline(kLayerFormat, true);
      s.dissolve_composite = s.springs_vertex ? s.make_pipeline(kLayerFormat, true, true) : *s.dissolve;
    }
  }
  s.damage_after_layers(instances);
  s.plan_backdrops();
  s.refresh_target_groups();
  resources.retained_layer_keys.clear();
  for (const auto& target : s.targets) {
    if (target && target->key) resources.retained_layer_keys.push_back({target->key->a, target->key->b});
  }
}

void Renderer::State::plan_backdrops() {
  const bool any = std::ranges::any_of(effect_slots, [](const auto& slot) { return slot.second.params[1] == 13.0F; });
  if (!any || frame_width == 0 || frame_height == 0) {
    if (backdrop) backdrop->frame.clear();
    return;
  }
  const bool layered = std::ranges::any_of(targets, [](const auto& t) { return t.has_value(); });
  std::vector<gpu::TextureFormat> formats{format};
  for (const auto& [f, pipeline] : extra_pipelines) {
    if (std::ranges::find(formats, f) == formats.end()) formats.push_back(f);
  }
  if (layered && std::ranges::find(formats, kLayerFormat) == formats.end()) formats.push_back(kLayerFormat);
  const bool made = !backdrop;
  if (made) backdrop.emplace(device, group_layout);
  for (const gpu::TextureFormat f : formats) {
    auto copy = std::ranges::find_if(backdrops, [&](const BackdropCopy& c) { return c.format == f; });
    if (copy != backdrops.end() && copy->width == frame_width && copy->height == frame_height) {
      if (made) backdrop->copy_group(device, f, copy->view);
      continue;
    }
    BackdropCopy fresh;
    fresh.format = f;
    gpu::TextureDescriptor descriptor;
    descriptor.label = "effect backdrop";
    descriptor.size = {frame_width, frame_height, 1};
    descriptor.format = f;
    descriptor.usage = gpu::usage::COPY_DST | gpu::usage::TEXTURE_BINDING | gpu::usage::RENDER_ATTACHMENT;
    fresh.texture = device.create_texture(descriptor);
    fresh.view = fresh.texture.create_view();
    fresh.width = frame_width;
    fresh.height = frame_height;
    backdrop->copy_group(device, f, fresh.view);
    if (copy != backdrops.end()) {
      *copy = std::move(fresh);
    } else {
      backdrops.push_back(std::move(fresh));
    }
  }
  for (const gpu::TextureFormat f : formats) backdrop->composite_pipeline(device, f);
  auto planned = backdrop_blur::plan(effect_slots, frame_width, frame_height);
  backdrop->ensure(device, planned.need, planned.bound);
  const auto bytes = backdrop_blur::levels(planned, *backdrop->pyramid(), frame_width, frame_height);
  if (!bytes.empty()) upload_belt().write_buffer(backdrop->levels_buffer(), 0, bytes);
  backdrop->frame = std::move(planned.records);
}

std::vector<LayerTargetInfo> Renderer::layer_targets() const {
  std::vector<LayerTargetInfo> out;
  for (std::size_t i = 0; i < state_->targets.size(); ++i) {
    const auto& target = state_->targets[i];
    if (!target) continue;
    const Layer& layer = state_->layers[i];
    out.push_back({layer.start, {layer.origin[0], layer.origin[1], layer.size[0], layer.size[1]}, target->width,
                   target->height, target->redrawn});
  }
  return out;
}

LayerStats Renderer::layer_stats() const {
  LayerStats stats;
  for (std::size_t i = 0; i < state_->targets.size(); ++i) {
    const auto& target = state_->targets[i];
    if (!target) continue;
    ++stats.targets;
    stats.bytes += target->bytes();
    if (state_->layers[i].draw_children && target->redrawn) ++stats.passes;
  }
  for (const auto& spare : state_->spares) {
    ++stats.targets;
    stats.bytes += spare.bytes();
  }
  stats.blur_setups = state_->blur_setups;
  return stats;
}

std::uint64_t Renderer::spare_bytes() const {
  std::uint64_t bytes = 0;
  for (const auto& spare : state_->spares) bytes += spare.bytes();
  return bytes;
}

}  // namespace kivra::render

#include "platform/pipewire_screen.hpp"

// PipeWire's and SPA's headers build their parameters with C compound literals and designated
// initialisers out of order, which C++ only takes as an extension.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>
#pragma GCC diagnostic pop

#include <linux/dma-buf.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace platform::pipewire {

namespace {

constexpr std::size_t kMaxDamage = 16;

// The one DRM format modifier whose buffers this reader reads by mapping them: rows in order
// (libdrm's DRM_FORMAT_MOD_LINEAR). The implicit layout of a buffer shared without a modifier
// (DRM_FORMAT_MOD_INVALID) is not offered: a GPU's driver may tile it, and read as rows it would
// make a garbled picture that nothing here could tell from a true one.
constexpr std::uint64_t kLinear = 0;

// The video formats read, BGRx first: the recorder's own order needs no swap.
constexpr std::uint32_t kVideoFormats[] = {SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx,
                                           SPA_VIDEO_FORMAT_RGBA};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
// One EnumFormat of raw video in the formats read, at any size and rate; with `modifiers`
// (a non-empty list), of DMA-BUFs with those layouts, which the producer picks one of.
const spa_pod* video_format(spa_pod_builder& b, const std::vector<std::uint64_t>* modifiers) {
  const spa_rectangle smallest = SPA_RECTANGLE(1, 1), standard = SPA_RECTANGLE(1280, 800), largest = SPA_RECTANGLE(16384, 16384);
  const spa_fraction none = SPA_FRACTION(0, 1), usual = SPA_FRACTION(60, 1), most = SPA_FRACTION(1000, 1);
  spa_pod_frame object, choice;
  spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                      SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
  spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
  spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
  spa_pod_builder_id(&b, kVideoFormats[0]);
  for (const std::uint32_t format : kVideoFormats) spa_pod_builder_id(&b, format);
  spa_pod_builder_pop(&b, &choice);
  if (modifiers != nullptr && !modifiers->empty()) {
    // Mandatory, so that a producer without DMA-BUFs does not match this format; left for the
    // producer to fix, which knows what it can allocate.
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_modifier, SPA_POD_PROP_FLAG_MANDATORY | SPA_POD_PROP_FLAG_DONT_FIXATE);
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
    spa_pod_builder_long(&b, std::int64_t(modifiers->front()));
    for (const std::uint64_t modifier : *modifiers) spa_pod_builder_long(&b, std::int64_t(modifier));
    spa_pod_builder_pop(&b, &choice);
  }
  spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&standard, &smallest, &largest),
                      SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&usual, &none, &most), 0);
  return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
}
#pragma GCC diagnostic pop

bool readable(std::uint64_t modifier) { return modifier == kLinear; }

// The modifiers a negotiated format names: its one fixed value, or the choices the producer has
// yet to pick from; none for a format of shared memory.
std::vector<std::uint64_t> format_modifiers(const spa_pod* format) {
  const spa_pod_prop* prop = spa_pod_find_prop(format, nullptr, SPA_FORMAT_VIDEO_modifier);
  if (prop == nullptr) return {};
  std::uint32_t count = 0, choice = 0;
  const spa_pod* values = spa_pod_get_values(&prop->value, &count, &choice);
  if (values->type != SPA_TYPE_Long || values->size != sizeof(std::int64_t) || count == 0) return {};
  const auto* longs = static_cast<const std::int64_t*>(SPA_POD_BODY_CONST(values));
  // A choice's first value is its default; the alternatives follow it.
  const std::uint32_t first = choice == SPA_CHOICE_None || count == 1 ? 0 : 1;
  std::vector<std::uint64_t> out;
  for (std::uint32_t i = first; i < count; ++i) out.push_back(std::uint64_t(longs[i]));
  return out;
}

// Brackets a CPU read of a DMA-BUF for the exporter's caches. A buffer that is plain memory
// passed as a DMA-BUF (a memfd) does not know the request: it needs no synchronising.
void sync_dmabuf(int fd, std::uint64_t when) {
  dma_buf_sync sync{};
  sync.flags = when | DMA_BUF_SYNC_READ;
  while (::ioctl(fd, DMA_BUF_IOCTL_SYNC, &sync) < 0 && (errno == EINTR || errno == EAGAIN)) {
  }
}

// A DMA-BUF's planes mapped for reading, kept with the buffer while the stream holds it.
struct Mapping {
  void* base = MAP_FAILED;
  std::size_t size = 0;
};

// Room for the cursor metadata with a bitmap of `side` x `side` pixels, 4 bytes each.
constexpr int cursor_meta_size(int side) {
  return int(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + side * side * 4;
}

// The bitmap a cursor metadata carries, as premultiplied BGRA; none when its format is not one of
// the four-byte ones or its rows lie outside the metadata.
std::shared_ptr<const CursorBitmap> read_bitmap(const spa_meta_cursor& cursor, const spa_meta_bitmap& bitmap,
                                                std::size_t room) {
  const bool rgb = bitmap.format == SPA_VIDEO_FORMAT_RGBA || bitmap.format == SPA_VIDEO_FORMAT_RGBx;
  const bool bgr = bitmap.format == SPA_VIDEO_FORMAT_BGRA || bitmap.format == SPA_VIDEO_FORMAT_BGRx;
  const bool opaque = bitmap.format == SPA_VIDEO_FORMAT_RGBx || bitmap.format == SPA_VIDEO_FORMAT_BGRx;
  const std::uint32_t width = bitmap.size.width, height = bitmap.size.height;
  const std::size_t row = std::size_t(width) * 4;
  const std::size_t stride = bitmap.stride > 0 ? std::size_t(bitmap.stride) : row;
  const std::size_t start = std::size_t(cursor.bitmap_offset) + bitmap.offset;
  if ((!rgb && !bgr) || width == 0 || height == 0 || width > 1024 || height > 1024 || stride < row ||
      start + stride * (height - 1) + row > room)
    return nullptr;
  auto image = std::make_shared<CursorBitmap>();
  image->width = width;
  image->height = height;
  image->hotspot_x = cursor.hotspot.x;
  image->hotspot_y = cursor.hotspot.y;
  image->pixels.resize(row * height);
  const auto* from = reinterpret_cast<const std::uint8_t*>(&cursor) + start;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* in = from + stride * y + std::size_t(x) * 4;
      std::uint8_t* out = image->pixels.data() + row * y + std::size_t(x) * 4;
      out[0] = in[rgb ? 2 : 0], out[1] = in[1], out[2] = in[rgb ? 0 : 2], out[3] = opaque ? 255 : in[3];
    }
  }
  return image;
}

// Once a process: pw_init reads the environment and loads the support plugins.
void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

const char* state_text(pw_stream_state state, const char* error) {
  if (error != nullptr && *error != '\0') return error;
  return state == PW_STREAM_STATE_ERROR ? "the screen stream failed" : "the compositor ended the screen stream";
}

}  // namespace

struct ScreenStream::State {
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  pw_registry* registry = nullptr;
  std::uint32_t node = 0;
  spa_hook core_listener{};
  spa_hook registry_listener{};
  spa_hook stream_listener{};
  spa_source* reoffer = nullptr;  // offers the formats again, after the current negotiation

  // Set on PipeWire's thread while it negotiates.
  spa_video_info_raw format{};
  bool swap_red_blue = false;
  bool streaming = false;
  // The DMA-BUF layouts still offered, ahead of shared memory; one whose buffers could not be
  // read is dropped, and the stream negotiates again without it.
  std::vector<std::uint64_t> modifiers{kLinear};
  bool dmabuf = false;                    // the negotiated format's buffers are DMA-BUFs
  std::optional<std::uint64_t> modifier;  // their layout, once the producer fixed it

  mutable std::mutex mutex;  // what follows, shared with the readers
  std::condition_variable arrived;
  Picture latest;
  std::uint64_t sequence = 0;
  std::uint64_t taken = 0;
  std::optional<std::string> ended;
  std::optional<Pointer> pointer;
  std::shared_ptr<const CursorBitmap> cursor_bitmap;  // none while the pointer is invisible

  ~State() {
    if (loop != nullptr) pw_thread_loop_stop(loop);
    if (stream != nullptr) pw_stream_destroy(stream);
    if (reoffer != nullptr) pw_loop_destroy_source(pw_thread_loop_get_loop(loop), reoffer);
    if (registry != nullptr) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    if (core != nullptr) pw_core_disconnect(core);
    if (context != nullptr) pw_context_destroy(context);
    if (loop != nullptr) pw_thread_loop_destroy(loop);
  }

  void end(std::string why) {
    std::lock_guard lock(mutex);
    if (!ended) ended = std::move(why);
    arrived.notify_all();
  }

  static void on_core_error(void* data, std::uint32_t id, int, int res, const char* message) {
    if (id != PW_ID_CORE) return;
    static_cast<State*>(data)->end(std::string("PipeWire: ") + (message != nullptr ? message : spa_strerror(res)));
  }

  // The node going away is how the compositor ends a cast: the stream itself only pauses, waiting
  // for another node to link.
  static void on_global_remove(void* data, std::uint32_t id) {
    auto* self = static_cast<State*>(data);
    if (id == self->node) self->end("the compositor ended the screen stream");
  }

  static void on_state(void* data, pw_stream_state old, pw_stream_state state, const char* error) {
    auto* self = static_cast<State*>(data);
    if (state == PW_STREAM_STATE_STREAMING) self->streaming = true;
    // A stream that was connected and falls back to unconnected was taken away.
    if (state == PW_STREAM_STATE_ERROR || (state == PW_STREAM_STATE_UNCONNECTED && old != PW_STREAM_STATE_UNCONNECTED))
      self->end(state_text(state, error));
  }

  // The formats offered: DMA-BUFs of the layouts still readable first (a compositor that has
  // them prefers them: no copy into shared memory), then shared memory.
  std::uint32_t formats(spa_pod_builder& b, const spa_pod* (&out)[2]) const {
    std::uint32_t count = 0;
    if (!modifiers.empty()) out[count++] = video_format(b, &modifiers);
    out[count++] = video_format(b, nullptr);
    return count;
  }

  // Buffers of `layout` could not be read: it is offered no more. Without a layout, or with one
  // never offered (a producer that fixed another), only shared memory is left; a layout already
  // dropped (the next buffer of the same negotiation) changes nothing.
  void drop(std::optional<std::uint64_t> layout) {
    if (!layout || !readable(*layout)) {
      modifiers.clear();
    } else {
      const auto at = std::find(modifiers.begin(), modifiers.end(), *layout);
      if (at == modifiers.end()) return;
      modifiers.erase(at);
    }
    pw_loop_signal_event(pw_thread_loop_get_loop(loop), reoffer);
  }

  static void on_reoffer(void* data, std::uint64_t) {
    auto* self = static_cast<State*>(data);
    std::uint8_t buffer[2048];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[2];
    const std::uint32_t count = self->formats(b, params);
    pw_stream_update_params(self->stream, params, count);
  }

  static void on_param(void* data, std::uint32_t id, const spa_pod* param) {
    auto* self = static_cast<State*>(data);
    if (id != SPA_PARAM_Format) return;
    self->dmabuf = false;
    self->modifier.reset();
    if (param == nullptr) return;
    std::uint32_t media_type = 0, media_subtype = 0;
    if (spa_format_parse(param, &media_type, &media_subtype) < 0 || media_type != SPA_MEDIA_TYPE_video ||
        media_subtype != SPA_MEDIA_SUBTYPE_raw)
      return;
    if (spa_format_video_raw_parse(param, &self->format) < 0) return;
    self->swap_red_blue = self->format.format == SPA_VIDEO_FORMAT_RGBx || self->format.format == SPA_VIDEO_FORMAT_RGBA;
    if (spa_pod_find_prop(param, nullptr, SPA_FORMAT_VIDEO_modifier) != nullptr) {
      const auto chosen = format_modifiers(param);
      // A fixed layout this reader cannot read (a GPU's tiling) would give garbled pictures.
      if (chosen.empty() || (chosen.size() == 1 && !readable(chosen.front()))) {
        self->drop(chosen.empty() ? std::nullopt : std::optional(chosen.front()));
        return;
      }
      self->dmabuf = true;
      if (chosen.size() == 1) self->modifier = chosen.front();
    }
    std::uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[4];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(8, 2, 16), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int(self->dmabuf ? (1 << SPA_DATA_DmaBuf) : (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage),
        SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(sizeof(spa_meta_region) * kMaxDamage, sizeof(spa_meta_region),
                                 sizeof(spa_meta_region) * kMaxDamage)));
    // Room for the pointer's bitmap beside its position: the recorder draws the pointer itself.
    params[3] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
        SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(cursor_meta_size(64), cursor_meta_size(1), cursor_meta_size(1024))));
#pragma GCC diagnostic pop
    pw_stream_update_params(self->stream, params, 4);
  }

  // PipeWire maps shared memory itself, but leaves DMA-BUFs to the reader. One that cannot be
  // mapped whole (smaller than it claims, or memory the CPU cannot reach) is left unmapped, so
  // that it shows nothing, and its layout is dropped.
  static void on_add_buffer(void* data, pw_buffer* added) {
    auto* self = static_cast<State*>(data);
    spa_buffer& buffer = *added->buffer;
    if (buffer.n_datas < 1 || buffer.datas[0].type != SPA_DATA_DmaBuf || buffer.datas[0].data != nullptr) return;
    spa_data& plane = buffer.datas[0];
    const std::size_t size = std::size_t(plane.mapoffset) + plane.maxsize;
    const off_t end = plane.fd >= 0 ? ::lseek(int(plane.fd), 0, SEEK_END) : -1;
    void* base = end >= 0 && std::size_t(end) >= size && plane.maxsize > 0
                     ? ::mmap(nullptr, size, PROT_READ, MAP_SHARED, int(plane.fd), 0)
                     : MAP_FAILED;
    if (base == MAP_FAILED) {
      self->drop(self->modifier);
      return;
    }
    plane.data = static_cast<std::uint8_t*>(base) + plane.mapoffset;
    added->user_data = new Mapping{base, size};
  }

  static void on_remove_buffer(void*, pw_buffer* removed) {
    auto* mapping = static_cast<Mapping*>(removed->user_data);
    if (mapping == nullptr) return;
    ::munmap(mapping->base, mapping->size);
    removed->buffer->datas[0].data = nullptr;
    removed->user_data = nullptr;
    delete mapping;
  }

  static bool has_picture(const spa_buffer& buffer) {
    return buffer.n_datas >= 1 && buffer.datas[0].data != nullptr && buffer.datas[0].chunk != nullptr &&
           buffer.datas[0].chunk->size > 0;
  }

  static void on_process(void* data) {
    auto* self = static_cast<State*>(data);
    pw_buffer* newest = nullptr;
    // Only the newest waiting picture counts; older ones go straight back, as do buffers of
    // cursor metadata alone, which must not hide a picture before them. Every buffer's cursor
    // metadata is read in order: the pointer's bitmap comes once, when it changes.
    while (pw_buffer* next = pw_stream_dequeue_buffer(self->stream)) {
      self->read_cursor(next->buffer);
      if (!has_picture(*next->buffer)) {
        pw_stream_queue_buffer(self->stream, next);
        continue;
      }
      if (newest != nullptr) pw_stream_queue_buffer(self->stream, newest);
      newest = next;
    }
    if (newest == nullptr) return;
    self->read(newest->buffer);
    pw_stream_queue_buffer(self->stream, newest);
  }

  // An invalid cursor is one off the stream. A bitmap comes only when the pointer's picture
  // changed: one of format 0 changes nothing, one without pixels hides the pointer.
  void read_cursor(spa_buffer* buffer) {
    auto* meta = spa_buffer_find_meta(buffer, SPA_META_Cursor);
    if (meta == nullptr || meta->data == nullptr || meta->size < sizeof(spa_meta_cursor)) return;
    const auto& cursor = *static_cast<const spa_meta_cursor*>(meta->data);
    const std::size_t room = meta->size;
    std::lock_guard lock(mutex);
    if (!spa_meta_cursor_is_valid(&cursor)) {
      pointer.reset();
      return;
    }
    pointer = Pointer{cursor.position.x, cursor.position.y};
    if (cursor.bitmap_offset < sizeof(spa_meta_cursor) || cursor.bitmap_offset + sizeof(spa_meta_bitmap) > room) return;
    spa_meta_bitmap bitmap;
    std::memcpy(&bitmap, reinterpret_cast<const std::uint8_t*>(&cursor) + cursor.bitmap_offset, sizeof bitmap);
    if (bitmap.format == 0) return;
    cursor_bitmap = bitmap.offset < sizeof(spa_meta_bitmap) ? nullptr : read_bitmap(cursor, bitmap, room);
  }

  void read(spa_buffer* buffer) {
    auto* header = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
    if (header != nullptr && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) != 0) return;
    if (buffer->n_datas < 1) return;
    const spa_data& plane = buffer->datas[0];
    // A buffer of cursor metadata alone carries no picture.
    if (plane.data == nullptr || plane.chunk == nullptr || plane.chunk->size == 0) return;
    const std::uint32_t width = format.size.width, height = format.size.height;
    const std::size_t row = std::size_t(width) * 4;
    const std::size_t stride = plane.chunk->stride > 0 ? std::size_t(plane.chunk->stride) : row;
    const std::size_t offset = plane.chunk->offset % std::max<std::uint32_t>(plane.maxsize, 1);
    if (width == 0 || height == 0 || stride < row || offset + stride * (height - 1) + row > plane.maxsize) return;
    std::vector<Area> damage;
    if (auto* meta = spa_buffer_find_meta(buffer, SPA_META_VideoDamage)) {
      spa_meta_region* region = nullptr;
      spa_meta_for_each(region, meta) {
        if (!spa_meta_region_is_valid(region)) break;
        damage.push_back({region->region.position.x, region->region.position.y, region->region.size.width,
                          region->region.size.height});
      }
    }
    const auto* source = static_cast<const std::uint8_t*>(plane.data) + offset;
    const bool shared = plane.type == SPA_DATA_DmaBuf;
    std::lock_guard lock(mutex);
    latest.pixels.resize(row * height);
    if (shared) sync_dmabuf(int(plane.fd), DMA_BUF_SYNC_START);
    for (std::uint32_t y = 0; y < height; ++y) std::memcpy(latest.pixels.data() + row * y, source + stride * y, row);
    if (shared) sync_dmabuf(int(plane.fd), DMA_BUF_SYNC_END);
    if (swap_red_blue)
      for (std::size_t i = 0; i + 3 < latest.pixels.size(); i += 4) std::swap(latest.pixels[i], latest.pixels[i + 2]);
    latest.width = width;
    latest.height = height;
    latest.damage = std::move(damage);
    ++sequence;
    arrived.notify_all();
  }
};

namespace {

const pw_core_events kCoreEvents = [] {
  pw_core_events events{};
  events.version = PW_VERSION_CORE_EVENTS;
  events.error = ScreenStream::State::on_core_error;
  return events;
}();

const pw_registry_events kRegistryEvents = [] {
  pw_registry_events events{};
  events.version = PW_VERSION_REGISTRY_EVENTS;
  events.global_remove = ScreenStream::State::on_global_remove;
  return events;
}();

const pw_stream_events kStreamEvents = [] {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = ScreenStream::State::on_state;
  events.param_changed = ScreenStream::State::on_param;
  events.process = ScreenStream::State::on_process;
  events.add_buffer = ScreenStream::State::on_add_buffer;
  events.remove_buffer = ScreenStream::State::on_remove_buffer;
  return events;
}();

}  // namespace

ScreenStream::ScreenStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
ScreenStream::~ScreenStream() = default;

base::Result<std::unique_ptr<ScreenStream>> ScreenStream::open(base::Fd remote, std::uint32_t node) {
  init_once();
  auto state = std::make_unique<State>();
  state->loop = pw_thread_loop_new("tavrin-pipewire", nullptr);
  if (state->loop == nullptr) return std::unexpected(base::Report("PipeWire's thread could not be made"));
  state->context = pw_context_new(pw_thread_loop_get_loop(state->loop), nullptr, 0);
  if (state->context == nullptr) return std::unexpected(base::Report("PipeWire's context could not be made"));
  if (pw_thread_loop_start(state->loop) < 0) return std::unexpected(base::Report("PipeWire's thread did not start"));
  pw_thread_loop_lock(state->loop);
  const auto fail = [&](const char* text) -> base::Result<std::unique_ptr<ScreenStream>> {
    pw_thread_loop_unlock(state->loop);
    return std::unexpected(base::Report(text));
  };
  state->core = pw_context_connect_fd(state->context, remote.release(), nullptr, 0);
  if (state->core == nullptr) return fail("the PipeWire remote did not answer");
  pw_core_add_listener(state->core, &state->core_listener, &kCoreEvents, state.get());
  state->node = node;
  state->registry = pw_core_get_registry(state->core, PW_VERSION_REGISTRY, 0);
  if (state->registry == nullptr) return fail("PipeWire's registry did not answer");
  pw_registry_add_listener(state->registry, &state->registry_listener, &kRegistryEvents, state.get());
  state->stream = pw_stream_new(state->core, "tavrin-screen",
                                pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                  PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  if (state->stream == nullptr) return fail("the PipeWire stream could not be made");
  pw_stream_add_listener(state->stream, &state->stream_listener, &kStreamEvents, state.get());
  state->reoffer = pw_loop_add_event(pw_thread_loop_get_loop(state->loop), State::on_reoffer, state.get());
  if (state->reoffer == nullptr) return fail("PipeWire's thread could not be made");
  std::uint8_t buffer[2048];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* formats[2];
  const std::uint32_t count = state->formats(b, formats);
  const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
  if (pw_stream_connect(state->stream, PW_DIRECTION_INPUT, node, flags, formats, count) < 0)
    return fail("the PipeWire stream did not connect to the screen's node");
  pw_thread_loop_unlock(state->loop);
  return std::unique_ptr<ScreenStream>(new ScreenStream(std::move(state)));
}

base::Result<bool> ScreenStream::take(Picture& into, std::chrono::milliseconds wait) {
  std::unique_lock lock(state_->mutex);
  state_->arrived.wait_for(lock, wait, [&] { return state_->ended || state_->sequence > state_->taken; });
  // The pictures that came before the end are still taken; only then does the end show.
  if (state_->sequence > state_->taken) {
    state_->taken = state_->sequence;
    std::swap(into, state_->latest);
    return true;
  }
  if (state_->ended) return std::unexpected(base::Report(*state_->ended));
  return false;
}

std::optional<Pointer> ScreenStream::pointer() const {
  std::lock_guard lock(state_->mutex);
  return state_->pointer;
}

std::optional<Cursor> ScreenStream::cursor() const {
  std::lock_guard lock(state_->mutex);
  if (!state_->pointer) return std::nullopt;
  return Cursor{*state_->pointer, state_->cursor_bitmap};
}

}  // namespace platform::pipewire

#include "support/pipewire_producer.hpp"

// PipeWire's and SPA's headers build their parameters with C compound literals and designated
// initialisers out of order, which C++ only takes as an extension.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#pragma GCC diagnostic pop

#include <fcntl.h>
#include <linux/udmabuf.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <vector>

namespace support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= folders.size();) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    std::error_code error;
    if (fs::exists(fs::path(folders.substr(start, end - start)) / program, error)) return true;
    start = end + 1;
  }
  return false;
}

// Runs `program` with its output to a log in `run`: nothing reads a pipe from it while it runs.
Launch logged(const fs::path& run, const std::string& program, const std::string& bus) {
  Launch launch;
  launch.program = "/bin/sh";
  launch.args = {"-c", "exec \"$0\" >\"$XDG_RUNTIME_DIR/$0.log\" 2>&1", program};
  launch.env = {{"XDG_RUNTIME_DIR", run.string()},
                {"HOME", run.string()},
                {"XDG_CONFIG_HOME", (run / "config").string()},
                {"XDG_STATE_HOME", (run / "state").string()},
                {"DBUS_SESSION_BUS_ADDRESS", bus}};
  launch.unset_env = {"PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY"};
  return launch;
}

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

constexpr std::uint32_t kStrideSlack = 256;  // bytes after each row, as a GPU's pitch adds

}  // namespace

PipeWireDaemon::PipeWireDaemon() {
  for (const char* program : {"pipewire", "wireplumber"}) {
    if (!on_path(program)) {
      why_ = std::string(program) + " is not installed (scripts/setup installs it)";
      unavailable_ = true;
      return;
    }
  }
  if (!DbusDaemon::available()) {
    why_ = "dbus-daemon is not installed";
    unavailable_ = true;
    return;
  }
  // WirePlumber, which links a stream to the node it names, wants a session bus.
  bus_.emplace();
  const fs::path run = dir_.path();
  fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
  pipewire_.emplace(logged(run, "pipewire", bus_->address()));
  if (!eventually([&] { return fs::exists(run / "pipewire-0") || !pipewire_->running(); }, 30s) ||
      !fs::exists(run / "pipewire-0")) {
    why_ = "pipewire did not start: " + read_file(run / "pipewire.log");
    return;
  }
  wireplumber_.emplace(logged(run, "wireplumber", bus_->address()));
}

PipeWireDaemon::~PipeWireDaemon() {
  for (auto* child : {&wireplumber_, &pipewire_}) {
    if (!*child) continue;
    (*child)->signal(SIGTERM);
    (*child)->wait(10s);
  }
}

base::Fd PipeWireDaemon::connect() const {
  base::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (dir_.path() / "pipewire-0").string();
  if (!fd || path.size() >= sizeof address.sun_path) return {};
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) return {};
  return fd;
}

struct ScreenProducer::State {
  Offer offer = Offer::linear;
  std::uint32_t width = 0, height = 0;
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  spa_source* timer = nullptr;
  bool dmabuf = false;  // the negotiated format has a modifier: PipeWire's thread only

  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::uint32_t> node;
  Sent sent = Sent::nothing;

  // What a buffer holds: the memfd painted through `pixels`, sent as itself or as the
  // udmabuf made of it.
  struct Memory {
    base::Fd memfd;
    base::Fd udmabuf;
    void* pixels = MAP_FAILED;
    std::size_t size = 0;
  };

  ~State() {
    if (loop != nullptr) pw_thread_loop_stop(loop);
    if (timer != nullptr) pw_loop_destroy_source(pw_thread_loop_get_loop(loop), timer);
    if (stream != nullptr) pw_stream_destroy(stream);
    if (core != nullptr) pw_core_disconnect(core);
    if (context != nullptr) pw_context_destroy(context);
    if (loop != nullptr) pw_thread_loop_destroy(loop);
  }

  std::uint32_t stride() const { return width * 4 + kStrideSlack; }

  std::vector<std::uint64_t> modifiers() const {
    if (offer == Offer::tiled) return {ScreenProducer::kXTiled};
    if (offer == Offer::implicit) return {ScreenProducer::kImplicit};
    return {ScreenProducer::kLinear};
  }

  // Its formats: DMA-BUFs of `fixed` (the layout it picked) or of its modifiers to pick from,
  // then shared memory.
  std::uint32_t formats(spa_pod_builder& b, const spa_pod* (&out)[2], std::optional<std::uint64_t> fixed) const {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
    const spa_rectangle size = SPA_RECTANGLE(width, height);
    const spa_fraction rate = SPA_FRACTION(30, 1);
    for (int i = 0; i < 2; ++i) {
      spa_pod_frame object, choice;
      spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
      spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                          SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx),
                          SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
                          SPA_POD_Fraction(&rate), 0);
      if (i == 0) {
        if (fixed) {
          spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_modifier, SPA_POD_PROP_FLAG_MANDATORY);
          spa_pod_builder_long(&b, std::int64_t(*fixed));
        } else {
          spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_modifier, SPA_POD_PROP_FLAG_MANDATORY | SPA_POD_PROP_FLAG_DONT_FIXATE);
          spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
          const auto all = modifiers();
          spa_pod_builder_long(&b, std::int64_t(all.front()));
          for (const auto modifier : all) spa_pod_builder_long(&b, std::int64_t(modifier));
          spa_pod_builder_pop(&b, &choice);
        }
      }
      out[i] = static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
    }
#pragma GCC diagnostic pop
    return 2;
  }

  static void on_state(void* data, pw_stream_state, pw_stream_state state, const char*) {
    auto* self = static_cast<State*>(data);
    if (state != PW_STREAM_STATE_PAUSED && state != PW_STREAM_STATE_STREAMING) return;
    std::lock_guard lock(self->mutex);
    self->node = pw_stream_get_node_id(self->stream);
    self->changed.notify_all();
  }

  // As a compositor does: a format whose modifier is still a choice is fixed to the first layout
  // it can allocate and offered again; a fixed one is answered with buffers of that kind.
  static void on_param(void* data, std::uint32_t id, const spa_pod* param) {
    auto* self = static_cast<State*>(data);
    if (id != SPA_PARAM_Format || param == nullptr) return;
    const spa_pod_prop* modifier = spa_pod_find_prop(param, nullptr, SPA_FORMAT_VIDEO_modifier);
    std::uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    if (modifier != nullptr && (modifier->flags & SPA_POD_PROP_FLAG_DONT_FIXATE) != 0) {
      std::uint32_t count = 0, choice = 0;
      const spa_pod* values = spa_pod_get_values(&modifier->value, &count, &choice);
      const auto* longs = static_cast<const std::int64_t*>(SPA_POD_BODY_CONST(values));
      const spa_pod* params[2];
      self->formats(b, params, std::uint64_t(longs[0]));
      pw_stream_update_params(self->stream, params, 2);
      return;
    }
    self->dmabuf = modifier != nullptr;
    const int block = int(self->stride() * self->height);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 8),
        SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(block),
        SPA_PARAM_BUFFERS_stride, SPA_POD_Int(int(self->stride())), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int(self->dmabuf ? 1 << SPA_DATA_DmaBuf : 1 << SPA_DATA_MemFd)))};
#pragma GCC diagnostic pop
    pw_stream_update_params(self->stream, params, 1);
  }

  static void on_add_buffer(void* data, pw_buffer* added) {
    auto* self = static_cast<State*>(data);
    spa_data& plane = added->buffer->datas[0];
    auto memory = std::make_unique<Memory>();
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    const std::size_t claimed = std::size_t(self->stride()) * self->height;
    memory->size = (claimed + page - 1) / page * page;
    memory->memfd = base::Fd(::memfd_create("tavrin-test-screen", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    // The short buffers hold half of what they claim: a reader that maps and reads them whole
    // would fault.
    const std::size_t held = self->offer == Offer::short_linear && self->dmabuf ? memory->size / 2 / page * page : memory->size;
    if (!memory->memfd || ::ftruncate(memory->memfd.get(), off_t(held)) < 0) return;
    memory->pixels = ::mmap(nullptr, held, PROT_READ | PROT_WRITE, MAP_SHARED, memory->memfd.get(), 0);
    if (memory->pixels == MAP_FAILED) return;
    memory->size = held;
    int sent = memory->memfd.get();
    if (self->dmabuf) {
      base::Fd device(::open("/dev/udmabuf", O_RDWR | O_CLOEXEC));
      if (device && ::fcntl(memory->memfd.get(), F_ADD_SEALS, F_SEAL_SHRINK) == 0) {
        udmabuf_create create{};
        create.memfd = std::uint32_t(memory->memfd.get());
        create.flags = UDMABUF_FLAGS_CLOEXEC;
        create.size = held;
        memory->udmabuf = base::Fd(::ioctl(device.get(), UDMABUF_CREATE, &create));
        if (memory->udmabuf) sent = memory->udmabuf.get();
      }
    }
    plane.type = self->dmabuf ? SPA_DATA_DmaBuf : SPA_DATA_MemFd;
    plane.flags = SPA_DATA_FLAG_READWRITE;
    plane.fd = sent;
    plane.mapoffset = 0;
    plane.maxsize = std::uint32_t(claimed);
    plane.data = self->dmabuf ? nullptr : memory->pixels;
    added->user_data = memory.release();
  }

  static void on_remove_buffer(void*, pw_buffer* removed) {
    auto* memory = static_cast<Memory*>(removed->user_data);
    if (memory == nullptr) return;
    if (memory->pixels != MAP_FAILED) ::munmap(memory->pixels, memory->size);
    removed->buffer->datas[0].data = nullptr;
    removed->user_data = nullptr;
    delete memory;
  }

  static void on_process(void* data) {
    auto* self = static_cast<State*>(data);
    pw_buffer* next = pw_stream_dequeue_buffer(self->stream);
    if (next == nullptr) return;
    auto* memory = static_cast<Memory*>(next->user_data);
    spa_data& plane = next->buffer->datas[0];
    if (memory != nullptr) {
      auto* pixels = static_cast<std::uint8_t*>(memory->pixels);
      const std::size_t rows = std::min<std::size_t>(self->height, memory->size / self->stride());
      for (std::uint32_t y = 0; y < rows; ++y) {
        for (std::uint32_t x = 0; x < self->width; ++x) {
          const auto bgr = colour(x, y);
          std::uint8_t* at = pixels + std::size_t(self->stride()) * y + std::size_t(x) * 4;
          at[0] = bgr[0], at[1] = bgr[1], at[2] = bgr[2], at[3] = 0xff;
        }
      }
      plane.chunk->offset = 0;
      plane.chunk->stride = std::int32_t(self->stride());
      plane.chunk->size = self->stride() * self->height;
      std::lock_guard lock(self->mutex);
      self->sent = plane.type == SPA_DATA_DmaBuf ? Sent::dmabuf : Sent::shared_memory;
    }
    pw_stream_queue_buffer(self->stream, next);
  }

  static void on_timer(void* data, std::uint64_t) { pw_stream_trigger_process(static_cast<State*>(data)->stream); }
};

namespace {

const pw_stream_events kProducerEvents = [] {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = ScreenProducer::State::on_state;
  events.param_changed = ScreenProducer::State::on_param;
  events.add_buffer = ScreenProducer::State::on_add_buffer;
  events.remove_buffer = ScreenProducer::State::on_remove_buffer;
  events.process = ScreenProducer::State::on_process;
  return events;
}();

}  // namespace

ScreenProducer::ScreenProducer(const PipeWireDaemon& daemon, Offer offer, std::uint32_t width, std::uint32_t height)
    : state_(std::make_unique<State>()) {
  init_once();
  state_->offer = offer;
  state_->width = width;
  state_->height = height;
  state_->loop = pw_thread_loop_new("test-screen", nullptr);
  state_->context = pw_context_new(pw_thread_loop_get_loop(state_->loop), nullptr, 0);
  if (state_->context == nullptr || pw_thread_loop_start(state_->loop) < 0) {
    why_ = "PipeWire's loop did not start";
    return;
  }
  pw_thread_loop_lock(state_->loop);
  base::Fd remote = daemon.connect();
  if (remote) state_->core = pw_context_connect_fd(state_->context, remote.release(), nullptr, 0);
  if (state_->core != nullptr)
    state_->stream = pw_stream_new(state_->core, "tavrin-test-screen",
                                   pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video",
                                                     PW_KEY_MEDIA_CATEGORY, "Playback", nullptr));
  if (state_->stream != nullptr) {
    pw_stream_add_listener(state_->stream, &state_->listener, &kProducerEvents, state_.get());
    std::uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[2];
    state_->formats(b, params, std::nullopt);
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_ALLOC_BUFFERS);
    if (pw_stream_connect(state_->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 2) < 0)
      why_ = "the test screen's stream did not connect";
    pw_loop* loop = pw_thread_loop_get_loop(state_->loop);
    state_->timer = pw_loop_add_timer(loop, State::on_timer, state_.get());
    timespec first{0, 1}, every{0, 33'000'000};
    pw_loop_update_timer(loop, state_->timer, &first, &every, false);
  } else {
    why_ = "the test screen's stream could not be made on the PipeWire daemon";
  }
  pw_thread_loop_unlock(state_->loop);
}

ScreenProducer::~ScreenProducer() = default;

std::optional<std::uint32_t> ScreenProducer::node() {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait_for(lock, 30s, [&] { return state_->node.has_value(); });
  return state_->node;
}

ScreenProducer::Sent ScreenProducer::sent() {
  std::lock_guard lock(state_->mutex);
  return state_->sent;
}

std::array<std::uint8_t, 3> ScreenProducer::colour(std::uint32_t x, std::uint32_t y) {
  return {std::uint8_t(x * 3 + 1), std::uint8_t(y * 5 + 2), std::uint8_t((x + y) * 7 + 3)};
}

}  // namespace support

#include "marvex_capture/helper.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>

#include "base/file.hpp"
#include "base/process.hpp"
#include "base/thread.hpp"
#include "base/unicode_text.hpp"
#include "marvex_capture/pipeline.hpp"

namespace marvex_capture::helper {

namespace fs = std::filesystem;
using permissions::Permission;
using permissions::Status;

namespace {

constexpr const char* kName = "marvex-helper";
constexpr const char* kUiName = "marvex-ui-helper";
// What is kept of a failing helper's standard error; the rest is read and dropped, so that a
// chatty helper never blocks on a full pipe.
constexpr std::size_t kErrorKept = 64 * 1024;

// An environment variable's value; an empty one counts as unset.
std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

bool regular_file(const fs::path& candidate) {
  std::error_code error;
  return fs::is_regular_file(candidate, error);
}

base::Result<fs::path> executable_folder() {
  std::error_code error;
  fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(base::Report("Could not locate marvex").caused_by(error.message()));
  if (auto resolved = fs::canonical(executable, error); !error) executable = std::move(resolved);
  return executable.parent_path();
}

// The executable's own folder, then its parent, and nothing further up.
base::Result<fs::path> search(const fs::path& folder, const char* name) {
  for (const fs::path& candidate : {folder / name, folder.parent_path() / name}) {
    if (regular_file(candidate)) return candidate;
  }
  return std::unexpected(base::Report(fmt::format("{} is missing; rebuild Marvex", name)));
}

base::Result<fs::path> search_from_executable(const char* name) {
  auto folder = executable_folder();
  if (!folder) return std::unexpected(folder.error());
  return search(*folder, name);
}

// What the reader threads and the waiting thread share; it outlives a run that gave up on them.
struct Streams {
  std::mutex lock;
  std::condition_variable woken;
  bool out_done = false;
  std::string out;
  std::string err;
};

void drain(int fd, std::string& into, std::size_t keep) {
  char buffer[16 * 1024];
  for (;;) {
    auto got = base::file::read_some(fd, buffer);
    if (!got || *got == 0) return;
    if (into.size() < keep) into.append(buffer, std::min(*got, keep - into.size()));
  }
}

base::Report start_failure(const base::Report& cause) {
  base::Report report("Could not start marvex-helper");
  if (!cause.causes().empty()) return std::move(report).caused_by(cause.causes().back());
  return std::move(report).caused_by(cause.message());
}

// Runs the helper for one command word and returns what it printed on standard output, or its
// failure as the error.
base::Result<std::string> run_raw(const std::string& word, const std::vector<std::string>& arguments,
                                  std::chrono::milliseconds limit) {
  auto helper = path();
  if (!helper) return std::unexpected(helper.error());
  std::vector<std::string> argv{helper->string(), word};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto started = base::process::start_piped(argv);
  if (!started) return std::unexpected(start_failure(started.error()));
  if (!started->out) return std::unexpected(base::Report("No helper stdout"));
  if (!started->err) return std::unexpected(base::Report("No helper stderr"));
  base::process::Child child = std::move(started->child);
  const auto streams = std::make_shared<Streams>();
  const auto give_up = [&child](const base::Report& cause) {
    child.kill();
    child.wait();
    return std::unexpected(start_failure(cause));
  };

  auto out_reader = base::try_spawn_unnamed([streams, fd = std::move(started->out)] {
    std::string bytes;
    drain(fd.get(), bytes, std::string::npos);
    std::lock_guard guard(streams->lock);
    streams->out = std::move(bytes);
    streams->out_done = true;
    streams->woken.notify_all();
  });
  if (!out_reader) return give_up(out_reader.error());
  // Standard error is read while the child runs, so that a helper that writes more than a pipe
  // holds still reaches its exit and its own message.
  auto err_reader = base::try_spawn_unnamed([streams, fd = std::move(started->err)] {
    std::string text;
    drain(fd.get(), text, kErrorKept);
    std::lock_guard guard(streams->lock);
    streams->err = std::move(text);
  });
  if (!err_reader) {
    auto failed = give_up(err_reader.error());
    out_reader->join();
    return failed;
  }

  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = -1;
  for (;;) {
    if (const auto done = child.try_wait()) {
      status = *done;
      break;
    }
    std::unique_lock lock(streams->lock);
    if (streams->out_done) {
      lock.unlock();
      status = child.wait();
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      child.kill();
      child.wait();
      // The readers end by themselves once the killed child's pipes close.
      out_reader->detach();
      err_reader->detach();
      return std::unexpected(base::Report(fmt::format("marvex-helper {} timed out", word)));
    }
    // Short naps as well as the wake-up, so that an exit is seen even while another process
    // still holds the helper's output open.
    streams->woken.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
  }
  out_reader->join();
  err_reader->join();
  if (status == 0) return std::move(streams->out);
  const std::string_view text = base::unicode::is_valid_utf8(streams->err) ? base::unicode::trim(streams->err) : std::string_view();
  return std::unexpected(base::Report(std::string(text)));
}

// A folder of this user's own for the helper's pictures: made here, exclusively and 0700, so that
// no other user can have made it first, or a link in its place, in the shared temporary folder.
base::Result<fs::path> make_frame_folder() {
  std::error_code error;
  const fs::path temporary = fs::temp_directory_path(error);
  if (error) return std::unexpected(base::Report("could not find the temporary folder").caused_by(error.message()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path folder = temporary / ("marvex-frames-" + pipeline::make_bundle_id());
    if (::mkdir(folder.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(base::Report("could not create " + folder.string()).caused_by(std::strerror(errno)));
    }
    struct stat made {};
    if (::lstat(folder.c_str(), &made) != 0 || !S_ISDIR(made.st_mode) || made.st_uid != ::geteuid()) {
      return std::unexpected(base::Report("could not create " + folder.string()).caused_by("not a folder of this user"));
    }
    return folder;
  }
  return std::unexpected(base::Report("could not create a frame folder in " + temporary.string()));
}

void remove_in_background(const fs::path& folder) {
  const auto remove = [folder] {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  };
  if (auto thread = base::try_spawn_unnamed(remove)) {
    thread->detach();
  } else {
    remove();
  }
}

base::Result<std::vector<model::RgbaFrame>> read_frames(std::span<const FrameFile> files, bool keep_asked) {
  std::vector<model::RgbaFrame> out;
  out.reserve(files.size());
  for (const FrameFile& file : files) {
    auto bytes = base::file::read_regular_file(file.file);
    if (!bytes) return std::unexpected(base::Report(bytes.error()));
    if (bytes->size() != std::uint64_t{file.width} * file.height * 4) {
      return std::unexpected(base::Report("Truncated helper frame"));
    }
    out.push_back(model::RgbaFrame{.rgba = std::vector<std::uint8_t>(bytes->begin(), bytes->end()),
                                   .t = keep_asked ? file.t : file.actual,
                                   .width = file.width,
                                   .height = file.height});
  }
  return out;
}

// The pictures in the reply's order, read on up to six threads when there are two or more.
base::Result<std::vector<model::RgbaFrame>> read_all_frames(const std::vector<FrameFile>& files, bool keep_asked) {
  const std::size_t chunk = frame_chunk_size(files.size());
  if (chunk == 0) return read_frames(files, keep_asked);
  const std::size_t chunks = (files.size() + chunk - 1) / chunk;
  std::vector<std::optional<base::Result<std::vector<model::RgbaFrame>>>> read(chunks);
  {
    std::vector<std::jthread> workers;
    for (std::size_t i = 0; i < chunks; ++i) {
      const auto part = std::span(files).subspan(i * chunk, std::min(chunk, files.size() - i * chunk));
      auto work = [&read, i, part, keep_asked] { read[i] = read_frames(part, keep_asked); };
      // A worker that cannot start leaves its chunk to the calling thread.
      if (auto worker = base::try_spawn_unnamed(work)) {
        workers.push_back(std::move(*worker));
      } else {
        work();
      }
    }
  }
  std::vector<model::RgbaFrame> out;
  out.reserve(files.size());
  for (auto& part : read) {
    // An empty slot is a worker that ended by an escaping exception.
    if (!part) return std::unexpected(base::Report("Frame read worker panicked"));
    if (!*part) return std::unexpected(std::move(part->error()));
    std::ranges::move(**part, std::back_inserter(out));
  }
  return out;
}

}  // namespace

base::Result<fs::path> find_from(const fs::path& folder) { return search(folder, kName); }

base::Result<fs::path> path() {
  if (const auto given = env("MARVEX_HELPER"); !given.empty()) return fs::path(given);
  return search_from_executable(kName);
}

base::Result<fs::path> ui_path() {
  if (const auto given = env("MARVEX_UI_HELPER"); !given.empty()) return fs::path(given);
  if (const fs::path helper = env("MARVEX_HELPER"); helper.has_parent_path()) {
    if (const fs::path beside = helper.parent_path() / kUiName; regular_file(beside)) return beside;
  }
  return search_from_executable(kUiName);
}

const std::vector<fs::path>& own_executables() {
  static const std::vector<fs::path> found = [] {
    std::vector<fs::path> out;
    for (auto located : {path(), ui_path()}) {
      if (located) out.push_back(std::move(*located));
    }
    return out;
  }();
  return found;
}

base::Result<std::map<Permission, Status>> permissions() {
  auto reply = run_raw("permissions", {}, std::chrono::seconds(5));
  if (!reply) return std::unexpected(reply.error());
  return read_permissions(*reply);
}

base::Result<Probe> probe(const fs::path& movie) {
  auto reply = run_raw("probe", {movie.string()}, std::chrono::seconds(30));
  if (!reply) return std::unexpected(reply.error());
  return read_probe(*reply);
}

std::size_t frame_chunk_size(std::size_t n) { return n <= 1 ? 0 : (n + 5) / 6; }

base::Result<std::vector<model::RgbaFrame>> frames(const fs::path& movie, const FrameSampling& sampling,
                                                   std::uint32_t max_edge) {
  std::string option;
  std::string times;
  const auto* at = std::get_if<At>(&sampling);
  if (at != nullptr) {
    if (at->times_ms.empty()) return std::vector<model::RgbaFrame>{};
    option = "--at";
    times = fmt::format("{}", fmt::join(at->times_ms, ","));
  } else {
    option = "--every";
    times = std::to_string(std::max<std::uint64_t>(std::get<Every>(sampling).step_ms, 1));
  }
  auto folder = make_frame_folder();
  if (!folder) return std::unexpected(folder.error());
  auto result = [&]() -> base::Result<std::vector<model::RgbaFrame>> {
    auto reply = run_raw("frames",
                         {movie.string(), "--out-dir", folder->string(), option, times, "--max-edge", std::to_string(max_edge)},
                         std::chrono::seconds(300));
    if (!reply) return std::unexpected(reply.error());
    auto files = read_frame_files(*reply);
    if (!files) return std::unexpected(files.error());
    return read_all_frames(*files, at != nullptr);
  }();
  remove_in_background(*folder);
  return result;
}

}  // namespace marvex_capture::helper

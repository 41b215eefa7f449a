#include "marvex_helper/frames.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <thread>

#include "base/file.hpp"
#include "base/json_value.hpp"
#include "base/thread.hpp"
#include "base/unicode_text.hpp"
#include "marvex_helper/movie.hpp"

namespace marvex_helper {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMostChunks = 6;
constexpr std::int64_t kListedTolerance = 80;

struct Written {
  std::int64_t t = 0;
  std::int64_t actual = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string file;
};

// One time's picture: from the key frame before `t` − tolerance forward to the first picture
// within the tolerance, or the one shown at `t` when none is. None when nothing decodes.
std::optional<std::int64_t> decode_at(movie::Reader& reader, std::int64_t t, std::int64_t tolerance) {
  if (!reader.seek_before(std::max<std::int64_t>(0, t - tolerance))) return std::nullopt;
  bool decoded = false;
  for (;;) {
    auto more = reader.next();
    if (!more) return std::nullopt;
    if (!*more) break;
    decoded = true;
    const auto at = reader.time_ms();
    if (!at || *at >= t - tolerance) break;
  }
  if (!decoded) return std::nullopt;
  return reader.time_ms().value_or(t);
}

struct Chunk {
  std::size_t first = 0;  // the position of its first time in the list
  std::size_t count = 0;
};

// Decodes one chunk's times with a reader of its own; the failure that stops the command, if any.
std::optional<std::string> run_chunk(const std::string& movie, const fs::path& folder, const FrameTimes& times,
                                     Chunk chunk, std::uint32_t edge, int threads,
                                     std::vector<std::optional<Written>>& out) {
  auto reader = movie::Reader::open(movie, false, threads);
  if (!reader) return reader.error().alternate();
  for (std::size_t i = chunk.first; i < chunk.first + chunk.count; ++i) {
    const std::int64_t t = times.times_ms[i];
    const auto actual = decode_at(*reader, t, times.tolerance_ms);
    if (!actual) continue;
    auto picture = reader->picture(movie::Pixels::rgba, edge);
    if (!picture) return picture.error().alternate();
    const fs::path file = folder / fmt::format("frame-{:04}.rgba", i);
    auto opened = base::file::open(file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!opened) return opened.error().message();
    if (auto written = base::file::write_all(opened->get(), std::span<const unsigned char>(picture->bytes)); !written) {
      return written.error().message();
    }
    out[i] = Written{.t = t, .actual = *actual, .width = picture->width, .height = picture->height, .file = file.string()};
  }
  return std::nullopt;
}

}  // namespace

FrameTimes frame_times(const Arguments& arguments, std::int64_t duration_ms) {
  FrameTimes out;
  const auto every = arguments.option("--every").and_then(integer);
  if (every && *every >= 1) {
    for (std::int64_t t = 0; t < duration_ms; t += *every) out.times_ms.push_back(t);
    out.tolerance_ms = *every / 2;
    return out;
  }
  out.tolerance_ms = kListedTolerance;
  const std::string_view list = arguments.option("--at").value_or("");
  for (std::size_t from = 0; from <= list.size() && !list.empty();) {
    const std::size_t comma = std::min(list.find(',', from), list.size());
    if (const auto t = integer(list.substr(from, comma - from))) {
      out.times_ms.push_back(std::clamp<std::int64_t>(*t, 0, duration_ms - 1));
    }
    from = comma + 1;
  }
  return out;
}

int frames(const Arguments& arguments) {
  const auto movie = arguments.first();
  const auto dir = arguments.option("--out-dir");
  if (!movie || !dir) return fail("frames needs MOVIE --out-dir DIR (--every MS | --at MS,MS…)");
  const auto edge_option = arguments.option("--max-edge").and_then(integer).value_or(0);
  const std::uint32_t edge = static_cast<std::uint32_t>(std::clamp<std::int64_t>(edge_option, 0, UINT32_MAX));

  auto facts = movie::facts(std::string(*movie));
  if (!facts) return fail(facts.error().alternate());
  // Seconds × 1000, truncated.
  const std::int64_t duration_ms = facts->duration_us.value_or(0) / 1000;
  if (duration_ms < 1) return fail("Movie has no duration");
  const fs::path folder(*dir);
  // The reply names each file by its path, and JSON holds only UTF-8.
  if (!base::unicode::is_valid_utf8(folder.string())) return fail("The frame folder's path is not UTF-8");
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(fmt::format("could not create {}: {}", folder.string(), error.message()));

  const FrameTimes times = frame_times(arguments, duration_ms);
  const std::size_t n = times.times_ms.size();
  std::vector<std::optional<Written>> written(n);
  if (n > 0) {
    const std::size_t size = (n + std::min(n, kMostChunks) - 1) / std::min(n, kMostChunks);
    std::vector<Chunk> chunks;
    for (std::size_t first = 0; first < n; first += size) chunks.push_back({first, std::min(size, n - first)});
    // One chunk decodes with every core; several share them.
    const int threads = chunks.size() == 1 ? 0 : 2;
    std::vector<std::optional<std::string>> failures(chunks.size());
    {
      std::vector<std::jthread> workers;
      for (std::size_t c = 0; c < chunks.size(); ++c) {
        auto work = [&, c] {
          try {
            failures[c] = run_chunk(std::string(*movie), folder, times, chunks[c], edge, threads, written);
          } catch (const std::exception& e) {
            failures[c] = e.what();
          }
        };
        auto worker = base::try_spawn("marvex-frames", work);
        if (worker) {
          workers.push_back(std::move(*worker));
        } else {
          work();  // no thread to spare: this one decodes the chunk
        }
      }
    }
    for (const auto& failure : failures) {
      if (failure) return fail(*failure);
    }
  }
  base::json::Value out = base::json::Value::array();
  for (const auto& entry : written) {
    if (!entry) continue;
    base::json::Value item = base::json::Value::object();
    item["t"] = entry->t;
    item["actual"] = entry->actual;
    item["width"] = entry->width;
    item["height"] = entry->height;
    item["file"] = entry->file;
    out.push_back(std::move(item));
  }
  return print(out);
}

}  // namespace marvex_helper

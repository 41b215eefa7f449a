#include "marvex_helper/probe.hpp"

#include "base/json_value.hpp"
#include "marvex_helper/movie.hpp"

namespace marvex_helper {

int probe(const Arguments& arguments) {
  const auto movie = arguments.first();
  if (!movie) return fail("probe needs MOVIE");
  auto facts = movie::facts(std::string(*movie));
  if (!facts) return fail(facts.error().alternate());
  base::json::Value out = base::json::Value::object();
  // Seconds × 1000 rounded: the container keeps microseconds.
  out["durationMs"] = facts->duration_us ? (*facts->duration_us + 500) / 1000 : 0;
  if (facts->video) {
    out["width"] = facts->video->width;
    out["height"] = facts->video->height;
    out["fps"] = facts->video->fps;
  }
  out["audioTracks"] = facts->audio_tracks;
  return print(out);
}

}  // namespace marvex_helper

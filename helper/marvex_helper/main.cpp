// marvex-helper: one job for the app per run, named by the first argument.

#include <exception>
#include <string_view>
#include <vector>

#include "marvex_helper/command_line.hpp"
#include "marvex_helper/frames.hpp"
#include "marvex_helper/permissions.hpp"
#include "marvex_helper/probe.hpp"
#include "marvex_helper/request_camera.hpp"
#include "marvex_helper/sck_probe.hpp"
#include "marvex_helper/webcam.hpp"

namespace {

int run(std::span<const std::string_view> words) {
  using namespace marvex_helper;
  if (words.empty()) return fail(kUsage);
  const Arguments arguments(words.subspan(1));
  const std::string_view word = words.front();
  if (word == "frames") return frames(arguments);
  if (word == "probe") return probe(arguments);
  if (word == "permissions") return permissions(arguments);
  if (word == "sck-probe") return sck_probe(arguments);
  if (word == "webcam") return webcam(arguments);
  if (word == "request-camera") return request_camera(arguments);
  return fail(kUsage);
}

}  // namespace

int main(int argc, char** argv) {
  // Whatever goes wrong ends as the helper's one failure line, never as an escaping exception.
  try {
    const std::vector<std::string_view> words(argv + 1, argv + argc);
    return run(words);
  } catch (const std::exception& e) {
    return marvex_helper::fail(e.what());
  } catch (...) {
    return marvex_helper::fail("unexpected failure");
  }
}

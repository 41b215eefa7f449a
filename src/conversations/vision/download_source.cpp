// Which source this process's model downloads use: in a build with the developer channel, the
// test file that TAVRIN_TEST_VISION_MODELS names, so that the app and the command line both take
// it; the real table and host otherwise. Compiled with the channel's definition alone.

#include <cstdlib>

#include "base/log.hpp"
#include "vision/download.hpp"

namespace tavrin::vision::download {

const Source& process_source() {
  static const Source source = [] {
#ifdef TAVRIN_DEVELOPER_CHANNEL
    if (const char* file = std::getenv("TAVRIN_TEST_VISION_MODELS"); file != nullptr && *file != '\0') {
      if (auto test = test_source(file)) return std::move(*test);
      else
        BASE_WARN("tavrin::vision::download", "could not read the test vision models", {"path", file},
                  {"error", test.error().alternate()});
    }
#endif
    return real_source();
  }();
  return source;
}

}  // namespace tavrin::vision::download

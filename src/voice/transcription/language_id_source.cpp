// Which host this process's language model comes from: in a build with the developer channel, the
// one TAVRIN_TEST_LANGUAGE_MODEL_HOST names, so that tests of the app reach nothing beyond
// loopback; the public host otherwise. Compiled with the channel's definition alone.

#include <cstdlib>

#include "transcription/language_id.hpp"

namespace tavrin::transcription::language_id {

ModelSource process_model_source() {
  ModelSource source(LANGUAGE_MODEL);
#ifdef TAVRIN_DEVELOPER_CHANNEL
  if (const char* host = std::getenv("TAVRIN_TEST_LANGUAGE_MODEL_HOST"); host != nullptr && *host != '\0') {
    source.host = host;
  }
#endif
  return source;
}

}  // namespace tavrin::transcription::language_id

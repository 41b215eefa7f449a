// The on-device model bridge on Linux. There is no on-device language model on this platform,
// so the bridge answers as a system without one does: unavailable, no context, and every
// generation call failing with one sentence. The callers handle that already (the notes writer
// choice names the reason, the generator shows the failure).

#include "model_bridge.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kNoModel = "The on-device model is unavailable.";

char* bridge_copy(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  auto* out = static_cast<char*>(std::malloc(size));
  if (out) std::memcpy(out, text, size);
  return out;
}

char* fail_generation(char** error) {
  if (error) *error = bridge_copy(kNoModel);
  return nullptr;
}

}  // namespace

extern "C" {

int32_t tavrin_apple_intelligence_availability(void) { return 5; }

intptr_t tavrin_apple_intelligence_context_size(void) { return 0; }

char* tavrin_apple_intelligence_notes(const char*, const char*, bool, uint64_t, char** error) {
  return fail_generation(error);
}

char* tavrin_apple_intelligence_chapter(const char*, const char*, uint64_t, char** error) {
  return fail_generation(error);
}

char* tavrin_apple_intelligence_chapter_lines(const char*, const char*, uint64_t, char** error) {
  return fail_generation(error);
}

void tavrin_apple_intelligence_free_string(char* text) { std::free(text); }

}  // extern "C"

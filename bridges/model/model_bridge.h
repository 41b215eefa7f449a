/* The on-device language model bridge: notes, titles, chapters and chapter lines asked of a
   language model that runs on this computer. Every text crosses as NUL-terminated UTF-8; a
   result is a JSON text, a failure one line through the error out-parameter, each allocated by
   the bridge and freed exactly once with tavrin_apple_intelligence_free_string. Any thread may
   call any function; the generation calls block for at most their time-out.

   Linux has no on-device model: availability is 5 (unavailable), the context size 0, and every
   generation call fails with "The on-device model is unavailable.", unless TAVRIN_MODEL_FIXTURE
   names a script that stands in for the model (see model_fixture.cpp). */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 available, 1 device not eligible, 2 not turned on, 3 not ready, 4 system too old, 5 other. */
int32_t tavrin_apple_intelligence_availability(void);
/* The model's context window in tokens; 0 when there is none. */
intptr_t tavrin_apple_intelligence_context_size(void);
/* {"title","summary"} (summary empty when title_only), or NULL with *error set when error is not
   NULL. Callers set *error to NULL before the call; it is never written on success. */
char* tavrin_apple_intelligence_notes(const char* instructions, const char* prompt, bool title_only,
                                      uint64_t timeout_ms, char** error);
/* {"title","summary","same_topic"}, or NULL with *error. */
char* tavrin_apple_intelligence_chapter(const char* instructions, const char* prompt, uint64_t timeout_ms,
                                        char** error);
/* {"lines":[...]}, or NULL with *error. */
char* tavrin_apple_intelligence_chapter_lines(const char* instructions, const char* prompt, uint64_t timeout_ms,
                                              char** error);
/* Frees a text of this bridge; NULL is ignored. */
void tavrin_apple_intelligence_free_string(char* text);

#ifdef __cplusplus
}
#endif

/* The calendar bridge: read access to the user's calendars. Every text result is a
   NUL-terminated UTF-8 JSON string allocated by the bridge; the caller frees each exactly once
   with tavrin_calendar_free_string. Any thread may call any function. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 not determined, 1 restricted, 2 denied, 3 full access, 4 write only. */
int32_t tavrin_calendar_authorization(void);
/* Asks for full access; always writes both out-parameters (error: a text or NULL). */
int32_t tavrin_calendar_request_access(bool* granted, char** error);
/* Change notifications seen since start; 0 without full access. */
uint64_t tavrin_calendar_change_count(void);
/* JSON array of {"id","title","source"}, or NULL without full access. */
char* tavrin_calendar_calendars(void);
/* JSON array of at most `limit` events of the range, earliest first, or NULL without access. */
char* tavrin_calendar_events(double start_ms, double end_ms, int32_t limit);
/* Frees a text of this bridge; NULL is ignored. */
void tavrin_calendar_free_string(char* text);

#ifdef __cplusplus
}
#endif

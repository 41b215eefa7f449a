#include "calendar/bridge.hpp"
#include "calendar_bridge.h"

namespace tavrin::calendar {

const Bridge& native_bridge() {
  static const Bridge bridge{&tavrin_calendar_authorization, &tavrin_calendar_request_access,
                             &tavrin_calendar_change_count,  &tavrin_calendar_calendars,
                             &tavrin_calendar_events,        &tavrin_calendar_free_string};
  return bridge;
}

}  // namespace tavrin::calendar

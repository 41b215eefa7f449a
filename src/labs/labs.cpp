#include "labs/labs.hpp"

#include "base/log.hpp"

namespace tavrin::labs {

void log_labs_state() {
  if (!base::log::enabled(base::log::Level::info, "tavrin::labs")) return;
  // The Labs mask comes from the settings; until they are loaded here every feature reads as
  // off, which is also what a fresh settings file holds.
  base::log::emit(base::log::Level::info, "tavrin::labs", "labs",
                  {{"page", SHOW_LABS_PAGE.load(std::memory_order_acquire)},
                   {"live_chapters", false},
                   {"playground", false}});
}

}  // namespace tavrin::labs

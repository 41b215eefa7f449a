#include "history/history.hpp"

namespace tavrin::history {
base::Result<std::shared_ptr<History>> History::open() {
  return std::unexpected(base::Report("the dictation history is not available in this build of Tavrin"));
}
}  // namespace tavrin::history

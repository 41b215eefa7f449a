#include "kivra/playground/playground.hpp"

namespace kivra::playground {

bool Playground::serve_requests(double) {
  const bool any = !queue.empty();
  for (Request& r : queue) {
    switch (r.kind) {
      case Request::Open:
      case Request::OpenAt:
        open = true;
        break;
      case Request::Close:
        open = false;
        break;
      case Request::Toggle:
        open = !open;
        break;
      default:
        break;
    }
    served.push_back(std::move(r));
  }
  queue.clear();
  return any;
}

}  // namespace kivra::playground

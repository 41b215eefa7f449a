#pragma once
// Shared parts of elements and the live values are reference-counted. A builder that changes a
// shared part first takes a copy of its own, so no other element sees the change.

#include <memory>
#include <utility>

namespace kivra {

template <class T>
using Rc = std::shared_ptr<T>;

// The part for writing: made when absent, copied when another holder shares it. `make(args...)`
// makes the new part, so a caller can choose where parts are allocated.
template <class T, class Make>
T& make_mut_with(Rc<T>& part, Make&& make) {
  if (!part) {
    part = make();
  } else if (part.use_count() > 1) {
    part = make(std::as_const(*part));
  }
  return *part;
}

template <class T>
T& make_mut(Rc<T>& part) {
  return make_mut_with(part, [](const auto&... from) { return std::make_shared<T>(from...); });
}

}  // namespace kivra

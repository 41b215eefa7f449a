#pragma once
// Shared parts of elements and the live values are reference-counted. A builder that changes a
// shared part first takes a copy of its own, so no other element sees the change.

#include <memory>

namespace kivra {

template <class T>
using Rc = std::shared_ptr<T>;

// The part for writing: made when absent, copied when another holder shares it.
template <class T>
T& make_mut(Rc<T>& part) {
  if (!part) {
    part = std::make_shared<T>();
  } else if (part.use_count() > 1) {
    part = std::make_shared<T>(*part);
  }
  return *part;
}

}  // namespace kivra

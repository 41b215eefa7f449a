#pragma once
// The handle through which an element's handler reaches its window's state. The state's type is
// fixed when the window is made; a handler written for another type is a programming fault.

#include <type_traits>
#include <typeindex>
#include <typeinfo>

#include "base/panic.hpp"

namespace kivra::states {

class States {
 public:
  // Not for a States itself: copying a handle must copy it, not make a handle to the handle.
  template <class T>
    requires(!std::is_same_v<std::remove_cv_t<T>, States>)
  explicit States(T& state) : state_(&state), type_(typeid(T)) {}

  template <class T>
  T& get() const {
    if (type_ != std::type_index(typeid(T))) base::fatal("handler registered for a different state type than the app's");
    return *static_cast<T*>(state_);
  }

 private:
  void* state_;
  std::type_index type_;
};

}  // namespace kivra::states

#pragma once
// The recognition controller's error: a refusal with a code for programs and a message for
// people. The code is what callers decide by; the local API hands it to programs as it is.

#include <string>

namespace tavrin::recognition {

struct CodedError {
  std::string code;
  std::string message;
  friend bool operator==(const CodedError&, const CodedError&) = default;
};

}  // namespace tavrin::recognition

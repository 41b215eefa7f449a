#pragma once
// A refusal with a code for programs and a message for people. The code is what callers decide
// by; the local API hands it to programs as it is. The capture host and the recognition
// controller, which forwards the host's refusals, share it.

#include <string>

namespace tavrin::capture_host {

struct CodedError {
  std::string code;
  std::string message;
  friend bool operator==(const CodedError&, const CodedError&) = default;
};

}  // namespace tavrin::capture_host

#pragma once
// Inside the bridge: what one generation asks of the model behind it, and that model as a
// backend. Linux has no on-device model, so the default backend is none at all (the bridge then
// answers as a system without one); tests and the end-to-end runs script one through
// TAVRIN_MODEL_FIXTURE.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/json_value.hpp"

namespace model_bridge {

enum class Call : std::uint8_t { notes, title, chapter, chapter_lines };

struct Property {
  std::string name;
  std::string type;  // "string", "boolean" or "array of integers"
  std::string description;
};
struct Schema {
  std::string name;
  std::vector<Property> properties;
};

struct Request {
  Call call = Call::notes;
  std::string instructions;
  std::string prompt;
  Schema schema;
  int maximum_response_tokens = 0;
  double temperature = 0.2;
  std::uint64_t timeout_ms = 0;
};

// How the platform's generation can fail.
struct Failure {
  enum class Kind : std::uint8_t { context_window, refusal, guardrail, other };
  Kind kind = Kind::other;
  std::string description;
};

// What the model generated (an object with the schema's properties) or how it failed, after
// `delay`.
struct Answer {
  std::variant<base::json::Value, Failure> outcome;
  std::chrono::milliseconds delay{0};
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::int32_t availability() = 0;
  virtual std::intptr_t context_size() = 0;
  // The answer to `request`; called once per generation, on the caller's thread.
  virtual Answer answer(const Request& request) = 0;
};

// The scripted backend while TAVRIN_MODEL_FIXTURE names a script, else none.
std::shared_ptr<Backend> active_backend();

}  // namespace model_bridge

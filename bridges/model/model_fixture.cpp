// The scripted model behind the bridge, for tests and end-to-end runs: TAVRIN_MODEL_FIXTURE names
// a JSON script with the availability, the context size, a queue of answers per call and the log
// that every call is appended to. It stands for the platform's model only; the bridge's own path
// (arguments, schemas, options, the time-out and the failure texts) runs as it always does.
//
//   {"availability": 0, "context_size": 4096, "log": "/tmp/calls.ndjson",
//    "notes": [{"answer": {"title": "Plan", "summary": "Agreed."}, "delay_ms": 200}],
//    "chapter": [{"failure": "refusal", "description": "unsafe"}],
//    "chapter_lines": [{"answer": {"lines": [3, -1]}}]}
//
// Failures are "context_window", "refusal", "guardrail" or "error", each with its description.
// Title-only notes calls take their answers from "notes" too.

#include <fcntl.h>

#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>

#include "base/file.hpp"
#include "model_backend.hpp"

namespace model_bridge {

namespace {

using base::json::Value;

constexpr const char* kCallNames[] = {"notes", "notes", "chapter", "chapter_lines"};
constexpr const char* kFunctionNames[] = {"notes", "notes", "chapter", "chapter_lines"};

Failure failure_of(const Value& entry) {
  const std::string kind = entry.value("failure", std::string("error"));
  Failure failure;
  failure.description = entry.value("description", std::string());
  if (kind == "context_window") {
    failure.kind = Failure::Kind::context_window;
  } else if (kind == "refusal") {
    failure.kind = Failure::Kind::refusal;
  } else if (kind == "guardrail") {
    failure.kind = Failure::Kind::guardrail;
  }
  return failure;
}

Value schema_json(const Schema& schema) {
  Value properties = Value::array();
  for (const Property& p : schema.properties) {
    properties.push_back(Value::object({{"name", p.name}, {"type", p.type}, {"description", p.description}}));
  }
  return Value::object({{"name", schema.name}, {"properties", std::move(properties)}});
}

class ScriptedModel final : public Backend {
 public:
  explicit ScriptedModel(const std::string& path) {
    auto text = base::file::read_file(path);
    if (!text) {
      broken_ = "the model fixture " + path + " could not be read: " + text.error().message();
      return;
    }
    Value script = Value::parse(*text, nullptr, false);
    if (!script.is_object()) {
      broken_ = "the model fixture " + path + " is not a JSON object";
      return;
    }
    if (const auto it = script.find("availability"); it != script.end() && it->is_number_integer()) {
      availability_ = it->get<std::int32_t>();
    }
    if (const auto it = script.find("context_size"); it != script.end() && it->is_number_integer()) {
      context_size_ = it->get<std::intptr_t>();
    }
    if (const auto it = script.find("log"); it != script.end() && it->is_string()) log_ = it->get<std::string>();
    for (std::size_t i = 0; i < 3; ++i) {
      const char* key = i == 0 ? "notes" : i == 1 ? "chapter" : "chapter_lines";
      const auto it = script.find(key);
      if (it == script.end() || !it->is_array()) continue;
      for (const Value& entry : *it) queues_[i].push_back(entry);
    }
  }

  std::int32_t availability() override { return availability_; }
  std::intptr_t context_size() override { return context_size_; }

  Answer answer(const Request& request) override {
    log(request);
    if (broken_) return {Failure{Failure::Kind::other, *broken_}, {}};
    const std::size_t queue = request.call == Call::chapter ? 1 : request.call == Call::chapter_lines ? 2 : 0;
    std::optional<Value> entry;
    {
      std::lock_guard lock(mutex_);
      if (!queues_[queue].empty()) {
        entry = std::move(queues_[queue].front());
        queues_[queue].pop_front();
      }
    }
    if (!entry || !entry->is_object()) {
      return {Failure{Failure::Kind::other,
                      std::string("the model fixture has no answer left for ") +
                          kCallNames[static_cast<std::size_t>(request.call)]},
              {}};
    }
    Answer answer{Failure{}, std::chrono::milliseconds(entry->value("delay_ms", std::int64_t{0}))};
    if (const auto it = entry->find("answer"); it != entry->end()) {
      answer.outcome = *it;
    } else {
      answer.outcome = failure_of(*entry);
    }
    return answer;
  }

 private:
  // One line per call, written in one piece so that concurrent calls never interleave.
  void log(const Request& request) {
    if (log_.empty()) return;
    const Value line = Value::object({
        {"function", kFunctionNames[static_cast<std::size_t>(request.call)]},
        {"instructions", request.instructions},
        {"prompt", request.prompt},
        {"schema", schema_json(request.schema)},
        {"maximum_response_tokens", request.maximum_response_tokens},
        {"temperature", request.temperature},
        {"timeout_ms", request.timeout_ms},
    });
    const std::string text = line.dump(-1, ' ', false, Value::error_handler_t::replace) + "\n";
    std::lock_guard lock(mutex_);
    if (auto fd = base::file::open(log_, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {
      (void)base::file::write_all(fd->get(), text);
    }
  }

  std::mutex mutex_;
  std::optional<std::string> broken_;
  std::int32_t availability_ = 5;
  std::intptr_t context_size_ = 0;
  std::string log_;
  std::deque<Value> queues_[3];
};

}  // namespace

std::shared_ptr<Backend> active_backend() {
  // The script is read once per path: a test that names another script gets a fresh queue.
  static std::mutex mutex;
  static std::string path;
  static std::shared_ptr<Backend> backend;
  const char* named = std::getenv("TAVRIN_MODEL_FIXTURE");
  std::lock_guard lock(mutex);
  if (!named || !*named) {
    path.clear();
    backend.reset();
    return nullptr;
  }
  if (!backend || path != named) {
    path = named;
    backend = std::make_shared<ScriptedModel>(path);
  }
  return backend;
}

}  // namespace model_bridge

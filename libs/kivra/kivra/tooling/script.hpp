#pragma once
// Event scripts: the JSON file of timestamped input that the headless tools replay, read and
// expanded into a time-ordered list of `Ev`. Every script error ends the process through
// `args::die`.

#include <filesystem>
#include <optional>
#include <vector>

#include "base/json_fwd.hpp"
#include "kivra/tooling/ev.hpp"
#include "kivra/window/run_options.hpp"

namespace kivra::tooling {

// The script the options name, read whole and parsed; none when no script was asked for.
std::optional<base::json::Value> read_script(const windows::RunOptions& options);
// The records of a script: an object stands for its "events" member (none when it has none).
std::vector<Ev> load_script(const base::json::Value& script);

}  // namespace kivra::tooling

namespace kivra::tooling::script {

// Expands every event object of the array in order, then sorts the records stably by time.
std::vector<Ev> parse_script(const base::json::Value& events);
// The "phase" member: "began" 0, "moved" 1 (also when absent), "ended" 2.
Phase gesture_phase(const base::json::Value& event);
// The clipboard content of a paste: "text", "html", "rtf", and "png" as a file path.
clipboard::content::ClipboardContent paste_content(const base::json::Value& event);

}  // namespace kivra::tooling::script

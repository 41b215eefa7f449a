#!/usr/bin/env python3
"""Tests of process_state.py: each kind of problem planted in a small tree of its own."""

import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import process_state  # noqa: E402

HOME = """\
#pragma once
#include <atomic>
#include <functional>

namespace lib::hooks {
struct Event;
// One hook for the process: the C library's callback carries no context.
void set_hook(std::function<void(const Event&)> hook);
// Ids unique in the process.
extern std::atomic<unsigned> next_id;
// Whether the hook ran, for every thread.
inline std::atomic<bool> ran{false};
}  // namespace lib::hooks
"""

# A tree with no problem: a library whose slots live in its home, and an app whose one slot the
# table names; beside them, everything the rule must not take for a slot.
CLEAN = {
    "libs/lib/lib/low/process_state.hpp": HOME,
    "libs/lib/lib/hooks/hooks.hpp": "#pragma once\n#include \"lib/low/process_state.hpp\"\n"
                                    "namespace lib::hooks {\nstruct Event { int code; };\n}\n",
    "libs/lib/lib/hooks/hooks.cpp": "#include \"lib/hooks/hooks.hpp\"\nnamespace lib::hooks {\n"
                                    "std::atomic<unsigned> next_id{1};\n"
                                    "namespace {\nstd::function<void(const Event&)> installed;\n}\n"
                                    "void set_hook(std::function<void(const Event&)> hook) { installed = hook; }\n}\n",
    "libs/lib/lib/things/things.hpp": """\
#pragma once
#include <atomic>
#include <string>
namespace lib::things {
class Box {
 public:
  void set_size(int size);                  // a member
  static void set_default(int size);         // a member too
  friend void set_friend(Box& box);
 private:
  std::atomic<int> size_{0};                 // a member
};
void set_colour(Box& box, int colour);      // changes what it is handed
void set_ids(int* ids);                     // so does this
std::string install_folder_of(const std::string& name);  // answers with a value: no setter
std::atomic<int>& counter();                // a function that answers with an atomic
thread_local inline std::atomic<int> mine{0};  // each thread's own
using Flag = std::atomic<bool>;
const char* text = "std::atomic<int> quoted{0}; void set_quoted(int);";
// std::atomic<int> commented{0}; void set_commented(int);
}  // namespace lib::things
""",
    "libs/lib/lib/things/things.cpp": """\
#include "lib/things/things.hpp"
namespace lib::things {
namespace {
void set_local(int) {}                       // file-local
}  // namespace
static void set_static(int) {}
void Box::set_size(int size) { size_ = size; }
void set_colour(Box& box, int colour) { box.set_size(colour); }
int use() {
  static std::atomic<int> inside{0};         // not at namespace scope
  auto lambda = [] { std::atomic<int> local{0}; return local.load(); };
  return lambda() + inside.load();
}
int value = (set_local(1), 0);
}  // namespace lib::things
""",
    "libs/lib/lib/things/things_test.cpp": "#include <atomic>\nnamespace {\nstd::atomic<int> seen{0};\n}\n"
                                           "void set_for_test(int);\n",
    "libs/lib/lib/testing/fake.hpp": "#pragma once\n#include <atomic>\ninline std::atomic<int> fakes{0};\n",
    "src/process_state.txt": "# file | name | why\n"
                             "low/clock/clock.hpp | set_clock | the clock is the machine's, for every module of the process\n",
    "src/low/clock/clock.hpp": "#pragma once\nnamespace tavrin::clock {\nvoid set_clock(long ns);\n}\n",
    "src/low/clock/clock.cpp": "#include \"clock/clock.hpp\"\nnamespace tavrin::clock {\nvoid set_clock(long) {}\n}\n",
    "src/low/clock/reader.hpp": "#pragma once\n#include <functional>\nnamespace tavrin::clock {\n"
                                "struct Reader {\n  std::function<long()> now;\n  void set_now(long);\n};\n"
                                "bool set_reader(Reader& reader, long ns);\n}\n",
}


def run(tree, *flags):
    with tempfile.TemporaryDirectory() as root:
        for relative, text in tree.items():
            path = os.path.join(root, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as out:
                out.write(text)
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            code = process_state.main([*flags, root])
        return code, printed.getvalue()


class ProcessState(unittest.TestCase):
    def test_a_clean_tree_passes(self):
        code, printed = run(CLEAN)
        self.assertEqual(code, 0, printed)
        self.assertEqual(printed, "")

    def test_a_slot_declared_in_an_inline_namespace_is_its_headers(self):
        # The header names the slot inside an inline namespace; its definition names it without.
        tree = {**CLEAN, "src/low/clock/clock.hpp": "#pragma once\nnamespace tavrin::inline low::clock {\n"
                                                     "void set_clock(long ns);\n}\n"}
        code, printed = run(tree)
        self.assertEqual(code, 0, printed)

    def test_each_planted_problem_fails_with_its_message(self):
        cases = [
            ("a free setter of a library outside its home",
             {**CLEAN, "libs/lib/lib/things/more.hpp": "#pragma once\nnamespace lib::things {\nvoid set_limit(int limit);\n}\n"},
             "libs/lib/lib/things/more.hpp:3: free setter lib::things::set_limit is outside libs/lib/lib/low/process_state.hpp"),
            ("an install function of a library outside its home",
             {**CLEAN, "libs/lib/lib/things/more.hpp": "#pragma once\nnamespace lib::things {\n"
                                                      "[[nodiscard]] bool install_handler();\n}\n"},
             "free setter lib::things::install_handler is outside"),
            ("a setter that answers with a result of nothing",
             {**CLEAN, "libs/lib/lib/things/more.hpp": "#pragma once\nnamespace lib::things {\n"
                                                      "base::Result<void> install_signals(std::function<void()> f);\n}\n"},
             "free setter lib::things::install_signals is outside"),
            ("an atomic in a library's anonymous namespace",
             {**CLEAN, "libs/lib/lib/things/more.cpp": "#include <atomic>\nnamespace lib::things {\nnamespace {\n"
                                                      "std::atomic<bool> warned{false};\n}\n}\n"},
             "libs/lib/lib/things/more.cpp:4: namespace-scope atomic lib::things::warned is outside"),
            ("a static atomic of a library",
             {**CLEAN, "libs/lib/lib/things/more.cpp": "#include <atomic>\nstatic std::atomic_flag once = ATOMIC_FLAG_INIT;\n"},
             "namespace-scope atomic once is outside"),
            ("an atomic the home does not declare",
             {**CLEAN, "libs/lib/lib/hooks/more.cpp": "namespace lib::hooks {\nstd::atomic<unsigned> other_id{1};\n}\n"},
             "namespace-scope atomic lib::hooks::other_id is outside"),
            ("a library slot without any home",
             {**{k: v for k, v in CLEAN.items() if "low/process_state" not in k},
              "libs/lib/lib/hooks/hooks.hpp": "#pragma once\nnamespace lib::hooks {\nvoid set_hook(int hook);\n}\n"},
             "is outside one libs/lib/…/process_state.hpp"),
            ("a slot in the home without its reason",
             {**CLEAN, "libs/lib/lib/low/process_state.hpp": HOME.replace("// Ids unique in the process.\n", "")},
             "process_state.hpp:9: namespace-scope atomic lib::hooks::next_id needs a comment above it"),
            ("two homes in one library",
             {**CLEAN, "libs/lib/lib/things/process_state.hpp": "#pragma once\n"},
             "libs/lib: two homes of process-wide state"),
            ("an app setter the table does not name",
             {**CLEAN, "src/low/clock/zone.hpp": "#pragma once\nnamespace tavrin::clock {\nvoid set_zone(int zone);\n}\n"},
             "src/low/clock/zone.hpp:3: free setter tavrin::clock::set_zone is process-wide state in the app"),
            ("an app atomic the table does not name",
             {**CLEAN, "src/low/clock/clock.cpp": "#include <atomic>\nnamespace tavrin::clock {\nvoid set_clock(long) {}\n"
                                                  "namespace {\nstd::atomic<long> offset{0};\n}\n}\n"},
             "src/low/clock/clock.cpp:5: namespace-scope atomic tavrin::clock::offset is process-wide state in the app"),
            ("a table row without a reason",
             {**CLEAN, "src/process_state.txt": "low/clock/clock.hpp | set_clock |\n"},
             "process_state.txt:1: set_clock needs the reason it must be process-wide"),
            ("a table row that names no slot",
             {**CLEAN, "src/process_state.txt": CLEAN["src/process_state.txt"]
              + "low/clock/clock.hpp | set_speed | the speed is the process's\n"},
             "process_state.txt:3: low/clock/clock.hpp holds no slot named set_speed any more"),
            ("a table row of the wrong shape",
             {**CLEAN, "src/process_state.txt": CLEAN["src/process_state.txt"] + "low/clock/clock.hpp\n"},
             "process_state.txt:3: expected 'file | name | reason'"),
        ]
        for name, tree, message in cases:
            with self.subTest(name):
                code, printed = run(tree)
                self.assertEqual(code, 1, printed)
                self.assertIn(message, printed)

    def test_the_report_names_every_slot_and_its_reason(self):
        code, printed = run(CLEAN, "--report")
        self.assertEqual(code, 0, printed)
        self.assertIn("process-wide state: 2 free setters and 2 namespace-scope atomics", printed)
        self.assertIn("libs/lib/lib/low/process_state.hpp: 1 setters, 2 atomics", printed)
        self.assertIn("8: free setter lib::hooks::set_hook", printed)
        self.assertIn("src/low/clock/clock.hpp:3: free setter tavrin::clock::set_clock — the clock is the machine's",
                      printed)
        # What the rule leaves alone: members, functions that change what they are handed or answer
        # with a value, file-local ones, atomics of a thread, of a function or of a test, and text
        # in strings and comments.
        for not_a_slot in ("set_size", "set_default", "set_friend", "set_colour", "set_ids", "install_folder_of",
                           "counter", "mine", "Flag", "quoted", "commented", "set_local", "set_static", "inside",
                           "seen", "set_for_test", "fakes", "set_now", "set_reader"):
            self.assertNotIn(not_a_slot, printed)


if __name__ == "__main__":
    unittest.main()

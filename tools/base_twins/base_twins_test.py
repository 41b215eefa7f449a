#!/usr/bin/env python3
"""Tests of base_twins.py: a copy of each row's helper planted in a small tree of its own."""

import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import base_twins  # noqa: E402

# A tree with no copy: each helper in its own file, and the look-alikes that are none.
CLEAN = {
    "libs/base/base/thread.hpp": "try {\n  fn();\n} catch (...) {\n  panicked->store(true, std::memory_order_release);\n"
                                 "  throw;\n}\nstd::thread t(run);\n",
    "libs/base/base/process.cpp": "posix_spawnp(&pid, file, &actions, &attributes, args, env);\n",
    "libs/base/base/fd.cpp": "if (old >= 0) ::close(old);\n",
    "libs/base/base/durable.cpp": "if (::rename(temp.c_str(), target.c_str()) != 0) {}\n",
    "libs/base/base/unicode_text.cpp": "return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;\n"
                                       "text.find_first_not_of(\" \\t\");\n(c & 0xC0) == 0x80;\n",
    "libs/base/base/json.cpp": "auto tree = nlohmann::json::parse(text); out = tree.dump();\n",
    "libs/platform/platform/http.cpp": "#include <curl/curl.h>\nCURL* c = nullptr; curl_easy_perform(c);\n",
    "libs/kivra/kivra/window/gpu_on_xvfb_test.cpp": "video = kivra::window::start_video().has_value();\n",
    "tests/support/allocations/allocation_count.cpp": "void* operator new(std::size_t size) { return malloc(size); }\n",
    "libs/base/base/pcm16.cpp": "return std::int16_t(std::lround(double(sample) * 32767.0));\n",
    # Reading 16-bit samples back divides by the same scale: no copy of the conversion.
    "src/sound/audio/read.cpp": "out[i] = static_cast<float>(in[i]) / 32767.0F;\n",
    # Names that only look like a copy: a comment, a function named close, a member rename, a test's
    # own thread.
    "src/shell/view/view.cpp": "// Not std::thread(, nor ::close(fd): base has both.\nclose(state, tx);\n"
                               "/* fork() is\n   never called */ roster.rename(\"a\");\n",
    "src/shell/view/view_test.cpp": "std::thread t([] {});\nstd::getline(in, line);\n",
    "libs/kivra/kivra/window/sdl_window_test.cpp": "// start_video() is tested where it is started\n",
}

# One planted copy per row: the row, the file and its text.
PLANTED = [
    ("thread", "src/voice/dictation/worker.cpp", "std::thread worker([] {});\n"),
    ("json", "libs/kivra/kivra/tooling/dump.cpp", "std::cout << value.dump();\n"),
    ("wav", "src/sound/audio/header.cpp", "std::memcpy(out, \"RIFF\", 4);\n"),
    ("line reader", "libs/capture_core/capture_core/lines.cpp", "while (std::getline(in, line)) {}\n"),
    ("descriptor", "libs/platform/platform/probe.cpp", "const int fd = ::open(path, O_RDONLY);\n::close(fd);\n"),
    ("descriptor", "libs/platform/platform/stop.cpp", "close(state->stop_fd);\n"),
    ("panicked flag", "libs/capture_core/capture_core/tap.cpp",
     "try {\n  run();\n} catch (...) {\n  panicked->store(true, std::memory_order_release);\n  throw;\n}\n"),
    ("child start", "src/voice/capture_host/probe.cpp", "::posix_spawn(&pid, program, &actions, nullptr, argv, environ);\n"),
    ("child start", "tests/support/support/daemon.cpp", "const pid_t pid = fork();\n"),
    ("temp and rename", "src/conversations/meeting/rolling.cpp", "std::rename(temporary.c_str(), target.c_str());\n"),
    ("temp and rename", "src/conversations/meeting/keep.cpp", "fs::rename(temp, folder / \"kept\", ec);\n"),
    ("ascii case", "libs/marvex_capture/marvex_capture/names.cpp", "c = static_cast<char>(std::tolower(c));\n"),
    ("ascii case", "libs/kivra/kivra/tooling/words.cpp", "if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');\n"),
    ("ascii trim", "libs/kivra/kivra/text/families.cpp", "const auto first = name.find_first_not_of(\" \\t\");\n"),
    # A folder named like the build's is looked in below the top.
    ("ascii trim", "src/shell/kivra_ui/builders/media.cpp",
     "while (!media.empty() && media.front() == ' ') media.remove_prefix(1);\n"),
    ("utf-8 step", "libs/kivra/kivra/text/icons.cpp",
     "while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;\n"),
    ("pcm16", "src/conversations/meeting/stream/chunk.cpp", "out.push_back(std::int16_t(std::lround(x * 32767.0)));\n"),
    ("pcm16", "libs/kivra/kivra/recorder/tone.cpp", "const float scaled = 32767.0F * sample;\n"),
    ("libcurl", "libs/kivra/kivra/video/fetch.cpp", "#include <curl/curl.h>\n"),
    ("xvfb gpu suite", "libs/kivra/kivra/overlay_host/window_test.cpp", "video = window::start_video().has_value();\n"),
    ("counting allocator", "bench/paths_bench.cpp", "void* operator new(std::size_t n) { return std::malloc(n); }\n"),
]


def run(tree, exceptions=None, *flags):
    with tempfile.TemporaryDirectory() as root:
        for relative, text in tree.items():
            path = os.path.join(root, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as out:
                out.write(text)
        table = os.path.join(root, "exceptions.txt")
        with open(table, "w", encoding="utf-8") as out:
            out.write(exceptions or "")
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            code = base_twins.main([*flags, "--exceptions", table, root])
        return code, printed.getvalue()


class BaseTwins(unittest.TestCase):
    def test_a_clean_tree_passes(self):
        code, printed = run(CLEAN)
        self.assertEqual(code, 0, printed)

    def test_every_row_is_planted_at_least_once(self):
        self.assertEqual({row for row, _, _ in PLANTED}, base_twins.ROW_NAMES)

    def test_each_planted_copy_fails_with_its_row_and_what_to_use(self):
        uses = {row.name: row.use for row in base_twins.ROWS}
        for row, path, text in PLANTED:
            with self.subTest(row=row, path=path):
                code, printed = run({**CLEAN, path: text})
                self.assertEqual(code, 1, printed)
                self.assertIn(f"{path}:", printed)
                self.assertIn(f"a hand-written {row}: use {uses[row]}", printed)

    def test_an_exception_with_its_reason_keeps_a_copy(self):
        for row, path, text in PLANTED:
            with self.subTest(row=row, path=path):
                code, printed = run({**CLEAN, path: text}, f"{row} | {path} | it needs its own for a reason\n")
                self.assertEqual(code, 0, printed)

    def test_the_exceptions_table_is_held_to_its_form(self):
        row, path, text = PLANTED[0]
        cases = [
            ("an exception no copy needs", CLEAN, f"{row} | {path} | kept for nothing\n",
             f"'{path}' is an exception for '{row}' that no copy needs any more"),
            ("an exception without a reason", {**CLEAN, path: text}, f"{row} | {path}\n", "expected 'row | path | reason'"),
            ("an exception with an empty reason", {**CLEAN, path: text}, f"{row} | {path} | \n",
             "expected 'row | path | reason'"),
            ("an exception of no row", {**CLEAN, path: text}, f"threads | {path} | a reason\n", "'threads' is not a row"),
            ("an exception listed twice", {**CLEAN, path: text}, f"{row} | {path} | one\n{row} | {path} | two\n",
             "is listed twice"),
        ]
        for name, tree, table, message in cases:
            with self.subTest(name):
                code, printed = run(tree, table)
                self.assertEqual(code, 1, printed)
                self.assertIn(message, printed)

    def test_an_exception_for_one_row_keeps_no_copy_of_another(self):
        path = "src/voice/capture_host/probe.cpp"
        code, printed = run({**CLEAN, path: "::posix_spawn(&pid, p, a, nullptr, v, e);\n::close(fd);\n"},
                            f"child start | {path} | starts a program of its own\n")
        self.assertEqual(code, 1, printed)
        self.assertIn("a hand-written descriptor", printed)
        self.assertNotIn("a hand-written child start", printed)

    def test_the_report_names_each_kept_copy_with_its_reason(self):
        row, path, text = PLANTED[0]
        code, printed = run({**CLEAN, path: text}, f"{row} | {path} | the reason it keeps one\n", "--report")
        self.assertEqual(code, 0, printed)
        self.assertIn(f"{row}: 1 file(s)", printed)
        self.assertIn(f"{path}: the reason it keeps one", printed)


if __name__ == "__main__":
    unittest.main()

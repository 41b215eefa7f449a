#!/usr/bin/env python3
"""Tests of function_length.py on small planted trees: the reader's cases write a source into a
temporary folder and measure it against a bound of 10 lines; the limits' cases plant a tree with
product folders, tests and a list of reasons, and run the check at its real bounds."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import function_length  # noqa: E402

BOUND = 10


def body(lines):
    """Statements that make a definition with a one-line head and a closing brace `lines` long."""
    return "  step();\n" * (lines - 2)


LONG = body(BOUND + 1)
AT_BOUND = body(BOUND)

# Code that fools a naive brace counter: braces in literals, comments and macros, and a long
# brace-initialized table, which is data, not a function.
TRAPS = (
    '#include "x.hpp"\n'
    "#define OPEN {\n"
    "#define LONG_MACRO(x) \\\n  do { \\\n  } while (0)\n"
    "namespace a {\n"
    'const char* kOpen = "{ { {";\n'
    "const char kBrace = '{';\n"
    "const int kMillion = 1'000'000;\n"
    'const char* kRaw = R"x(} } ")x";\n'
    "// } a closing brace in a comment\n"
    "/* { and an opening one */\n"
    "enum class Colour : int {\n" + "  red,\n" * BOUND + "};\n"
    "constexpr int kTable[] = {\n" + "  1,\n" * BOUND + "};\n"
    "struct Row {\n  int a = 0;\n  int twice() const { return a * 2; }\n};\n"
    "}  // namespace a\n"
)

# Each row: a name, a source, and the names and first lines the check must report.
CASES = [
    ("free function in nested namespaces",
     "namespace a::b {\nnamespace {\n\nvoid walk(int depth) {\n" + LONG + "}\n\n}  // namespace\n}\n",
     [("void walk", 4)]),
    ("member defined out of line",
     "namespace a {\nstd::optional<int> Core::route_key(const Key& key, bool held) const {\n" + LONG + "}\n}\n",
     [("std::optional<int> Core::route_key", 2)]),
    ("body that is mostly a lambda",
     "void paint() {\n  auto one = [&](int x) {\n" + body(BOUND - 1) + "  };\n}\n",
     [("void paint", 1)]),
    ("constructor with member initializers in braces",
     "Core::Core(int a)\n    : a_{a}, b_(a), c_{}\n{\n" + body(BOUND - 1) + "}\n",
     [("Core::Core", 1)]),
    ("inline member in a class of a header",
     "#pragma once\nclass Core final : public Base {\n public:\n  int spin(int x) const noexcept {\n" + LONG +
     "  }\n\n private:\n  int a_ = 0;\n};\n",
     [("int spin", 4)]),
    ("template function with a trailing return type",
     "template <typename T, int N = 3>\nauto sum(T t) -> decltype(t + N) {\n" + body(BOUND) + "}\n",
     [("auto sum", 1)]),
    ("assignment operator",
     "Core& Core::operator=(Core&& other) noexcept {\n" + LONG + "}\n",
     [("Core& Core::operator=", 1)]),
    ("test macro",
     "TEST(KeyRouting, TabMovesFocus) {\n" + LONG + "}\n",
     [("TEST", 1)]),
    ("lambda held at namespace scope",
     "const auto walk = [](int x) {\n" + LONG + "};\n",
     [("walk", 1)]),
    ("long function after the traps",
     TRAPS + "void after() {\n" + LONG + "}\n",
     [("void after", TRAPS.count("\n") + 1)]),
    ("traps alone", TRAPS, []),
    ("function at the bound",
     "void short_enough() {\n" + AT_BOUND + "}\nvoid also() {}\n", []),
    ("declarations and defaulted members",
     "struct S {\n  S() = default;\n  void f();\n  int g(int) const;\n};\n" + "void h(int);\n" * BOUND, []),
]


def plant(folder, files):
    for relative, text in files.items():
        path = os.path.join(folder, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)


class FunctionLengthTest(unittest.TestCase):
    def test_planted_sources(self):
        for name, source, expected in CASES:
            with self.subTest(name):
                with tempfile.TemporaryDirectory() as folder:
                    plant(folder, {"runtime/planted.cpp": source})
                    found = [(row[3], row[2]) for row in function_length.measure([folder]) if row[0] > BOUND]
                    self.assertEqual(found, expected)

    def test_lengths_are_counted_from_head_to_closing_brace(self):
        with tempfile.TemporaryDirectory() as folder:
            plant(folder, {"planted.cpp": "int f(int x)\n{\n" + body(5) + "}\n"})
            self.assertEqual([row[0] for row in function_length.measure([folder])], [6])

    def test_command_fails_on_a_long_function_in_a_sub_folder(self):
        with tempfile.TemporaryDirectory() as folder:
            plant(folder, {"clean/a.cpp": "void a() {\n" + AT_BOUND + "}\n",
                           "clean/b.hpp": TRAPS})
            command = [sys.executable, os.path.join(HERE, "function_length.py"), "--max", str(BOUND), folder]
            passed = subprocess.run(command, capture_output=True, text=True)
            self.assertEqual((passed.returncode, passed.stdout), (0, ""))

            plant(folder, {"deep/er/c.cpp": "\nvoid RuntimeCore::build_paint() {\n" + LONG + "}\n"})
            failed = subprocess.run(command, capture_output=True, text=True)
            self.assertEqual(failed.returncode, 1)
            self.assertIn(os.path.join("deep", "er", "c.cpp") + ":2: void RuntimeCore::build_paint is 11 lines",
                          failed.stdout)
            self.assertNotIn("a.cpp", failed.stdout)


def function(name, lines):
    """A definition `lines` long."""
    return f"void {name}() {{\n" + body(lines) + "}\n"


LIST = "tools/include_check/long_functions.txt"

# Each row: a name, the planted tree, and whether the check passes; a failing row also names the
# words the failure must print.
LIMITS = [
    ("a function over 300 lines fails though it is listed",
     {"src/a/long.cpp": function("walk", 301), LIST: "src/a/long.cpp | walk | a reason\n"},
     False, "src/a/long.cpp:1: void walk is 301 lines, over the bound of 300"),
    ("a function of 300 lines with its reason passes",
     {"src/a/long.cpp": function("walk", 300), LIST: "src/a/long.cpp | walk | a reason\n"}, True, ""),
    ("a function over 150 lines without a reason fails",
     {"libs/x/x/long.cpp": function("walk", 151)},
     False, "libs/x/x/long.cpp:1: void walk is 151 lines, over 150 without a reason"),
    ("a function over 150 lines with its reason passes",
     {"libs/x/x/long.cpp": function("walk", 151), LIST: "# path | function | reason\n\n"
      "libs/x/x/long.cpp | walk | one pass over the table\n"}, True, ""),
    ("a reason for another file's function does not count",
     {"libs/x/x/long.cpp": function("walk", 151), "libs/x/x/other.cpp": function("walk", 151),
      LIST: "libs/x/x/other.cpp | walk | one pass over the table\n"},
     False, "libs/x/x/long.cpp:1: void walk is 151 lines, over 150 without a reason"),
    ("a listed function no longer over 150 lines is stale",
     {"helper/long.cpp": function("walk", 150), LIST: "helper/long.cpp | walk | once long\n"},
     False, LIST + ":1: helper/long.cpp | walk is stale"),
    ("a listed function that no longer exists is stale",
     {"helper/long.cpp": function("walk", 151),
      LIST: "helper/long.cpp | walk | one pass\nhelper/gone.cpp | gone | once long\n"},
     False, LIST + ":2: helper/gone.cpp | gone is stale"),
    ("a line of the list without a reason fails",
     {"helper/long.cpp": function("walk", 10), LIST: "helper/long.cpp | walk\n"},
     False, LIST + ":1: not `path | function | reason`"),
    ("a file over 1,000 lines fails",
     {"bridges/b/big.cpp": "// filler\n" * 1001}, False, "bridges/b/big.cpp: 1001 lines, over the bound of 1000"),
    ("a file of 1,000 lines passes", {"bridges/b/big.cpp": "// filler\n" * 1000}, True, ""),
    ("tests and their support are not counted",
     {"src/a/long_test.cpp": function("walk", 400) + "// filler\n" * 1000,
      "src/a/long_test.hpp": function("walk", 400), "src/a/long_fuzz.cpp": function("walk", 400),
      "src/a/long_test_support.hpp": function("walk", 400), "libs/x/x/test_graph.cpp": function("walk", 400),
      "libs/x/x/testing/support.cpp": function("walk", 400), "libs/x/x/testdata/big.inc": "// filler\n" * 1001,
      "src/a/fixtures/big.cpp": function("walk", 400), "tests/e2e/long.cpp": function("walk", 400),
      "bench/long.cpp": function("walk", 400)}, True, ""),
]


class LimitsTest(unittest.TestCase):
    def test_planted_trees(self):
        for name, files, passes, words in LIMITS:
            with self.subTest(name):
                with tempfile.TemporaryDirectory() as root:
                    plant(root, {"src/a/short.cpp": function("short_enough", 10), **files})
                    command = [sys.executable, os.path.join(HERE, "function_length.py"), "--root", root]
                    ran = subprocess.run(command, capture_output=True, text=True)
                    self.assertEqual(ran.returncode, 0 if passes else 1, ran.stdout)
                    self.assertIn(words, ran.stdout)
                    self.assertEqual(len(ran.stdout.splitlines()), 0 if passes else 1, ran.stdout)


if __name__ == "__main__":
    unittest.main()

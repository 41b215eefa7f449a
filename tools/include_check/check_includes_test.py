#!/usr/bin/env python3
"""Tests of check_includes.py: each kind of problem planted in a small tree of its own."""

import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_includes  # noqa: E402

AREAS = """\
low  |      | base sodium
high | low  | base kivra
"""

README = """\
# The tree

| module | area | what it holds |
|---|---|---|
| `files` | low | files |
| `settings` | low | the settings and their store (`store/`) |
| `window` | high | the window |

A table after the map is none of its rows:

| `other` | low | not a module |
"""

# A tree with no problem: two areas with three modules, headers in their folders' namespaces, and
# the README's map of the modules.
CLEAN = {
    "areas.txt": AREAS,
    "README.md": README,
    "low/files/files.hpp": "#pragma once\n#include <string>\n#include \"base/file.hpp\"\nnamespace tavrin::files {\n}\n",
    "low/files/files.cpp": "#include \"files/files.hpp\"\n#include <sodium.h>\n#include <unistd.h>\n",
    "low/files/files_test.cpp": "#include <gtest/gtest.h>\n#include \"support/temp.hpp\"\n",
    "low/settings/settings.hpp": "#pragma once\n#include \"files/files.hpp\"\nnamespace tavrin::settings {\n}\n",
    "low/settings/store/store.hpp": "#pragma once\nnamespace tavrin::settings::store {\n}\n",
    "low/settings/reader.hpp": "#pragma once\nnamespace tavrin::files {\nclass File;\nstruct Folder;\n}  // namespace tavrin::files\n"
                               "namespace tavrin::settings::reader::detail {\nint depth();\n}\n",
    "low/settings/fake_test.hpp": "#pragma once\nnamespace tavrin::settings::testing {\nint fake();\n}\n",
    "high/window/window.hpp": "#pragma once\n#include \"settings/settings.hpp\"\n#include \"kivra/el.hpp\"\n"
                              "namespace tavrin::window {\n}\n",
    "high/main.cpp": "#include \"window/window.hpp\"\n",
}

# The window module in floors: its state at the bottom, a shared piece, two pages, the composing
# view on top; tests and the tests' fixtures stand outside the floors.
FLOORS = """\
data      | state
pieces    | pieces
pages     | home about
window    | view window
test code | fixtures
"""
FLOORED = {
    **CLEAN,
    "high/window/floors.txt": FLOORS,
    "high/window/state.hpp": "#pragma once\nnamespace tavrin::window {\n}\n",
    "high/window/pieces/row.hpp": "#pragma once\n#include \"window/state.hpp\"\nnamespace tavrin::window::pieces {\n}\n",
    "high/window/home/page.cpp": "#include \"window/pieces/row.hpp\"\n#include \"window/state.hpp\"\n",
    "high/window/about/page.hpp": "#pragma once\nnamespace tavrin::window::about {\n}\n",
    "high/window/about/page.cpp": "#include \"window/about/page.hpp\"\n#include \"window/home/page.hpp\"\n",
    "high/window/home/page.hpp": "#pragma once\nnamespace tavrin::window::home {\n}\n",
    "high/window/view.cpp": "#include \"window/about/page.hpp\"\n#include \"window/window.hpp\"\n",
    "high/window/fixtures/tree.hpp": "#pragma once\n#include \"window/view.hpp\"\n",
    "high/window/view.hpp": "#pragma once\nnamespace tavrin::window {\n}\n",
    "high/window/pieces/row_test.cpp": "#include \"window/fixtures/tree.hpp\"\n#include \"window/home/page.hpp\"\n",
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
            code = check_includes.main([*flags, root])
        return code, printed.getvalue()


class CheckIncludes(unittest.TestCase):
    def test_a_clean_tree_passes(self):
        code, printed = run(CLEAN)
        self.assertEqual(code, 0, printed)

    def test_each_planted_problem_fails_with_its_message(self):
        cases = [
            ("an upward include", {**CLEAN, "low/files/up.cpp": "#include \"window/window.hpp\"\n"},
             "includes \"window/window.hpp\" of area 'high'; area 'low' may include: no other area"),
            ("a library the area does not name", {**CLEAN, "low/files/draw.cpp": "#include <kivra/runtime/runtime.hpp>\n"},
             "of the library 'kivra'; area 'low' may include the libraries: base sodium"),
            ("a library the check does not know", {**CLEAN, "low/files/odd.cpp": "#include <odd/odd.h>\n"},
             "in no library the check knows"),
            ("a test library outside test code", {**CLEAN, "low/files/fake.cpp": "#include <gtest/gtest.h>\n"},
             "test library header \"gtest/gtest.h\" outside test code"),
            ("a module cycle", {**CLEAN, "low/files/files.cpp": "#include \"settings/settings.hpp\"\n"},
             "a cycle of modules in area 'low': files -> settings"),
            ("a module in two areas", {**CLEAN, "high/files/more.cpp": "\n"},
             "module 'files' stands in the areas low, high"),
            ("a file outside every area", {**CLEAN, "loose.cpp": "\n"},
             "src/loose.cpp: belongs to no module of an area"),
            ("a header outside its namespace's folder",
             {**CLEAN, "low/files/query.hpp": "#pragma once\nnamespace tavrin::settings::query {\nint find();\n}\n"},
             "namespace tavrin::settings::query is neither its folder's (tavrin::files)"),
            ("an inline namespace outside its folder",
             {**CLEAN, "low/settings/store/keys.hpp": "#pragma once\nnamespace tavrin::settings::inline keys {\nint key();\n}\n"},
             "namespace tavrin::settings::keys is neither its folder's (tavrin::settings::store)"),
            ("a nested namespace with a module's name",
             {**CLEAN, "high/window/settings.hpp": "#pragma once\nnamespace tavrin::window::settings {\nint get();\n}\n"},
             "the nested namespace tavrin::window::settings takes the name of the module 'settings'"),
            ("an exception no header needs", {**CLEAN, "namespaces.txt": "low/files/files.hpp | kept for nothing\n"},
             "'low/files/files.hpp' is an exception no header needs any more"),
            ("an exception without a reason", {**CLEAN, "namespaces.txt": "low/files/files.hpp\n"},
             "expected 'header or namespace | reason'"),
            ("an exception whose reason is the check",
             {**CLEAN, "low/files/query.hpp": "#pragma once\nnamespace tavrin::settings::query {\nint find();\n}\n",
              "namespaces.txt": "low/files/query.hpp | kept here so the check passes\n"},
             "'kept here so the check passes' is no reason for 'low/files/query.hpp'"),
            ("an exception whose reason is a placeholder",
             {**CLEAN, "low/files/query.hpp": "#pragma once\nnamespace tavrin::settings::query {\nint find();\n}\n",
              "namespaces.txt": "low/files/query.hpp | TODO\n"},
             "'TODO' is no reason for 'low/files/query.hpp'"),
            ("a folder that shadows an include",
             {**CLEAN, "high/window/files/files.hpp": "#pragma once\n",
              "high/window/view.cpp": "#include \"files/files.hpp\"\n"},
             "\"files/files.hpp\" is found beside the file, in src/high/window/files/files.hpp, before "
             "src/low/files/files.hpp"),
            ("a module without its README row", {**CLEAN, "high/tray/tray.cpp": "\n"},
             "src/high/tray/: the module 'tray' has no row in src/README.md's module table"),
            ("a module whose folder holds only folders",
             {**CLEAN, "high/tray/menu/menu.cpp": "\n"}, "the module 'tray' has no row"),
            ("a README row in the wrong area", {**CLEAN, "README.md": README.replace("`window` | high", "`window` | low")},
             "the module 'window' is in the area 'high', not 'low'"),
            ("a README row for a module that is gone",
             {**CLEAN, "README.md": README.replace("| `window` | high | the window |\n",
                                                   "| `window` | high | the window |\n| `tray` | high | the tray |\n")},
             "a row for the module 'tray', which src/ has no folder for"),
            ("a README row twice",
             {**CLEAN, "README.md": README.replace("| `window` | high | the window |\n",
                                                   "| `window` | high | the window |\n| `files` | low | again |\n")},
             "a second row for the module 'files'"),
            ("a README without the table", {**CLEAN, "README.md": "# The tree\n"}, "src/README.md: has no module table"),
            ("no README", {key: text for key, text in CLEAN.items() if key != "README.md"}, "src/README.md: missing"),
            ("an area naming a later one", {**CLEAN, "areas.txt": "low | high | base\nhigh | low | base kivra\n"},
             "area 'low' may include 'high', which is declared after it"),
        ]
        for name, tree, message in cases:
            with self.subTest(name):
                code, printed = run(tree)
                self.assertEqual(code, 1, printed)
                self.assertIn(message, printed)

    def test_downward_includes_and_tests_pass_the_floors(self):
        code, printed = run(FLOORED, "--report")
        self.assertEqual(code, 0, printed)
        self.assertIn("high/window: data: state; pieces: pieces; pages: home about; window: view window", printed)

    def test_each_planted_floor_problem_fails_with_its_place(self):
        cases = [
            ("an upward include", {**FLOORED, "high/window/pieces/row.cpp": "\n#include \"window/home/page.hpp\"\n"},
             "src/high/window/pieces/row.cpp:2: includes \"window/home/page.hpp\" upward: 'pieces' is on "
             "floor 2 (pieces), 'home' on floor 3 (pages)"),
            ("an upward include from a top-level file", {**FLOORED, "high/window/state.cpp": "#include \"window/view.hpp\"\n"},
             "src/high/window/state.cpp:1: includes \"window/view.hpp\" upward: 'state' is on floor 1 (data), "
             "'view' on floor 4 (window)"),
            ("an upward include beside the file", {**FLOORED, "high/window/pieces/row.cpp": "#include \"../home/page.hpp\"\n"},
             "'pieces' is on floor 2 (pieces), 'home' on floor 3 (pages)"),
            ("two pages of one floor including each other",
             {**FLOORED, "high/window/home/page.cpp": "#include \"window/about/page.hpp\"\n"},
             "src/high/window/about/page.cpp:2: 'about' and 'home' of floor 3 (pages) include each other"),
            ("a folder missing from the table", {**FLOORED, "high/window/help/page.cpp": "\n"},
             "src/high/window/help: is on no floor of src/high/window/floors.txt"),
            ("a top-level file missing from the table", {**FLOORED, "high/window/links.hpp": "#pragma once\n"},
             "src/high/window/links: is on no floor"),
            ("a name the tree has not", {**FLOORED, "high/window/floors.txt": FLOORS + "top | gone\n"},
             "'gone' names no folder or top-level file of src/high/window/"),
            ("a folder on two floors", {**FLOORED, "high/window/floors.txt": FLOORS + "top | home\n"},
             "'home' stands on two floors"),
        ]
        for name, tree, message in cases:
            with self.subTest(name):
                code, printed = run(tree)
                self.assertEqual(code, 1, printed)
                self.assertIn(message, printed)

    def test_an_inline_namespace_names_its_folder(self):
        # A folder whose names its module's namespace reaches as its own: the folder is the inline part.
        tree = {**CLEAN, "low/settings/store/keys.hpp": "#pragma once\nnamespace tavrin::settings::inline store {\nint key();\n}\n"
                                                         "namespace tavrin::settings::inline store::keys {\nint code();\n}\n"}
        code, printed = run(tree)
        self.assertEqual(code, 0, printed)

    def test_an_exception_with_its_reason_is_accepted(self):
        code, printed = run({
            **CLEAN,
            "high/window/settings.hpp": "#pragma once\nnamespace tavrin::window::settings {\nint get();\n}\n",
            "low/files/query.hpp": "#pragma once\nnamespace tavrin::settings::query {\nint find();\n}\n",
            "namespaces.txt": "# header or namespace | reason\n"
                              "tavrin::window::settings | the window's own settings keep their name\n"
                              "low/files/query.hpp | the query names its module\n",
        })
        self.assertEqual(code, 0, printed)

    def test_the_report_lists_areas_and_libraries(self):
        code, printed = run(CLEAN, "--report")
        self.assertEqual(code, 0)
        self.assertIn("high: low / low; base kivra / kivra", printed)
        self.assertIn("no cycle", printed)


if __name__ == "__main__":
    unittest.main()

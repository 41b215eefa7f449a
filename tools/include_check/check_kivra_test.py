#!/usr/bin/env python3
"""Tests of check_kivra.py on small planted trees: each case writes a table and a few sources into
a temporary folder and runs the check on it."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_kivra  # noqa: E402

TABLE = """\
# library | may include | folders
low       |             | base_layer
mid       | low         | middle other
top       | mid         | upper
"""

# A tree that keeps to the table: each file includes only its own library and those below.
CLEAN = {
    "base_layer/a.hpp": "#pragma once\n",
    "middle/b.hpp": '#include "kivra/base_layer/a.hpp"\n',
    "other/c.hpp": '#include <kivra/middle/b.hpp>\n#include "base/panic.hpp"\n#include "quad_vert.h"\n',
    "upper/d.cpp": '#include "kivra/other/c.hpp"\n#include "kivra/base_layer/a.hpp"\n',
    # Tests link the libraries above the one they test.
    "base_layer/a_test.cpp": '#include "kivra/upper/d.hpp"\n',
}


# The README's map of TABLE: folders written `folder/`, prose and other libraries around them.
README = """\
# Kivra

## Layers, bottom up

| library | holds | may include |
|---|---|---|
| `low` | `base_layer/`: the lowest things (`base_layer/a.hpp`) | base |
| `mid` | `middle/` (the middle, below `other/`), `other/` | `low`, kivra_layout |
| `top` | `upper/` | `mid`, SDL |

## More

| library | not a layer |
|---|---|
"""


def run(files, table=TABLE, readme=README):
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "layers.txt"), "w", encoding="utf-8") as out:
            out.write(table)
        if readme is not None:
            with open(os.path.join(folder, "README.md"), "w", encoding="utf-8") as out:
                out.write(readme)
        for relative, text in files.items():
            path = os.path.join(folder, "kivra", relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as out:
                out.write(text)
        problems, _ = check_kivra.check(folder)
        return [p.replace(folder + os.sep, "") for p in problems]


class CheckKivraTest(unittest.TestCase):
    def test_clean_tree_passes(self):
        self.assertEqual(run(CLEAN), [])

    def test_planted_violations_fail(self):
        cases = [
            ("upward include", {"base_layer/bad.cpp": '#include "kivra/middle/b.hpp"\n'}, "an upward include"),
            ("upward include with angle brackets", {"middle/bad.hpp": "#include <kivra/upper/d.hpp>\n"},
             "an upward include"),
            ("cycle inside a library", {"middle/loop.hpp": '#include "kivra/other/c.hpp"\n'},
             "folders middle, other include each other"),
            ("loose header at the top", {"loose.hpp": "#pragma once\n"}, "belongs to no library"),
            ("folder in no library", {"stray/e.hpp": "#pragma once\n"}, "belongs to no library"),
            ("include of a loose header", {"upper/f.cpp": '#include "kivra/loose.hpp"\n'}, "no library"),
            ("include of the app", {"upper/g.cpp": '#include "app_settings/settings.hpp"\n'},
             "no Kivra library"),
        ]
        for name, planted, expected in cases:
            with self.subTest(name):
                problems = run({**CLEAN, **planted})
                self.assertTrue(any(expected in p for p in problems), problems)

    def test_bad_tables_fail(self):
        cases = [
            ("library declared after", TABLE.replace("low       |             |", "low       | top         |"),
             "declared after it"),
            ("unknown library", TABLE.replace("mid       | low", "mid       | nowhere"), "not a library"),
            ("folder twice", TABLE.replace("| upper", "| upper middle"), "already in"),
            # Folders joined into one name would let them include each other: there is no such folder.
            ("folder not in the tree", TABLE.replace("middle other", "middle+other"), "is not in"),
        ]
        for name, table, expected in cases:
            with self.subTest(name):
                problems = run(CLEAN, table)
                self.assertTrue(any(expected in p for p in problems), problems)



# A room: runtime/ grouped into sub-folders. The entry at its top includes the sub-folders and each
# sub-folder includes the entry; between sub-folders the includes run one way.
ROOM_TABLE = """\
# library | may include | folders
low       |             | base_layer
room      | low         | runtime
"""

ROOM_README = """\
## Layers, bottom up

| library | holds | may include |
|---|---|---|
| `low` | `base_layer/` | base |
| `room` | `runtime/` | `low` |

## The runtime's floors, bottom up

| floor | folders |
|---|---|
| `all` | `nodes/`, `pointer/` |
"""

ROOM_CLEAN = {
    "base_layer/a.hpp": "#pragma once\n",
    # One floor, so that only the cycle check holds these two apart.
    "runtime/floors.txt": "# floor | folders\nall | nodes pointer\n",
    "runtime/runtime.hpp": '#include "kivra/runtime/pointer/hover.hpp"\n#include "kivra/runtime/nodes/types.hpp"\n',
    "runtime/runtime.cpp": '#include "kivra/runtime/runtime.hpp"\n#include "kivra/runtime/pointer/hover.hpp"\n',
    "runtime/runtime_test.cpp": '#include "kivra/runtime/runtime.hpp"\n',
    "runtime/nodes/types.hpp": '#include "kivra/base_layer/a.hpp"\n',
    "runtime/nodes/types.cpp": '#include "kivra/runtime/runtime.hpp"\n',
    "runtime/pointer/hover.hpp": '#include "kivra/runtime/nodes/types.hpp"\n',
    "runtime/pointer/hover.cpp": '#include "kivra/runtime/runtime.hpp"\n#include <kivra/runtime/nodes/types.hpp>\n',
    # Tests and test support are left out, as they are between libraries.
    "runtime/nodes/types_test.cpp": '#include "kivra/runtime/pointer/hover.hpp"\n',
    "runtime/nodes/testing/arena.hpp": '#include "kivra/runtime/pointer/hover.hpp"\n',
}


class RoomsTest(unittest.TestCase):
    def test_clean_room_passes(self):
        self.assertEqual(run(ROOM_CLEAN, ROOM_TABLE, ROOM_README), [])

    def test_planted_room_violations_fail(self):
        cycle = "sub-folders runtime/nodes, runtime/pointer include each other"
        cases = [
            ("two sub-folders include each other", {"runtime/nodes/walk.cpp": '#include "kivra/runtime/pointer/hover.hpp"\n'},
             cycle),
            ("with angle brackets", {"runtime/nodes/walk.hpp": "#include <kivra/runtime/pointer/hover.hpp>\n"}, cycle),
            # A folder below a sub-folder is part of it.
            ("from a folder below a sub-folder", {"runtime/nodes/deep/walk.cpp": '#include "kivra/runtime/pointer/hover.hpp"\n'},
             cycle),
            ("round three sub-folders",
             {"runtime/keys/focus.hpp": '#include "kivra/runtime/pointer/hover.hpp"\n',
              "runtime/nodes/walk.hpp": '#include "kivra/runtime/keys/focus.hpp"\n'},
             "sub-folders runtime/keys, runtime/nodes, runtime/pointer include each other"),
            # Another file at the top would be a way round the check, since the top makes no edge.
            ("a source at the top beside the entry", {"runtime/hover_rules.cpp": '#include "kivra/runtime/nodes/types.hpp"\n'},
             "kivra/runtime/hover_rules.cpp: at the top of runtime/"),
            ("a header at the top beside the entry", {"runtime/loose.hpp": "#pragma once\n"},
             "kivra/runtime/loose.hpp: at the top of runtime/"),
        ]
        for name, planted, expected in cases:
            with self.subTest(name):
                problems = run({**ROOM_CLEAN, **planted}, ROOM_TABLE, ROOM_README)
                self.assertTrue(any(expected in p for p in problems), problems)

    def test_runtime_hands_out_records_to_read_only(self):
        header = ('#pragma once\n#include "kivra/runtime/nodes/types.hpp"\n'
                  "class RuntimeCore {\n public:\n"
                  "  const records::Paint& paint() const { return paint_; }\n"
                  "  struct Hold {\n    records::Paint& held() { return paint; }\n  };\n"
                  "{planted}"
                  " private:\n  records::Paint& own_paint() { return paint_; }\n  records::Paint paint_;\n};\n")
        clean = run({**ROOM_CLEAN, "runtime/runtime.hpp": header.replace("{planted}", "")}, ROOM_TABLE, ROOM_README)
        self.assertEqual(clean, [])
        cases = [
            ("an accessor", "  records::Paint& paint() { return paint_; }\n", "RuntimeCore::paint hands out"),
            ("a nested record", "  static records::Pointer::PointerNodes& nodes(RuntimeCore& rt);\n",
             "RuntimeCore::nodes hands out a writable records::Pointer::PointerNodes"),
        ]
        for name, planted, expected in cases:
            with self.subTest(name):
                problems = run({**ROOM_CLEAN, "runtime/runtime.hpp": header.replace("{planted}", planted)},
                               ROOM_TABLE, ROOM_README)
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(expected, problems[0])
                self.assertIn("kivra/runtime/runtime.hpp:9:", problems[0])

    def test_the_tests_view_stays_in_tests(self):
        problems = run({**ROOM_CLEAN, "runtime/nodes/walk.cpp": "test_access(rt).paint();\n"}, ROOM_TABLE, ROOM_README)
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("kivra/runtime/nodes/walk.cpp: names test_access, which only tests", problems[0])
        allowed = {"runtime/nodes/walk_test.cpp": "test_access(rt).paint();\n",
                   "base_layer/testing/access.hpp": "struct RuntimeTestAccess {};\n"}
        self.assertEqual(run({**ROOM_CLEAN, **allowed}, ROOM_TABLE, ROOM_README), [])

    def test_runtime_befriends_only_the_steps_and_the_tests(self):
        # A friend that is neither a folder's steps nor the tests' view is a second way to write the
        # records, around the steps.
        header = ('#pragma once\n#include "kivra/runtime/nodes/types.hpp"\n'
                  "struct PointerSteps;\nclass RuntimeCore {\n public:\n"
                  "  friend struct PointerSteps;\n  friend struct RuntimeTestAccess;\n"
                  "{planted}"
                  "  struct Hold {\n    friend struct Walk;\n  };\n"
                  " private:\n  records::Paint paint_;\n};\n")
        tree = {**ROOM_CLEAN, "runtime/pointer/steps.hpp": "struct PointerSteps final {\n  static void hit();\n};\n",
                # A struct named like steps outside a steps.hpp is not a folder's steps.
                "runtime/nodes/walk.hpp": "struct WalkSteps {\n  static void walk();\n};\n"}
        clean = run({**tree, "runtime/runtime.hpp": header.replace("{planted}", "")}, ROOM_TABLE, ROOM_README)
        self.assertEqual(clean, [])
        cases = [
            ("a writable view", "  friend struct RoomRecords;\n", "RuntimeCore befriends RoomRecords"),
            ("a class", "  friend class ArenaScene;\n", "RuntimeCore befriends ArenaScene"),
            ("steps no folder declares", "  friend struct WalkSteps;\n", "RuntimeCore befriends WalkSteps"),
            ("a function", "  friend records::Paint& paint_of(RuntimeCore& rt);\n", "RuntimeCore befriends paint_of"),
        ]
        for name, planted, expected in cases:
            with self.subTest(name):
                problems = run({**tree, "runtime/runtime.hpp": header.replace("{planted}", planted)},
                               ROOM_TABLE, ROOM_README)
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(expected, problems[0])
                self.assertIn("kivra/runtime/runtime.hpp:8:", problems[0])

    def test_room_cycle_names_an_include_of_each_edge(self):
        problems = run({**ROOM_CLEAN, "runtime/nodes/walk.cpp": '\n#include "kivra/runtime/pointer/hover.hpp"\n'},
                       ROOM_TABLE, ROOM_README)
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("nodes -> pointer (kivra/runtime/nodes/walk.cpp:2)", problems[0])
        self.assertIn("pointer -> nodes (kivra/runtime/pointer/hover.", problems[0])


# A room on floors: nodes at the bottom, pointer above, paint at the top. Each folder declares its
# steps in its steps.hpp; the uses in the clean tree run down.
FLOORS = """\
# floor | folders
basics  | nodes
input   | pointer
paint   | paint
"""

FLOORS_README = ROOM_README.split("## The runtime's floors")[0] + """\
## The runtime's floors, bottom up

| floor | folders |
|---|---|
| `basics` | `nodes/`: the node arena |
| `input` | `pointer/`: hover and hits (below `paint/`) |
| `paint` | `paint/` (the regions it records for `pointer/`) |
"""

FLOORED = {
    "base_layer/a.hpp": "#pragma once\n",
    "runtime/floors.txt": FLOORS,
    "runtime/runtime.hpp": '#include "kivra/runtime/pointer/hover_record.hpp"\n',
    "runtime/runtime.cpp": '#include "kivra/runtime/paint/steps.hpp"\nvoid f() { PaintSteps::paint(rt); }\n',
    "runtime/nodes/steps.hpp": "struct NodeSteps {\n  static void walk();\n};\n",
    "runtime/nodes/types.hpp": "#pragma once\n",
    "runtime/pointer/hover_record.hpp": '#include "kivra/runtime/nodes/types.hpp"\n',
    "runtime/pointer/steps.hpp": "struct PointerSteps final {\n  static void hit();\n};\n",
    "runtime/pointer/hit.cpp": ('#include "kivra/runtime/nodes/steps.hpp"\n'
                                "// PaintSteps::regions is what paint recorded: read, not called.\n"
                                "void PointerSteps::hit() { NodeSteps::walk(); }\n"),
    "runtime/paint/steps.hpp": "struct PaintSteps {\n  static void paint();\n};\n",
    "runtime/paint/paint.cpp": ('#include "kivra/runtime/pointer/steps.hpp"\n'
                                "void PaintSteps::paint() { PointerSteps::hit(); NodeSteps::walk(); }\n"),
    # Tests call what they like.
    "runtime/nodes/walk_test.cpp": "void t() { PaintSteps::paint(); }\n",
}

UPWARD_CALL = {"runtime/pointer/hover.cpp": "void f() {\n  PaintSteps::paint();\n}\n"}


def floored(planted=None, floors=FLOORS, readme=FLOORS_README):
    return run({**FLOORED, "runtime/floors.txt": floors, **(planted or {})}, ROOM_TABLE, readme)


class FloorsTest(unittest.TestCase):
    def test_uses_down_and_from_the_entry_pass(self):
        self.assertEqual(floored(), [])

    def test_uses_up_fail_with_the_folders_and_their_floors(self):
        cases = [
            ("include", {"runtime/nodes/walk.cpp": '\n#include "kivra/runtime/pointer/hover_record.hpp"\n'},
             "kivra/runtime/nodes/walk.cpp:2: runtime/nodes includes a file of runtime/pointer, an upward "
             "include (floor basics below input"),
            ("include of a steps header", {"runtime/pointer/hover.hpp": '#include "kivra/runtime/paint/steps.hpp"\n'},
             "kivra/runtime/pointer/hover.hpp:1: runtime/pointer includes a file of runtime/paint"),
            ("call", UPWARD_CALL,
             "kivra/runtime/pointer/hover.cpp:2: runtime/pointer calls the steps of runtime/paint, an upward "
             "call (floor input below paint"),
            ("the entry includes steps", {"runtime/runtime.hpp": '#include "kivra/runtime/paint/steps.hpp"\n'},
             "kivra/runtime/runtime.hpp:1: the entry includes \"kivra/runtime/paint/steps.hpp\""),
        ]
        for name, planted, expected in cases:
            with self.subTest(name):
                problems = floored(planted)
                self.assertTrue(any(p.startswith(expected) for p in problems), problems)

    def test_the_owner_of_steps_is_where_its_struct_is_declared(self):
        # The same call passes once the struct is declared below the caller.
        moved = {"runtime/paint/steps.hpp": "struct Other {};\n",
                 "runtime/nodes/steps.hpp": "struct NodeSteps {};\nstruct PaintSteps {\n  static void paint();\n};\n"}
        self.assertEqual(floored({**UPWARD_CALL, **moved}), [])

    def test_bad_floor_tables_fail(self):
        cases = [
            ("a folder on no floor", FLOORS.replace("input   | pointer\n", ""), "names no floor for runtime/pointer/"),
            ("a folder not in the room", FLOORS.replace("| paint\n", "| paint spare\n"), "folder 'spare' is not in runtime/"),
            ("a folder twice", FLOORS.replace("| paint\n", "| paint nodes\n"), "folder 'nodes' is already on floor 'basics'"),
            ("a row of another shape", FLOORS + "stray\n", "expected 'floor | folders'"),
        ]
        for name, table, expected in cases:
            with self.subTest(name):
                problems = floored(floors=table)
                self.assertTrue(any(expected in p for p in problems), problems)

    def test_listed_upward_edges_are_held_exactly(self):
        listed = FLOORS + "pointer -> paint | 1 | not yet moved\n"
        self.assertEqual(floored(UPWARD_CALL, floors=listed), [])
        cases = [
            ("one use more", {**UPWARD_CALL, "runtime/pointer/more.cpp": '#include "kivra/runtime/paint/steps.hpp"\n'},
             "floors.txt:5: the upward edge pointer -> paint has 2 uses"),
            ("no longer occurs", {}, "floors.txt:5: the upward edge pointer -> paint no longer occurs"),
        ]
        for name, planted, expected in cases:
            with self.subTest(name):
                problems = floored(planted, floors=listed)
                self.assertTrue(any(expected in p for p in problems), problems)
        # A listed downward edge is no exemption.
        problems = floored(floors=FLOORS + "paint -> pointer | 2 | not yet moved\n")
        self.assertTrue(any("paint -> pointer runs down or sideways" in p for p in problems), problems)

    def test_folders_on_one_floor_may_not_use_each_other_round(self):
        one_floor = "basics | nodes pointer\npaint | paint\n"
        readme = FLOORS_README.replace("| `basics` | `nodes/`: the node arena |\n| `input` | `pointer/`",
                                       "| `basics` | `nodes/`, `pointer/`")
        problems = floored({"runtime/nodes/walk.cpp": "void w() { PointerSteps::hit(); }\n"}, one_floor, readme)
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("sub-folders runtime/nodes, runtime/pointer include each other", problems[0])

    def test_a_readme_floor_table_that_differs_fails(self):
        cases = [
            ("floor missing", FLOORS_README.replace("| `input` | `pointer/`: hover and hits (below `paint/`) |\n", ""),
             "the floor table names basics, paint; kivra/runtime/floors.txt has basics, input, paint"),
            ("folder on another floor", FLOORS_README.replace("| `paint` | `paint/`", "| `paint` | `paint/`, `nodes/`"),
             "floor 'paint' holds paint in kivra/runtime/floors.txt, but its row names nodes paint"),
            ("no table", FLOORS_README.replace("## The runtime's floors", "## Floors"), "has no floor table"),
        ]
        for name, readme, expected in cases:
            with self.subTest(name):
                problems = floored(readme=readme)
                self.assertTrue(any(expected in p for p in problems), problems)


class ReadmeTableTest(unittest.TestCase):
    """The README's layer table against layers.txt, on the clean tree."""

    def test_a_readme_that_differs_fails(self):
        cases = [
            ("folder missing from its row", README.replace(", `other/` |", " |"),
             "'mid' holds the folders middle other in layers.txt, but its row names middle (missing: other"),
            ("folder in the wrong row", README.replace(", `other/` |", " |").replace("`upper/` |", "`upper/`, `other/` |"),
             "'top' holds the folders upper in layers.txt, but its row names other upper (missing: none; "
             "not its own: other)"),
            ("may include differs", README.replace("`mid`, SDL", "`low`, SDL"),
             "'top' may include mid in layers.txt; the README says low"),
            ("may include too much", README.replace("`mid`, SDL", "`mid`, `low`, SDL"),
             "'top' may include mid in layers.txt; the README says low mid"),
            ("library missing", README.replace("| `top` | `upper/` | `mid`, SDL |\n", ""),
             "the layer table names low, mid; layers.txt declares low, mid, top"),
            ("libraries out of order",
             README.replace("| `low` | `base_layer/`: the lowest things (`base_layer/a.hpp`) | base |\n", "")
                   .replace("| `top` |", "| `low` | `base_layer/` | base |\n| `top` |"),
             "the layer table names mid, low, top"),
            ("no table under the heading", README.replace("## Layers, bottom up", "## Layers"), "has no layer table"),
            ("no README", None, "README.md: missing"),
        ]
        for name, readme, expected in cases:
            with self.subTest(name):
                problems = run(CLEAN, readme=readme)
                self.assertTrue(any(expected in p for p in problems), problems)

    def test_a_changed_table_needs_its_readme_row(self):
        table = TABLE.replace("| middle other", "| middle other spare")
        problems = run({**CLEAN, "spare/s.hpp": "#pragma once\n"}, table)
        self.assertTrue(any("'mid' holds the folders middle other spare" in p for p in problems), problems)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""Plants README layout tables beside small floor tables and checks what layout_table.py says."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import layout_table  # noqa: E402

RUNTIME_FLOORS = """# floor | folders
basics | nodes
frame  | frame
# upward edge | uses | why
nodes -> frame | 1 | not yet moved
"""
VIEW_FLOORS = """data      | state window_state
pages     | meetings
test code | fixtures
"""
ROWS = {
    "nodes": "| `libs/kivra/kivra/runtime/nodes/` | basics | the node arena |",
    "frame": "| `libs/kivra/kivra/runtime/frame/` | frame | the frame step |",
    "state": "| `src/shell/kivra_ui/state/` | data | the page states |",
    "window_state": "| `src/shell/kivra_ui/window_state` | data | the window's state |",
    "meetings": "| `src/shell/kivra_ui/meetings/` | pages | the Meetings page |",
    "fixtures": "| `src/shell/kivra_ui/fixtures/` | test code | the tests' support |",
}


def plant(rows):
    root = tempfile.mkdtemp()
    for relative, text in (("libs/kivra/kivra/runtime/floors.txt", RUNTIME_FLOORS),
                           ("src/shell/kivra_ui/floors.txt", VIEW_FLOORS)):
        os.makedirs(os.path.dirname(os.path.join(root, relative)), exist_ok=True)
        with open(os.path.join(root, relative), "w", encoding="utf-8") as out:
            out.write(text)
    with open(os.path.join(root, "README.md"), "w", encoding="utf-8") as out:
        out.write("# Tree\n\n## Layout\n\n| place | floor | what it holds |\n|---|---|---|\n")
        out.write("| `libs/kivra/kivra/runtime/` | | the runtime |\n")
        out.write("\n".join(rows) + "\n\n## Development\n\n| `src/shell/kivra_ui/elsewhere/` | x | not the layout |\n")
    return root


class LayoutTableTest(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("every unit on its floor", list(ROWS.values()), []),
            ("a folder without its row", [r for k, r in ROWS.items() if k != "meetings"],
             ["no row for `src/shell/kivra_ui/meetings`"]),
            ("a row on another floor", [r.replace("| frame |", "| basics |") if k == "frame" else r for k, r in ROWS.items()],
             ["on the floor 'basics' in the README; "]),
            ("a row that names no unit", list(ROWS.values()) + ["| `libs/kivra/kivra/runtime/gone/` | frame | old |"],
             ["`libs/kivra/kivra/runtime/gone/` names no floor unit"]),
            ("a unit named twice", list(ROWS.values()) + [ROWS["state"]], ["is named again"]),
        ]
        for name, rows, expected in cases:
            with self.subTest(name):
                problems = layout_table.check(plant(rows))
                self.assertEqual(len(problems), len(expected), problems)
                for fragment, problem in zip(expected, problems):
                    self.assertIn(fragment, problem)

    def test_a_readme_without_the_table_fails(self):
        root = plant([])
        with open(os.path.join(root, "README.md"), "w", encoding="utf-8") as out:
            out.write("# Tree\n")
        self.assertIn("has no", layout_table.check(root)[0])


if __name__ == "__main__":
    unittest.main()

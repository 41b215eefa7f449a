#!/usr/bin/env python3
"""Tests of scripts/compile, the build's compiler launcher, with a stand-in for ccache that writes
the dependency file it is told to write, or leaves it empty as a result cached with a lost one
would."""
import os
import subprocess
import tempfile
import unittest

LAUNCHER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "compile")

# Logs each call with its CCACHE_RECACHE, writes the -MF file (empty while EMPTY_DEPS is set and the
# call is no recache) and exits with STATUS.
STANDIN = """#!/bin/sh
echo "call recache=${CCACHE_RECACHE:-}" >> "$LOG"
previous=
for arg in "$@"; do
  if [ "$previous" = -MF ]; then
    if [ -n "$EMPTY_DEPS" ] && [ -z "$CCACHE_RECACHE" ]; then : > "$arg"; else echo "a.o: a.cpp" > "$arg"; fi
  fi
  previous=$arg
done
exit "${STATUS:-0}"
"""


class Launcher(unittest.TestCase):
    def run_launcher(self, empty_deps, status=0, depfile=True, memory_log=None):
        with tempfile.TemporaryDirectory() as folder:
            standin = os.path.join(folder, "ccache")
            with open(standin, "w") as f:
                f.write(STANDIN)
            os.chmod(standin, 0o755)
            log = os.path.join(folder, "log")
            deps = os.path.join(folder, "a.o.d")
            env = dict(os.environ, LOG=log, STATUS=str(status), EMPTY_DEPS="1" if empty_deps else "")
            env.pop("CCACHE_RECACHE", None)
            env.pop("TAVRIN_COMPILE_MEMORY", None)
            if memory_log:
                env["TAVRIN_COMPILE_MEMORY"] = memory_log
            args = ["c++", "-MD", "-MT", "a.o"] + (["-MF", deps] if depfile else []) + ["-o", "a.o", "-c", "a.cpp"]
            done = subprocess.run([LAUNCHER, standin, folder] + args, env=env, check=False)
            with open(log) as f:
                calls = f.read().splitlines()
            written = open(deps).read() if os.path.exists(deps) else None
            return done.returncode, calls, written

    def test_an_empty_dependency_file_makes_the_result_afresh(self):
        status, calls, written = self.run_launcher(empty_deps=True)
        self.assertEqual(status, 0)
        self.assertEqual(calls, ["call recache=", "call recache=1"])
        self.assertEqual(written, "a.o: a.cpp\n")

    def test_a_full_dependency_file_or_none_asked_for_is_one_call(self):
        for depfile in (True, False):
            status, calls, _ = self.run_launcher(empty_deps=False, depfile=depfile)
            self.assertEqual((status, calls), (0, ["call recache="]), depfile)

    def test_a_failed_compile_keeps_its_status_and_is_not_repeated(self):
        status, calls, _ = self.run_launcher(empty_deps=True, status=3)
        self.assertEqual((status, calls), (3, ["call recache="]))

    def test_the_memory_log_has_one_line_per_compile_and_keeps_its_status(self):
        with tempfile.TemporaryDirectory() as folder:
            memory = os.path.join(folder, "memory.tsv")
            for status in (0, 3):
                got, calls, written = self.run_launcher(empty_deps=True, status=status, memory_log=memory)
                self.assertEqual(got, status)
                # The launcher's own steps still run inside the measured call.
                self.assertEqual(calls, ["call recache=", "call recache=1"] if status == 0 else ["call recache="])
            with open(memory) as f:
                lines = [line.split("\t") for line in f.read().splitlines()]
            self.assertEqual([output for _, output in lines], ["a.o", "a.o"])
            self.assertTrue(all(kb.isdigit() and int(kb) > 0 for kb, _ in lines), lines)


if __name__ == "__main__":
    unittest.main()

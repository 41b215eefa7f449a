#!/usr/bin/env python3
"""Compiles every folder's batches of a target as one translation unit, syntax only.

    tools/batch_check/check_batches.py [BUILD_DIR] [JOBS]     (default: build/test, 4)

A folder with more files than one batch holds (cmake/tavrin_unity.cmake) is split in name order,
so a file added to it moves the files after it into other batches: two files whose file-local
names clash compile today only because they sit in different batches. Compiled as one, a folder
shows every such clash at once. Needs a configured build (its compile_commands.json); writes
nothing but a scratch file beside each folder's batches. A test executable's batches span all its
folders ("<folder>_tests_<n>.cpp"), so they are checked as one.
"""

import collections
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/test"
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    commands = os.path.join(build, "compile_commands.json")
    if not os.path.exists(commands):
        sys.exit(f"check_batches: no {commands}; configure first")
    with open(commands) as f:
        entries = json.load(f)
    # "<binary dir>/unity/<target>/<folder>_<n>.cpp": the batches of one folder of one target.
    folders = collections.defaultdict(list)
    for entry in entries:
        match = re.match(r"(.*/unity/[^/]+/.+)_(\d+)\.cpp$", entry["file"])
        if match:
            folders[match.group(1)].append((int(match.group(2)), entry))
    runs = []
    for stem, batches in sorted(folders.items()):
        if len(batches) < 2:
            continue  # one batch already holds the whole folder
        batches.sort(key=lambda batch: batch[0])
        whole = stem + "_whole.cpp"
        with open(whole, "w") as out:
            for _, entry in batches:
                with open(entry["file"]) as batch:
                    out.write(batch.read())
        entry = batches[0][1]
        args = shlex.split(entry["command"])
        if "-o" in args:
            at = args.index("-o")
            del args[at : at + 2]
        args = [arg for arg in args if arg not in (entry["file"], "-c")]
        runs.append((whole, args + ["-fsyntax-only", whole], entry["directory"]))

    def compile_whole(run):
        whole, args, directory = run
        result = subprocess.run(args, cwd=directory, capture_output=True, text=True)
        return whole, result.returncode, result.stderr

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for whole, code, stderr in pool.map(compile_whole, runs):
            if code == 0:
                print(f"ok    {os.path.relpath(whole, build)}")
                continue
            failed += 1
            print(f"FAIL  {os.path.relpath(whole, build)}")
            errors = [line for line in stderr.splitlines() if "error:" in line]
            print("\n".join(errors[:20]))
    print(f"{len(runs)} folders of several batches, {failed} with clashes")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

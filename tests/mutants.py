#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Mutation sampling: how many small faults put into the program the suite
catches.

Draws a seeded sample of mutants over app/ and decimal/ (relational,
logical and arithmetic operators swapped, conditions negated, statements
deleted, returned values changed), builds each in a copy of the tree made
for the purpose, runs the whole suite against it, and prints every mutant
with its fate: killed (a test failed or timed out), survived, or stillborn
(it does not compile, and does not count).

Usage: tests/mutants.py [--seed N] [--count N] [--jobs N]
"""
import argparse
import random
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SOURCES = sorted(
    [p for p in (ROOT / "app").glob("*") if p.suffix in (".cpp", ".h")]
    + [p for p in (ROOT / "decimal").glob("*") if p.suffix in (".cpp", ".h")]
)

# Each rule: a pattern on one line of code, and what each match may become.
RELATIONAL = {" < ": [" <= ", " > "], " <= ": [" < ", " > "],
              " > ": [" >= ", " < "], " >= ": [" > ", " < "],
              " == ": [" != "], " != ": [" == "]}
LOGICAL = {" && ": [" || "], " || ": [" && "]}
ARITHMETIC = {" + ": [" - "], " - ": [" + "], " * ": [" / "],
              " / ": [" * "], " % ": [" / "], "++": ["--"], "--": ["++"]}


def code_part(line):
    """The line without its comment, or "" for a line that is not code."""
    stripped = line.strip()
    if not stripped or stripped.startswith(("//", "#", "*", "/*")):
        return ""
    return line.split("//", 1)[0]


def candidates(path):
    """Every mutant of `path`: (line index, new line, kind)."""
    lines = path.read_text().splitlines(keepends=True)
    found = []
    for index, line in enumerate(lines):
        code = code_part(line)
        if not code or "static_assert" in code or "assert(" in code:
            continue
        for kind, table in (("relational", RELATIONAL),
                            ("logical", LOGICAL),
                            ("arithmetic", ARITHMETIC)):
            for old, news in table.items():
                for match in re.finditer(re.escape(old), code):
                    for new in news:
                        mutated = (line[:match.start()] + new
                                   + line[match.end():])
                        found.append((index, mutated, kind))
        condition = re.search(r"\b(if|while) \((.*)\) \{\s*$", code)
        if condition and ";" not in condition.group(2):
            inner = condition.group(2)
            mutated = line.replace(f"({inner})", f"(!({inner}))", 1)
            found.append((index, mutated, "negated condition"))
        stripped = code.strip()
        if stripped.startswith("return ") and stripped.endswith(";"):
            value = stripped[len("return "):-1]
            for new in ("0", "-1", "1"):
                if value != new:
                    found.append((index, line.replace(
                        f"return {value};", f"return {new};", 1),
                        "changed return"))
        elif (stripped.endswith(";") and "(" in stripped
              and not re.match(r"^(const |static |auto |int |std::|char |"
                               r"unsigned |bool |ssize_t |off_t |return|"
                               r"for |if |while |alignas)", stripped)
              and lines[index - 1].rstrip().endswith((";", "{", "}"))):
            indent = line[:len(line) - len(line.lstrip())]
            found.append((index, f"{indent}/* deleted */\n",
                          "deleted statement"))
    return [(path, i, new, kind) for i, new, kind in found]


def run(command, cwd, timeout=None):
    return subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=timeout).returncode


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--count", type=int, default=60)
    parser.add_argument("--jobs", type=int, default=2)
    options = parser.parse_args()

    every = [m for path in SOURCES for m in candidates(path)]
    sample = random.Random(options.seed).sample(
        every, min(options.count, len(every)))
    work = Path(tempfile.mkdtemp(prefix="tessivar-mutants-"))
    try:
        tree = work / "tree"
        shutil.copytree(ROOT, tree, ignore=shutil.ignore_patterns(
            "build", ".git"))
        if run(["cmake", "--preset", "release"], tree) != 0 or run(
                ["cmake", "--build", "--preset", "release"], tree) != 0:
            sys.exit("the unchanged tree does not build")
        fates = {"killed": 0, "survived": 0, "stillborn": 0}
        print(f"{len(every)} mutants, {len(sample)} drawn with seed "
              f"{options.seed}", flush=True)
        for path, index, new, kind in sample:
            target = tree / path.relative_to(ROOT)
            original = target.read_text()
            lines = original.splitlines(keepends=True)
            old = lines[index]
            lines[index] = new
            target.write_text("".join(lines))
            try:
                if run(["cmake", "--build", "--preset", "release"], tree) != 0:
                    fate = "stillborn"
                else:
                    try:
                        failed = run(["ctest", "--preset", "release",
                                      "-j", str(options.jobs),
                                      "--timeout", "30",
                                      "--stop-on-failure"], tree,
                                     timeout=180) != 0
                    except subprocess.TimeoutExpired:
                        failed = True
                    # A test's child that a mutant left spinning in a
                    # session of its own outlives ctest.
                    subprocess.run(["pkill", "-KILL", "-f", str(tree)],
                                   check=False)
                    fate = "killed" if failed else "survived"
            finally:
                target.write_text(original)
            fates[fate] += 1
            where = f"{path.relative_to(ROOT)}:{index + 1}"
            print(f"{fate:9} {kind:18} {where}\n    - {old.strip()}\n"
                  f"    + {new.strip()}", flush=True)
        counted = fates["killed"] + fates["survived"]
        print(f"\nkilled {fates['killed']} of {counted} "
              f"({fates['stillborn']} stillborn)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

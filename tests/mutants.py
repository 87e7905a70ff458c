#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Mutation sampling: how many small faults put into the program the suite
catches.

Draws a seeded sample of mutants over app/ and decimal/ (relational,
logical, bitwise and arithmetic operators swapped, compound assignments
turned round, conditions negated, negations dropped, statements deleted,
returned values changed, integer constants made one larger, one smaller or
0, assert lines included), builds each in a copy of the tree made for the
purpose and runs the whole release suite against it. A mutant the release
suite lets through is built and run again under the debug build (asserts
on) and the sanitize build (ASan and UBSan, bounds checked strictly); it is
killed when any of them fails. Every mutant is printed with its id
(file:line#n, unique across files) and its fate: killed, killed by debug,
killed by sanitize, survived, equivalent (survived, and listed in
tests/mutants_equivalent.txt with the reason it changes nothing the
program does), or stillborn (it does not compile). Equivalent and
stillborn mutants are counted apart.

Usage: tests/mutants.py [--seed N] [--count N] [--jobs N] [--workers N]
                        [--only ID...] [--resume LOG [--again ID...]]

--workers builds and runs that many mutants at a time, each in a copy of
the tree of its own; --resume takes the fates of the mutants a log of an
earlier run of the same sample printed, and runs only the others and those
named by --again (say, survivors that a new test should now kill).
"""
import argparse
import concurrent.futures
import random
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
EQUIVALENT = ROOT / "tests" / "mutants_equivalent.txt"
SOURCES = sorted(
    [p for p in (ROOT / "app").glob("*") if p.suffix in (".cpp", ".h")]
    + [p for p in (ROOT / "decimal").glob("*") if p.suffix in (".cpp", ".h")]
)

# Each rule: a pattern on one line of code, and what each match may become.
OPERATORS = {
    "relational": {" < ": [" <= ", " > "], " <= ": [" < ", " > "],
                   " > ": [" >= ", " < "], " >= ": [" > ", " < "],
                   " == ": [" != "], " != ": [" == "]},
    "logical": {" && ": [" || "], " || ": [" && "]},
    "bitwise": {" & ": [" | "], " | ": [" & "], " << ": [" >> "]},
    "arithmetic": {" + ": [" - "], " - ": [" + "], " * ": [" / "],
                   " / ": [" * "], " % ": [" / "], "++": ["--"],
                   "--": ["++"]},
    "assignment": {" += ": [" -= "], " -= ": [" += "], " |= ": [" &= "]},
}
# An integer literal that is a whole token: not part of a name, a floating
# literal or a hexadecimal one.
CONSTANT = re.compile(r"(?<![\w.])(\d+)(?![\w.])")
STRING = re.compile(r'"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\'')


def code_part(line):
    """The line without its comment, or "" for a line that is not code."""
    stripped = line.strip()
    if not stripped or stripped.startswith(("//", "#", "*", "/*")):
        return ""
    return line.split("//", 1)[0]


def outside_strings(code):
    """The code with each string and character literal blanked out, so that
    no rule matches inside one; the offsets stay those of the line."""
    return STRING.sub(lambda m: " " * len(m.group(0)), code)


def line_mutants(lines, index):
    """Every mutant of line `index`: (new line, kind)."""
    line = lines[index]
    code = code_part(line)
    if not code or "static_assert" in code:
        return []
    bare = outside_strings(code)
    found = []
    for kind, table in OPERATORS.items():
        for old, news in table.items():
            for match in re.finditer(re.escape(old), bare):
                for new in news:
                    found.append((line[:match.start()] + new
                                  + line[match.end():], kind))
    for match in CONSTANT.finditer(bare):
        value = int(match.group(1))
        for new in sorted({value + 1, value - 1, 0} - {value}):
            if new >= 0:
                found.append((line[:match.start()] + str(new)
                              + line[match.end():], "constant"))
    for match in re.finditer(r"!(?!=)", bare):
        found.append((line[:match.start()] + line[match.end():],
                      "negation dropped"))
    condition = re.search(r"\b(if|while) \((.*)\) \{\s*$", code)
    if condition and ";" not in condition.group(2):
        inner = condition.group(2)
        found.append((line.replace(f"({inner})", f"(!({inner}))", 1),
                      "negated condition"))
    stripped = code.strip()
    if stripped.startswith("return ") and stripped.endswith(";"):
        value = stripped[len("return "):-1]
        for new in ("0", "-1", "1"):
            if value != new:
                found.append((line.replace(f"return {value};",
                                           f"return {new};", 1),
                              "changed return"))
    elif (stripped.endswith(";") and "(" in stripped
          and not re.match(r"^(const |static |auto |int |std::|char |"
                           r"unsigned |bool |ssize_t |off_t |return|"
                           r"for |if |while |alignas)", stripped)
          and lines[index - 1].rstrip().endswith((";", "{", "}"))):
        indent = line[:len(line) - len(line.lstrip())]
        found.append((f"{indent}/* deleted */\n", "deleted statement"))
    return [(new, kind) for new, kind in found if new != line]


def candidates(path):
    """Every mutant of `path`: (id, path, line index, new line, kind)."""
    lines = path.read_text().splitlines(keepends=True)
    relative = path.relative_to(ROOT)
    found = []
    for index in range(len(lines)):
        for n, (new, kind) in enumerate(line_mutants(lines, index)):
            found.append((f"{relative}:{index + 1}#{n}", path, index, new,
                          kind))
    return found


def equivalent_mutants():
    """What tests/mutants_equivalent.txt lists: (file, old line, new line)
    to the reason, the lines stripped of their indentation."""
    listed = {}
    entry = {}
    for raw in EQUIVALENT.read_text().splitlines():
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        if raw.startswith("- "):
            entry["old"] = raw[2:].strip()
        elif raw.startswith("+ "):
            entry["new"] = raw[2:].strip()
        elif raw.startswith("why: "):
            listed[(entry["file"], entry["old"], entry["new"])] = raw[5:]
            entry = {}
        else:
            entry = {"file": line}
    return listed


def run(command, cwd, timeout=None):
    try:
        return subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL,
                              timeout=timeout).returncode
    except subprocess.TimeoutExpired:
        return -1
    finally:
        # A test's child that a mutant left spinning in a session of its
        # own outlives ctest.
        subprocess.run(["pkill", "-KILL", "-f", str(cwd)], check=False)


def suite_fails(tree, preset, jobs, timeout):
    """Whether the suite of `preset`, built from the mutated tree, fails or
    takes longer than `timeout` seconds in all (several times what it takes
    unchanged: a mutant that makes a read wait for ever would otherwise
    wait out each test's own timeout); None where the mutant does not
    build."""
    if run(["cmake", "--build", "--preset", preset], tree) != 0:
        return None
    return run(["ctest", "--preset", preset, "-j", str(jobs),
                "--stop-on-failure"], tree, timeout=timeout) != 0


def fate_of(tree, jobs):
    failed = suite_fails(tree, "release", jobs, 90)
    if failed is None:
        return "stillborn"
    if failed:
        return "killed"
    for preset in ("debug", "sanitize"):
        if suite_fails(tree, preset, jobs, 300):
            return f"killed by {preset}"
    return "survived"


def earlier_fates(log):
    """The fates a log of this script printed: id to (fate, kind, old line,
    new line)."""
    fates = {}
    lines = Path(log).read_text().splitlines()
    for index, line in enumerate(lines):
        found = re.match(r"^(killed by \w+|killed|survived|equivalent|"
                         r"stillborn) +(.+?) +(\S+:\d+#\d+)$", line)
        if found and index + 2 < len(lines):
            fates[found.group(3)] = (found.group(1), found.group(2),
                                     lines[index + 1][6:],
                                     lines[index + 2][6:])
    return fates


def prepared_tree(work, n):
    """A copy of the tree, configured and built for each preset."""
    tree = work / f"tree{n}"
    shutil.copytree(ROOT, tree, ignore=shutil.ignore_patterns(
        "build", ".git"))
    for preset in ("release", "debug", "sanitize"):
        if run(["cmake", "--preset", preset], tree) != 0 or run(
                ["cmake", "--build", "--preset", preset], tree) != 0:
            sys.exit(f"the unchanged tree does not build ({preset})")
    return tree


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--count", type=int, default=60)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--workers", type=int, default=1)
    parser.add_argument("--only", nargs="*", default=[],
                        help="run just these mutant ids")
    parser.add_argument("--resume", help="a log of an earlier run")
    parser.add_argument("--again", nargs="*", default=[],
                        help="run these again, whatever the log says")
    options = parser.parse_args()

    every = [m for path in SOURCES for m in candidates(path)]
    if options.only:
        sample = [m for m in every if m[0] in options.only]
    else:
        sample = random.Random(options.seed).sample(
            every, min(options.count, len(every)))
    listed = equivalent_mutants()
    earlier = earlier_fates(options.resume) if options.resume else {}
    for ident in options.again:
        earlier.pop(ident, None)
    work = Path(tempfile.mkdtemp(prefix="tessivar-mutants-"))
    fates = {}
    print(f"{len(every)} mutants, {len(sample)} drawn with seed "
          f"{options.seed}", flush=True)

    def report(fate, kind, ident, old, new):
        key = (ident.split(":")[0], old, new)
        reason = ""
        if fate == "survived" and key in listed:
            fate = "equivalent"
        if fate == "equivalent":
            reason = f"\n    why: {listed.get(key, '(no longer listed)')}"
        fates[fate] = fates.get(fate, 0) + 1
        print(f"{fate:17} {kind:18} {ident}\n    - {old}\n"
              f"    + {new}{reason}", flush=True)

    todo = []
    for mutant in sample:
        if mutant[0] in earlier:
            report(*earlier[mutant[0]][:2], mutant[0],
                   *earlier[mutant[0]][2:])
        else:
            todo.append(mutant)
    try:
        workers = min(options.workers, len(todo))
        with concurrent.futures.ThreadPoolExecutor(max(workers, 1)) as pool:
            trees = list(pool.map(lambda n: prepared_tree(work, n),
                                  range(workers)))
        free = list(trees)

        def judge(mutant):
            ident, path, index, new, kind = mutant
            tree = free.pop()
            try:
                target = tree / path.relative_to(ROOT)
                original = target.read_text()
                lines = original.splitlines(keepends=True)
                old = lines[index]
                lines[index] = new
                target.write_text("".join(lines))
                try:
                    fate = fate_of(tree, options.jobs)
                finally:
                    target.write_text(original)
            finally:
                free.append(tree)
            return fate, kind, ident, old.strip(), new.strip()

        with concurrent.futures.ThreadPoolExecutor(max(workers, 1)) as pool:
            for result in pool.map(judge, todo):
                report(*result)
        killed = sum(n for fate, n in fates.items()
                     if fate.startswith("killed"))
        counted = killed + fates.get("survived", 0)
        share = f" ({100 * killed / counted:.1f}%)" if counted else ""
        print(f"\nkilled {killed} of {counted} non-equivalent{share}: "
              f"{fates.get('killed', 0)} by the release suite, "
              f"{fates.get('killed by debug', 0)} by debug, "
              f"{fates.get('killed by sanitize', 0)} by sanitize; "
              f"{fates.get('equivalent', 0)} equivalent, "
              f"{fates.get('stillborn', 0)} stillborn")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

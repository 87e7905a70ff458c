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
program does), or stillborn (it does not compile: in the release build,
or, on an assert line, in the debug or sanitize build, which says so).
Equivalent and stillborn mutants are counted apart.

Before any mutant, the unchanged suites run: each must pass, since a suite
that fails by itself would make every mutant a kill, and each one's time,
times --cap-factor (at least --least-cap seconds), caps a mutant's run of
it; with --workers the unchanged suites run in that many trees at once,
as the mutants will, and the slowest gives the cap. A kill by that cap is
logged as a timeout, any other with the first test that failed. Each
command runs in a process group of its own, killed with it.

Usage: tests/mutants.py [--seed N] [--count N] [--jobs N] [--workers N]
                        [--cap-factor N] [--least-cap SECONDS]
                        [--only ID...] [--resume LOG [--again ID...]]

--jobs is the tests each suite runs at once (ctest -j, 2); --workers
builds and runs that many mutants at a time, each in a copy of the tree
of its own; --resume takes the fates of the mutants a log of an
earlier run of the same sample printed, where the mutant's lines still
read as logged, and runs only the others and those named by --again (say,
survivors that a new test should now kill).
"""
import argparse
import concurrent.futures
import random
import re
import shutil
import subprocess
import sys
import tempfile
import os
import signal
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
EQUIVALENT = ROOT / "tests" / "mutants_equivalent.txt"
PRESETS = ("release", "debug", "sanitize")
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
    """Runs `command` in `cwd` in a process group of its own, and kills
    that group when it ends or its time is up. Returns (status, output):
    status -1 where the time was up."""
    # A test's output may hold any bytes.
    with subprocess.Popen(command, cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, encoding="utf-8",
                          errors="replace", start_new_session=True) as process:
        status = -1
        try:
            output, _ = process.communicate(timeout=timeout)
            status = process.returncode
        except subprocess.TimeoutExpired:
            status = -1
            output = ""
        finally:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            # A test's child that left the group for a session of its own
            # (a terminal's test does) outlives it: those under this tree,
            # and no other worker's, are killed by their path.
            subprocess.run(["pkill", "-KILL", "-f",
                            "^" + re.escape(str(cwd)) + "/"], check=False)
            if status == -1:
                process.communicate()
    return status, output


def first_failed(output):
    """The first test a ctest run names as failed, or None."""
    found = re.search(r"^\s*\d+ - (\S+)", output.split(
        "The following tests FAILED:", 1)[-1], re.MULTILINE)
    return found.group(1) if "The following tests FAILED:" in output \
        and found else None


def suite_result(tree, preset, jobs, cap):
    """How the suite of `preset`, built from the tree, ends: None where it
    does not build, else (failed, what), with what naming the first test
    that failed, or the time cap (a few times what the suite takes
    unchanged: a mutant that makes a read wait for ever would otherwise
    wait out each test's own timeout)."""
    if run(["cmake", "--build", "--preset", preset], tree)[0] != 0:
        return None
    status, output = run(["ctest", "--preset", preset, "-j", str(jobs),
                          "--stop-on-failure"], tree, timeout=cap)
    if status == -1:
        return True, f"timeout after {cap:.0f} s"
    return status != 0, first_failed(output) or "ctest failed"


def fate_of(tree, jobs, caps):
    """The mutant's fate, and what killed it."""
    result = suite_result(tree, "release", jobs, caps["release"])
    if result is None:
        return "stillborn", ""
    if result[0]:
        return "killed", result[1]
    for preset in ("debug", "sanitize"):
        result = suite_result(tree, preset, jobs, caps[preset])
        # Only on an assert line, which the release build leaves out.
        if result is None:
            return "stillborn", f"the {preset} build does not compile"
        if result[0]:
            return f"killed by {preset}", result[1]
    return "survived", ""


def earlier_fates(log):
    """The fates a log of this script printed: id to (fate, kind, old line,
    new line, what killed it)."""
    fates = {}
    lines = Path(log).read_text().splitlines()
    for index, line in enumerate(lines):
        found = re.match(r"^(killed by \w+|killed|survived|equivalent|"
                         r"stillborn) +(.+?) +(\S+:\d+#\d+)$", line)
        if found and index + 2 < len(lines):
            by = lines[index + 3] if index + 3 < len(lines) else ""
            fates[found.group(3)] = (
                found.group(1), found.group(2), lines[index + 1][6:],
                lines[index + 2][6:],
                by[len("    by: "):] if by.startswith("    by: ") else "")
    return fates


def prepared_tree(work, n):
    """A copy of the tree, configured and built for each preset."""
    tree = work / f"tree{n}"
    shutil.copytree(ROOT, tree, ignore=shutil.ignore_patterns(
        "build", ".git"))
    for preset in PRESETS:
        if run(["cmake", "--preset", preset], tree)[0] != 0 or run(
                ["cmake", "--build", "--preset", preset], tree)[0] != 0:
            sys.exit(f"the unchanged tree does not build ({preset})")
    return tree


def unchanged_caps(trees, jobs, factor, least):
    """Runs each preset's suite on the unchanged trees, all at once as the
    mutants will run: each must pass, since a suite that fails by itself
    would make every mutant a kill. Returns the time cap of each, `factor`
    times the slowest run's time and at least `least` seconds."""

    def timed(tree, preset):
        start = time.monotonic()
        status, output = run(["ctest", "--preset", preset, "-j",
                              str(jobs)], tree)
        return status, output, time.monotonic() - start

    caps = {}
    for preset in PRESETS:
        with concurrent.futures.ThreadPoolExecutor(len(trees)) as pool:
            runs = list(pool.map(lambda tree: timed(tree, preset), trees))
        for status, output, _ in runs:
            if status != 0:
                sys.exit(f"the unchanged {preset} suite fails by itself "
                         f"({first_failed(output) or 'ctest failed'}): "
                         "every mutant would count as killed")
        took = max(took for _, _, took in runs)
        caps[preset] = max(least, factor * took)
        print(f"unchanged {preset} suite: {took:.0f} s in {len(trees)} "
              f"tree(s) at once, so a mutant's is cut off at "
              f"{caps[preset]:.0f} s", flush=True)
    return caps


def main():
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\nUsage:")[0],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seed", type=int, default=1,
                        help="the seed the sample is drawn with")
    parser.add_argument("--count", type=int, default=60,
                        help="how many mutants are drawn")
    parser.add_argument("--jobs", type=int, default=2,
                        help="the tests each suite runs at once (ctest -j)")
    parser.add_argument("--workers", type=int, default=1,
                        help="the mutants built and run at once, each in a "
                        "tree of its own")
    parser.add_argument("--only", nargs="*", default=[],
                        help="run just these mutant ids")
    parser.add_argument("--resume", help="a log of an earlier run")
    parser.add_argument("--again", nargs="*", default=[],
                        help="run these again, whatever the log says")
    parser.add_argument("--cap-factor", type=float, default=4,
                        help="a mutant's suite may take this many times "
                        "the unchanged suite's time")
    parser.add_argument("--least-cap", type=float, default=30,
                        help="and at least this many seconds")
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

    def report(fate, kind, ident, old, new, what=""):
        key = (ident.split(":")[0], old, new)
        reason = ""
        # Equivalent only while the file says so, with its reason.
        if fate in ("survived", "equivalent"):
            fate = "equivalent" if key in listed else "survived"
        if fate == "equivalent":
            reason = f"\n    why: {listed[key]}"
        elif what:
            reason = f"\n    by: {what}"
            if what.startswith("timeout"):
                fates["timeout"] = fates.get("timeout", 0) + 1
        fates[fate] = fates.get(fate, 0) + 1
        print(f"{fate:17} {kind:18} {ident}\n    - {old}\n"
              f"    + {new}{reason}", flush=True)

    todo = []
    for mutant in sample:
        ident, path, index, new, _ = mutant
        logged = earlier.get(ident)
        old = path.read_text().splitlines()[index].strip()
        # A logged fate holds only while the mutant's lines read the same.
        if logged and (logged[2], logged[3]) == (old, new.strip()):
            report(logged[0], logged[1], ident, *logged[2:])
        else:
            todo.append(mutant)
    try:
        workers = min(options.workers, len(todo))
        with concurrent.futures.ThreadPoolExecutor(max(workers, 1)) as pool:
            trees = list(pool.map(lambda n: prepared_tree(work, n),
                                  range(workers)))
        caps = unchanged_caps(trees, options.jobs, options.cap_factor,
                              options.least_cap) if trees else {}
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
                    fate, what = fate_of(tree, options.jobs, caps)
                finally:
                    target.write_text(original)
            finally:
                free.append(tree)
            return fate, kind, ident, old.strip(), new.strip(), what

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
              f"{fates.get('killed by sanitize', 0)} by sanitize, "
              f"{fates.get('timeout', 0)} of all the kills by a timeout; "
              f"{fates.get('equivalent', 0)} equivalent, "
              f"{fates.get('stillborn', 0)} stillborn")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

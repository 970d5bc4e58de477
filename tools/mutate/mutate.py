#!/usr/bin/env python3
"""Plants one-line faults in source files and lists those that every test passed.

    tools/mutate/mutate.py src/models/m2_skin.cpp [more files] [--seed 1] [--max 40]

For each file it collects the candidate faults (an integer literal + 1, a comparison
flipped, '+' and '-' swapped, '&&' and '||' swapped, a statement removed, a letter of a
log text changed), picks at most --max of them with the seed, and for each one: writes the
mutant, rebuilds its own build folder (build/mutate: Release, no benchmarks), runs every
test program that compiles the file or runs the host executable that does (for a header,
each one built from an object that includes it), and notes whether a test failed. The file is restored after every
mutant, also on Ctrl-C or a failed build. Not part of CI: a tool for finding weak tests.
"""

import argparse
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import threading
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


@dataclass
class Mutant:
    line: int  # 0-based
    kind: str
    before: str
    after: str


# ---- candidate faults ----

COMPARISONS = [(" <= ", " < "), (" >= ", " > "), (" < ", " <= "), (" > ", " >= "), (" == ", " != "),
               (" != ", " == ")]
ARITHMETIC = [(" + ", " - "), (" - ", " + ")]
LOGIC = [(" && ", " || "), (" || ", " && ")]
LITERAL = re.compile(r"(?<![\w.])(\d+)(u|U|ull|ULL|ul|UL|LL|ll)?(?![\w.'])")
STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')
LOG_CALL = re.compile(r"\b(Printf|Warnf|Errorf|log::Write)\s*\(")
STATEMENT_SKIP = re.compile(r"^\s*(return|case|default|break|continue|goto|using|namespace|typedef|template|"
                            r"static_assert|#|//|\}|\{|public:|private:|protected:)")


def code_part(line):
    """The line without a trailing // comment (strings are left alone)."""
    out, in_string, i = [], False, 0
    while i < len(line):
        c = line[i]
        if c == '"' and (i == 0 or line[i - 1] != "\\"):
            in_string = not in_string
        if not in_string and line.startswith("//", i):
            break
        out.append(c)
        i += 1
    return "".join(out)


def outside_strings(line, start):
    return line[:start].count('"') % 2 == 0


def replace_at(line, start, old, new):
    return line[:start] + new + line[start + len(old):]


def candidates(lines):
    found = []
    in_block_comment = False
    for n, line in enumerate(lines):
        stripped = line.strip()
        if in_block_comment:
            if "*/" in stripped:
                in_block_comment = False
            continue
        if stripped.startswith("/*"):
            in_block_comment = "*/" not in stripped
            continue
        if not stripped or stripped.startswith(("//", "#")):
            continue
        code = code_part(line)
        for kind, pairs in (("comparison flipped", COMPARISONS), ("'+'/'-' swapped", ARITHMETIC),
                            ("'&&'/'||' swapped", LOGIC)):
            for old, new in pairs:
                start = code.find(old)
                while start >= 0:
                    if outside_strings(code, start):
                        found.append(Mutant(n, kind, line, replace_at(line, start, old, new)))
                    start = code.find(old, start + 1)
        for m in LITERAL.finditer(code):
            if outside_strings(code, m.start()) and not code[:m.start()].rstrip().endswith("["):
                value = int(m.group(1))
                found.append(Mutant(n, "literal + 1", line,
                                    line[:m.start(1)] + str(value + 1) + line[m.end(1):]))
        if code.rstrip().endswith(";") and not STATEMENT_SKIP.match(code) and code.count("(") == code.count(")"):
            indent = line[:len(line) - len(line.lstrip())]
            found.append(Mutant(n, "statement removed", line, indent + "// (removed)\n"))
        if LOG_CALL.search(code):
            for m in STRING.finditer(code):
                # One fault per word: its first letter, unless it is a conversion or an escape.
                for w in re.finditer(r"[A-Za-z]+", m.group(1)):
                    k = w.start()
                    if k > 0 and m.group(1)[k - 1] in "%\\.":
                        continue
                    at = m.start(1) + k
                    swapped = "x" if line[at] != "x" else "y"
                    found.append(Mutant(n, "log text letter", line, line[:at] + swapped + line[at + 1:]))
    return found


def pick(found, seed, source, limit):
    """At most `limit` faults, the kinds taken in turn so that no kind crowds out the others;
    the same seed picks the same faults."""
    rng = random.Random(f"{seed}:{os.path.relpath(os.path.abspath(source), ROOT)}")
    kinds = {}
    for m in found:
        kinds.setdefault(m.kind, []).append(m)
    queues = [kinds[k] for k in sorted(kinds)]
    for q in queues:
        rng.shuffle(q)
    picked = []
    while len(picked) < limit and any(queues):
        for q in queues:
            if q and len(picked) < limit:
                picked.append(q.pop())
    return sorted(picked, key=lambda m: (m.line, m.kind))


def planted(found, args, source):
    """The faults to plant: --max of them, less those a run with --max equal to --skip
    planted (the same seed picks those first)."""
    picked = pick(found, args.seed, source, args.max)
    if args.skip:
        done = {(m.line, m.after) for m in pick(found, args.seed, source, args.skip)}
        picked = [m for m in picked if (m.line, m.after) not in done]
    return picked


# ---- build and tests ----

def run(cmd, **kw):
    # Test output may hold any bytes (a mutant can log garbage): never let decoding end the run.
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace", **kw)


def configure(build):
    if os.path.exists(os.path.join(build, "build.ninja")):
        return
    cmd = ["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release", "-DQVT_BENCH=OFF"]
    if shutil.which("ccache"):
        cmd += ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache", "-DCMAKE_C_COMPILER_LAUNCHER=ccache"]
    if shutil.which("ld.lld"):
        # Every mutant relinks each test program that runs it; lld does that several times faster.
        cmd += ["-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld"]
    result = run(cmd)
    if result.returncode != 0:
        sys.exit("cmake failed:\n" + result.stdout)


def ninja(build, jobs, targets=()):
    return run(["ninja", "-C", build, f"-j{jobs}", *targets])


def test_programs(build):
    """Test executables (relative ninja target names) from the build graph."""
    out = run(["ninja", "-C", build, "-t", "targets", "all"]).stdout
    names = []
    for row in out.splitlines():
        target, _, rule = row.partition(": ")
        if rule.strip() == "CXX_EXECUTABLE_LINKER__" or rule.startswith("CXX_EXECUTABLE_LINKER"):
            if target.startswith("tests/") and not target.endswith(".cmake"):
                names.append(target)
    return sorted(set(names))


def inputs_of(build, target):
    return set(run(["ninja", "-C", build, "-t", "inputs", target]).stdout.split())


def launches_host(build, program):
    """True when one of the program's test sources starts the host executable."""
    for path in inputs_of(build, program):
        if path.endswith(".cpp") and "/tests/" in path:
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            if "RunOptions" in text or "test::Background" in text:
                return True
    return False


def objects_including(build, header):
    """Object files whose recorded dependencies (from the last build) name the header."""
    objects, current = set(), None
    for row in run(["ninja", "-C", build, "-t", "deps"]).stdout.splitlines():
        if row and not row[0].isspace():
            current = row.split(":", 1)[0]
        elif row.strip() and current and os.path.normpath(os.path.join(build, row.strip())) == header:
            objects.add(current)
    return objects


def programs_for(build, source, programs):
    path = os.path.abspath(source)
    if path.endswith((".cpp", ".cc", ".c")):
        built_from = lambda target: path in inputs_of(build, target)
    else:
        # A header: the programs with an object that includes it (the whole suite for the
        # format kit, which nearly every object includes).
        objects = objects_including(build, path)
        built_from = lambda target: bool(objects & inputs_of(build, target))
    chosen = [p for p in programs if built_from(p)]
    if built_from("QuorvantisHost"):
        chosen += [p for p in programs if p not in chosen and launches_host(build, p)]
    # The programs of the file's own test folder first: they fail soonest.
    folder = os.path.basename(os.path.dirname(path))
    own = {p for p in chosen if any(f"/tests/{folder}/" in i for i in inputs_of(build, p))}
    return sorted(chosen, key=lambda p: (p not in own, p))


def run_shard(build, program, shard, shards, timeout, stop):
    """One shard of a test program (every test still runs in a process of its own program,
    as under ctest); skipped once another shard has failed."""
    if stop.is_set():
        return True, []
    exe = os.path.join(build, program)
    env = dict(os.environ, GTEST_TOTAL_SHARDS=str(shards), GTEST_SHARD_INDEX=str(shard))
    if not os.path.basename(program).endswith("_solo_test"):
        env["QVT_LOG_LEVEL"] = "off"  # as the test registration sets it
    try:
        result = run([exe, "--gtest_brief=1"], cwd=os.path.dirname(exe), env=env, timeout=timeout)
    except subprocess.TimeoutExpired:
        stop.set()
        return False, [f"{program}: time-out"]
    if result.returncode == 0:
        return True, []
    stop.set()
    failed = [row.strip() for row in result.stdout.splitlines() if row.startswith("[  FAILED  ]") and "," not in row]
    return False, failed or [f"{program}: exit status {result.returncode}"]


def run_programs(build, programs, timeout, jobs, shards=3):
    """Runs the programs split in shards on `jobs` workers; stops starting shards at the
    first failure. Returns (all passed, what failed)."""
    stop = threading.Event()
    tasks = [(p, i) for p in programs for i in range(shards)]
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        results = list(pool.map(lambda t: run_shard(build, t[0], t[1], shards, timeout, stop), tasks))
    failures = [f for ok, fs in results if not ok for f in fs]
    return not failures, failures


# ---- main ----

class Restorer:
    """Puts the original text back whatever ends the run."""

    def __init__(self, path, text):
        self.path, self.text = path, text

    def restore(self):
        with open(self.path, "w", encoding="utf-8") as f:
            f.write(self.text)


def mutate_file(args, source, programs, entry):
    with open(source, encoding="utf-8") as f:
        original = f.read()
    lines = original.splitlines(keepends=True)
    found = candidates(lines)
    picked = planted(found, args, source)
    chosen = programs_for(args.build, source, programs)
    print(f"== {source}: {len(found)} candidate faults, {len(picked)} planted; tests: "
          f"{' '.join(os.path.basename(p) for p in chosen) or '(none)'}", flush=True)
    restorer = Restorer(source, original)
    survivors = entry["survivors"]
    try:
        for i, m in enumerate(picked, 1):
            mutated = lines[:m.line] + [m.after] + lines[m.line + 1:]
            with open(source, "w", encoding="utf-8") as f:
                f.write("".join(mutated))
            entry["planted"] += 1
            where = f"{source}:{m.line + 1}"
            built = ninja(args.build, args.jobs, [*chosen, "QuorvantisHost"])
            if built.returncode != 0:
                entry["unbuilt"] += 1
                print(f"  [{i}/{len(picked)}] {where} {m.kind}: does not build", flush=True)
                continue
            ok, failures = run_programs(args.build, chosen, args.timeout, args.jobs)
            if ok:
                survivors.append((where, m))
                print(f"  [{i}/{len(picked)}] {where} {m.kind}: SURVIVED", flush=True)
            else:
                entry["killed"] += 1
                print(f"  [{i}/{len(picked)}] {where} {m.kind}: killed by {failures[0]}", flush=True)
    finally:
        restorer.restore()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("files", nargs="+", help="source files (or folders: their .cpp and .h files)")
    parser.add_argument("--seed", default="1")
    parser.add_argument("--max", type=int, default=40, help="faults per file (at most 40)")
    parser.add_argument("--skip", type=int, default=0,
                        help="leave out the faults that a run with --max SKIP planted (to extend that run)")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "mutate"))
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) - 2))
    parser.add_argument("--timeout", type=int, default=300, help="seconds per test program")
    parser.add_argument("--list", action="store_true", help="only list the faults that would be planted")
    parser.add_argument("--json", help="also write the survivors to this file")
    args = parser.parse_args()
    args.max = max(0, min(args.max, 40))

    files = []
    for item in args.files:
        if os.path.isdir(item):
            files += sorted(os.path.join(item, n) for n in os.listdir(item) if n.endswith((".cpp", ".h")))
        else:
            files.append(item)

    if args.list:
        for source in files:
            with open(source, encoding="utf-8") as f:
                found = candidates(f.read().splitlines(keepends=True))
            for m in planted(found, args, source):
                print(f"{source}:{m.line + 1}: {m.kind}: {m.before.strip()}  ->  {m.after.strip()}")
        return 0

    # SIGTERM and SIGHUP end the run like Ctrl-C does, so the file is restored on the way out.
    def stop(signum, frame):
        raise KeyboardInterrupt

    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, stop)

    configure(args.build)
    first = ninja(args.build, args.jobs)
    if first.returncode != 0:
        sys.exit("the unmutated tree does not build:\n" + first.stdout[-4000:])
    programs = test_programs(args.build)
    ok, failures = run_programs(args.build, programs, args.timeout, args.jobs)
    if not ok:
        sys.exit("the unmutated tree fails tests: " + "; ".join(failures[:5]))

    report = []
    try:
        for source in files:
            entry = {"source": source, "survivors": [], "killed": 0, "unbuilt": 0, "planted": 0}
            report.append(entry)
            mutate_file(args, source, programs, entry)
    except KeyboardInterrupt:
        print("interrupted; the file is restored", file=sys.stderr)
    finally:
        ninja(args.build, args.jobs)  # the build folder matches the restored sources again

    print("\n== survivors (every test passed)")
    for e in report:
        print(f"{e['source']}: {e['planted']} planted, {e['killed']} killed, {e['unbuilt']} did not build, "
              f"{len(e['survivors'])} survived")
        for where, m in e["survivors"]:
            print(f"  {where} {m.kind}:\n    - {m.before.strip()}\n    + {m.after.strip()}")
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump([{"at": where, "kind": m.kind, "before": m.before.strip(), "after": m.after.strip()}
                       for e in report for where, m in e["survivors"]], f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())

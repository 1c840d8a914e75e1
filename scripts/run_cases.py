#!/usr/bin/env python3
"""Runs the Google Test cases of a build folder apart from one another.

ctest runs each test suite as one process (cmake/QxTestSuites.cmake), so a
case that leans on what a case before it left behind, or that fails when it
comes first, passes there. This finds them, with the environment and the
working directory that ctest gives each test program:

  alone    every case in a process of its own (--gtest_filter=Suite.Case);
  shuffle  every test program whole, its cases in a random order
           (--gtest_shuffle), once for each seed.

The programs and their suites are those ctest would run (read from
`ctest --show-only=json-v1`, which lists each program's suites); the cases of
a suite from the program's --gtest_list_tests. As ctest never runs a case
twice at once, nor two cases of a suite, a suite's cases run one after
another, and so do a program's shuffled runs; the rest go in parallel over
--jobs processes (by default twice the cores this process may use, as
scripts/test.sh runs ctest), each with QX_REQUIRE_TOOLS=1 as there; a thread
build's runs get its TSAN_OPTIONS unless the caller set them. What failed is
listed with the command that repeats it, its output kept under
<build>/case-runs/<mode>/.

  python3 scripts/run_cases.py build alone
  python3 scripts/run_cases.py build-tsan shuffle --seeds 101,202,303
  python3 scripts/run_cases.py build alone --filter 'SlideShowProgram\\.'

Exit code 0 when every run passed (skipped cases included), else 1.
"""
import argparse
import concurrent.futures
import json
import os
import random
import re
import resource
import shlex
import signal
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CASE_HANG_S = 600  # a suite's own hang bound in ctest when it holds one case


class Program:
    """One test program as ctest runs it: where, with what, and its suites."""

    def __init__(self, exe, cwd, env, suites, timeout):
        self.exe, self.cwd, self.env, self.suites, self.timeout = exe, cwd, env, suites, timeout


def property_of(test, name, default=None):
    for p in test.get("properties", []):
        if p.get("name") == name:
            return p.get("value")
    return default


def thread_build(build):
    try:
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8", errors="replace") as f:
            return re.search(r"^QX_SANITIZE:\w+=thread$", f.read(), re.M) is not None
    except OSError:
        return False


def programs_of(build):
    """The test programs ctest runs in build, each with its suites."""
    out = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, stdout=subprocess.PIPE, check=True).stdout
    programs = {}
    for test in json.loads(out).get("tests", []):
        command = test.get("command") or []
        # A suite of a program: "<exe> --gtest_filter=<Suite>.*" (scripts
        # that start a program, such as a network namespace's, are not).
        if len(command) != 2 or not re.fullmatch(r"--gtest_filter=[A-Za-z0-9_/]+\.\*", command[1]):
            continue
        exe = command[0]
        env = property_of(test, "ENVIRONMENT", [])
        cwd = property_of(test, "WORKING_DIRECTORY", build)
        p = programs.setdefault(exe, Program(exe, cwd, env, [], 0))
        p.suites.append(command[1][len("--gtest_filter="):-2])
        p.timeout += float(property_of(test, "TIMEOUT", CASE_HANG_S) or CASE_HANG_S)
    return list(programs.values())


def environment(program, extra):
    env = dict(os.environ)
    env.update(extra)
    for item in program.env:
        name, _, value = item.partition("=")
        env[name] = value
    return env


def cases_of(program, extra):
    """The cases of the program's registered suites, as --gtest_filter names."""
    out = subprocess.run([program.exe, "--gtest_list_tests"], cwd=program.cwd, env=environment(program, extra),
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=CASE_HANG_S, check=True).stdout
    suites = set(program.suites)
    cases, suite = [], None
    for line in out.decode(errors="replace").splitlines():
        if not line.startswith(" "):
            suite = line.split()[0].rstrip(".") if line.strip() else None
        elif suite in suites:
            name = line.split()[0]
            if not name.startswith("DISABLED_"):
                cases.append(suite + "." + name)
    return cases


class Results:
    def __init__(self, total):
        self.lock = threading.Lock()
        self.total = total
        self.done = self.passed = 0
        self.failed, self.skipped = [], []

    def add(self, label, outcome, seconds, command, reason=""):
        with self.lock:
            self.done += 1
            if outcome == "passed":
                self.passed += 1
            elif outcome == "skipped":
                self.skipped.append((label, reason))
            else:
                self.failed.append((label, outcome, command))
                print("FAILED (%s, %.1f s): %s\n  %s" % (outcome, seconds, label, command), flush=True)
            if self.done % 200 == 0:
                print("  %d of %d runs done, %d failed" % (self.done, self.total, len(self.failed)), flush=True)


def run_one(label, args, program, extra, timeout, log_dir, results):
    """Runs one process in its own process group; a hang is killed there."""
    command = "cd %s && %s" % (shlex.quote(program.cwd), " ".join(shlex.quote(a) for a in args))
    start = time.monotonic()
    proc = subprocess.Popen(args, cwd=program.cwd, env=environment(program, extra), stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, start_new_session=True)
    try:
        out, _ = proc.communicate(timeout=timeout)
        outcome = None
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, _ = proc.communicate()
        outcome = "hung past %d s" % timeout
    seconds = time.monotonic() - start
    text = out.decode(errors="replace")
    if outcome is None:
        if proc.returncode != 0:
            outcome = "exit %d" % proc.returncode
            failed = re.findall(r"^\[  FAILED  \] ([A-Za-z0-9_/]+\.[^ ,]+)(?:, where .*)? \(\d+ ms\)$", text, re.M)
            if failed:
                outcome += ": " + ", ".join(sorted(set(failed)))
        elif "[  SKIPPED ]" in text and "[  PASSED  ] 0 tests" in text:
            outcome = "skipped"
        elif re.search(r"^\[  PASSED  \] [1-9]", text, re.M) or "[  SKIPPED ]" in text:
            outcome = "passed"
        else:
            outcome = "ran no case"
    if outcome not in ("passed", "skipped"):
        with open(os.path.join(log_dir, re.sub(r"[^A-Za-z0-9_.-]", "_", label) + ".log"), "w",
                  encoding="utf-8") as f:
            f.write("$ %s\n%s" % (command, text))
    # GTest: "<file>:<line>: Skipped", then the reason.
    reason = re.search(r" Skipped\n(.*)", text)
    results.add(label, outcome, seconds, command, reason.group(1) if reason else "")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("build", help="the build folder (build, build-tsan)")
    ap.add_argument("mode", choices=("alone", "shuffle"))
    ap.add_argument("--jobs", type=int, default=2 * len(os.sched_getaffinity(0)))
    ap.add_argument("--seeds", help="shuffle: the seeds, comma-separated (by default three at random)")
    ap.add_argument("--filter", help="alone: only cases whose Suite.Case matches this regular expression; "
                    "shuffle: only programs whose path matches it")
    opts = ap.parse_args()
    build = os.path.abspath(opts.build)
    extra = {"QX_REQUIRE_TOOLS": "1"}
    if thread_build(build) and "TSAN_OPTIONS" not in os.environ:
        extra["TSAN_OPTIONS"] = "halt_on_error=1 second_deadlock_stack=1 suppressions=%s/scripts/tsan.supp" % ROOT
    log_dir = os.path.join(build, "case-runs", opts.mode)
    os.makedirs(log_dir, exist_ok=True)
    for name in os.listdir(log_dir):
        os.remove(os.path.join(log_dir, name))

    started = time.monotonic()
    programs = programs_of(build)
    jobs = []  # ([(label, args)] run one after another, program, timeout)
    if opts.mode == "alone":
        # A suite's cases one after another, as ctest runs them (they may
        # write their artifacts to the same places); suites side by side.
        for program in programs:
            suites = {}
            for case in cases_of(program, extra):
                if not opts.filter or re.search(opts.filter, case):
                    suites.setdefault(case.split(".")[0], []).append((case, [program.exe, "--gtest_filter=" + case]))
            jobs.extend((runs, program, CASE_HANG_S) for runs in suites.values())
        jobs.sort(key=lambda j: -len(j[0]))
    else:
        seeds = [int(s) for s in opts.seeds.split(",")] if opts.seeds else random.sample(range(1, 100000), 3)
        print("seeds: %s" % ",".join(map(str, seeds)))
        # A program's seeds run one after another: its cases write their
        # artifacts to the same places, and ctest never runs a case twice at
        # once either.
        for program in programs:
            if opts.filter and not re.search(opts.filter, program.exe):
                continue
            runs = [("%s seed %d" % (os.path.relpath(program.exe, build), seed),
                     [program.exe, "--gtest_shuffle", "--gtest_random_seed=%d" % seed]) for seed in seeds]
            jobs.append((runs, program, program.timeout))
        # The longest programs first, so that they do not end the run alone.
        jobs.sort(key=lambda j: -len(j[1].suites))
    total = sum(len(runs) for runs, _, _ in jobs)
    print("%d runs of %d test programs in %s, %d at a time" % (total, len(programs), build, opts.jobs), flush=True)

    def run_all(runs, program, timeout):
        for label, args in runs:
            run_one(label, args, program, extra, timeout, log_dir, results)

    results = Results(total)
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, opts.jobs)) as pool:
        for f in [pool.submit(run_all, runs, program, timeout) for runs, program, timeout in jobs]:
            f.result()
    wall = time.monotonic() - started
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    what = "cases" if opts.mode == "alone" else "shuffled runs"
    print("\n%s: %d run, %d passed, %d skipped, %d failed; %.0f s, cpu %.0f s" %
          (what, results.done, results.passed, len(results.skipped), len(results.failed), wall,
           usage.ru_utime + usage.ru_stime))
    for label, reason in sorted(results.skipped):
        print("  skipped: %s%s" % (label, "  (%s)" % reason if reason else ""))
    for label, outcome, command in sorted(results.failed):
        print("  failed: %s (%s)\n    %s" % (label, outcome, command))
    if results.failed:
        print("their output: %s" % log_dir)
    return 1 if results.failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Two builds of one program in turn on one folder, output in memory: what a
change to the merge itself costs or saves, without the disk's noise. The
builds alternate which goes first; medians of the wall times, and the ratio.

usage: bench/turns_bench.py PROGRAM OLD_PROGRAM FOLDER [--cpus 1-14] [--runs 9]
                            [--output /dev/shm/turns.obj] [--user-per-gb]
                            [-- PROGRAM_OPTIONS...]

e.g. bench/turns_bench.py build/cli/tessmoor-merge OLD/cli/tessmoor-merge DIR -- -q --keep-all

--user-per-gb also prints each build's user processor time (the program's,
from wait4) per GB of the folder's bytes, medians of the runs: with --cpus on
one CPU, what the merge's own work costs on one thread, without the kernel's
reading and writing.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("old_program")
    parser.add_argument("folder")
    parser.add_argument("--cpus", default=None, help="taskset's CPU list")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--output", default="/dev/shm/turns.obj")
    parser.add_argument("--user-per-gb", action="store_true")
    argv = sys.argv[1:]
    options = argv[argv.index("--") + 1:] if "--" in argv else []
    args = parser.parse_args(argv[:argv.index("--")] if "--" in argv else argv)

    programs = {"this build": args.program, "old build": args.old_program}
    times = {name: [] for name in programs}
    users = {name: [] for name in programs}
    gigabytes = sum(os.path.getsize(os.path.join(args.folder, name))
                    for name in os.listdir(args.folder)
                    if os.path.isfile(os.path.join(args.folder, name))) / 1e9
    for run in range(args.runs):
        names = list(programs) if run % 2 == 0 else list(reversed(programs))
        for name in names:
            for leftover in (args.output, os.path.splitext(args.output)[0] + ".mtl"):
                if os.path.exists(leftover):
                    os.remove(leftover)
            command = [programs[name]] + options + [args.folder, args.output]
            if args.cpus:
                command = ["taskset", "-c", args.cpus] + command
            start = time.perf_counter()
            child = subprocess.Popen(command, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
            _, status, usage = os.wait4(child.pid, 0)
            times[name].append(time.perf_counter() - start)
            child.returncode = os.waitstatus_to_exitcode(status)
            if child.returncode != 0:
                sys.exit(f"{command} failed with {child.returncode}")
            users[name].append(usage.ru_utime)
    for name, runs in times.items():
        print(f"{name:<11} median {statistics.median(runs):.3f} s  "
              + " ".join(f"{t:.3f}" for t in runs))
    ratio = statistics.median(times["this build"]) / statistics.median(times["old build"])
    print(f"ratio       {ratio:.3f} (this build / old build)")
    if args.user_per_gb:
        for name, runs in users.items():
            print(f"{name:<11} user {statistics.median(runs) / gigabytes:.3f} CPU-s per GB "
                  f"of input ({gigabytes:.3f} GB)")
        print(f"user ratio  {statistics.median(users['this build']) / statistics.median(users['old build']):.3f}"
              " (this build / old build)")
    for leftover in (args.output, os.path.splitext(args.output)[0] + ".mtl"):
        if os.path.exists(leftover):
            os.remove(leftover)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Batch command benchmark: tessmoor-merge, with its progress line on a
terminal, against bench/merge-folder on the engine benchmark's folder, runs
interleaved in the same session. Both run under script(1), so both have a
terminal on standard error and pay the same for it.

usage: bench/batch_bench.py [BUILD_DIR] [--work DIR] [--output-folder DIR] [--files 8] [--mb 120]
                            [--runs 5] [--to-pipe OLD/cli/tessmoor-merge]

With --to-pipe: each merge (the default one, and --keep-all) written to
standard output, a pipe that cat empties into /dev/null, as a script's pipeline
reads it: the wall time until both have ended and tessmoor-merge's peak memory,
for this build and, in turn with it, the older build given.
"""
import os
import shlex
import statistics
import subprocess
import time

from engine_bench import benchmark_folder


def on_terminal(command):
    """Runs `command` with a pseudo-terminal as its standard error; returns its
    wall time and its processor time (user and system, script's own included)
    in seconds. The processor time leaves out the waits for the disk, which
    other work on the machine makes vary from run to run."""
    line = " ".join(shlex.quote(part) for part in command)
    start = time.perf_counter()
    child = subprocess.Popen(["script", "-qec", line, "/dev/null"],
                             stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{line} failed")
    return wall, usage.ru_utime + usage.ru_stime


def to_pipe(command):
    """Runs `command` with its standard output a pipe that cat reads into
    /dev/null; returns the wall time until both have ended, in seconds, and
    the command's peak memory in MB."""
    start = time.perf_counter()
    merge = subprocess.Popen(command, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    reader = subprocess.Popen(["cat"], stdin=merge.stdout, stdout=subprocess.DEVNULL)
    merge.stdout.close()
    _, status, usage = os.wait4(merge.pid, 0)
    reader.wait()
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{shlex.join(command)} failed")
    return wall, usage.ru_maxrss / 1024


def pipe_runs(args, folder, total_in):
    programs = {"this": os.path.join(args.build, "cli", "tessmoor-merge"),
                "baseline": args.to_pipe}
    print(f"input {total_in / 1e6:.0f} MB in {args.files} files; {args.runs} runs each, "
          f"the builds in turn; standard output a pipe to cat")
    for mode in ([], ["--keep-all"]):
        walls = {name: [] for name in programs}
        peaks = {name: [] for name in programs}
        for _ in range(args.runs):
            for name, program in programs.items():
                wall, peak = to_pipe([program, "-q", *mode, folder, "-"])
                walls[name].append(wall)
                peaks[name].append(peak)
        label = " ".join(mode) or "default"
        for name in programs:
            print(f"{label:10} {name:8} median {statistics.median(walls[name]):.2f} s  "
                  f"({' '.join(f'{t:.2f}' for t in walls[name])}); peak memory "
                  f"{max(peaks[name]):.0f} MB")
        print(f"{label:10} ratio this / baseline: median "
              f"{statistics.median(walls['this']) / statistics.median(walls['baseline']):.3f}")


def main():
    args, folder, total_in = benchmark_folder(
        __doc__, "/tmp/tessmoor-batch-bench", 5,
        {"--output-folder": "where the output goes (default: --work); a folder in memory "
                            "(/dev/shm) takes the disk's own variation out of the figures",
         "--to-pipe": "time the merges written to standard output, a pipe, against this older "
                      "tessmoor-merge, the two in turn"})
    if args.to_pipe:
        pipe_runs(args, folder, total_in)
        return
    output = os.path.join(args.output_folder or args.work, "merged.obj")

    programs = {
        "merge-folder": [os.path.join(args.build, "bench", "merge-folder"), folder, output],
        "tessmoor-merge": [os.path.join(args.build, "cli", "tessmoor-merge"), folder, output],
    }
    walls = {name: [] for name in programs}
    cpus = {name: [] for name in programs}
    for _ in range(args.runs):
        for name, command in programs.items():
            if os.path.exists(output):
                os.remove(output)
            subprocess.run(["sync"], check=True)
            wall, cpu = on_terminal(command)
            walls[name].append(wall)
            cpus[name].append(cpu)
    size = os.path.getsize(output)
    os.remove(output)

    print(f"input {total_in / 1e6:.0f} MB in {args.files} files; output {size / 1e6:.0f} MB; "
          f"{args.runs} interleaved runs each, standard error on a terminal")
    for label, times in (("wall", walls), ("processor", cpus)):
        for name, runs in times.items():
            print(f"{label:9} {name:15} best {min(runs):.2f} s  median "
                  f"{statistics.median(runs):.2f} s  ({' '.join(f'{t:.2f}' for t in runs)})")
        best = min(times["tessmoor-merge"]) / min(times["merge-folder"])
        median = (statistics.median(times["tessmoor-merge"]) /
                  statistics.median(times["merge-folder"]))
        print(f"{label:9} ratio tessmoor-merge / merge-folder: best {best:.3f}, "
              f"median {median:.3f} (target at most 1.02)")


if __name__ == "__main__":
    main()

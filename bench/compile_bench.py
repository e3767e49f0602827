#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The compile command end to end against merge-folder, in paired runs.

usage: bench/compile_bench.py [BUILD_DIR] [--work DIR] [--runs 5]
                              [--folders 8x120MB,8x12MB,1000x1MB,2000x20KB,10000x10KB]
                              [--merge-folder PATH] [--compile-bench PATH]
                              [--baseline OLD_COMPILE_BENCH] [--progress]

Both sides are timed as whole processes, from start to exit, on the same
folder: `merge-folder FOLDER OUT` and `compile-bench FOLDER OUT` (the real
window on the offscreen platform, its dialogs answered at once by the test
seam, so their time is left out). Each run is one pair, the two sides in
alternating order; the figures are medians over the pairs. --baseline adds
an older compile-bench to each run (the three in turn), for a before and after
against the same merge-folder runs. Big folders come from generate-models, the
small-file ones are written here.
"""
import argparse
import os
import random
import re
import statistics
import subprocess
import sys
import time

# name: (files, bytes per file, made by generate-models)
FOLDERS = {
    "8x120MB": (8, 120_000_000, True),
    "8x12MB": (8, 12_000_000, True),
    "1000x1MB": (1000, 1_000_000, False),
    "2000x20KB": (2000, 20_000, False),
    "10000x10KB": (10000, 10_000, False),
}


def small_model(size, rng):
    """An export of about `size` bytes: comments, vertices, normals, faces."""
    lines = ["# exported model", "o part"]
    total, vertices = 30, 0
    while total < size:
        if vertices < 3 or rng.random() < 0.45:
            line = "v %.6f %.6f %.6f" % (rng.uniform(-100, 100), rng.uniform(-100, 100),
                                         rng.uniform(-100, 100))
            vertices += 1
        elif rng.random() < 0.2:
            line = "vn 0.000000 0.000000 1.000000"
        else:
            line = "f %d %d %d" % tuple(rng.randint(1, vertices) for _ in range(3))
        lines.append(line)
        total += len(line) + 2
    return ("\r\n".join(lines) + "\r\n").encode()


def make_folder(path, name, tools):
    files, size, generated = FOLDERS[name]
    if os.path.isdir(path) and len(os.listdir(path)) == files:
        return
    os.makedirs(path, exist_ok=True)
    for old in os.listdir(path):
        os.remove(os.path.join(path, old))
    if generated:
        subprocess.run([os.path.join(tools, "generate-models"), path, str(files),
                        str(size / 1e6)], check=True)
        return
    rng = random.Random(1)
    for i in range(files):
        with open(os.path.join(path, "model%05d.obj" % i), "wb") as out:
            out.write(small_model(size, rng))


def timed(command, env=None):
    start = time.perf_counter()
    out = subprocess.run(command, check=True, capture_output=True, text=True, env=env).stdout
    return time.perf_counter() - start, out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--work", default="/tmp/tessmoor-compile-bench")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--folders", default=",".join(FOLDERS))
    parser.add_argument("--merge-folder")
    parser.add_argument("--compile-bench")
    parser.add_argument("--baseline", help="an older compile-bench, timed in the same runs")
    parser.add_argument("--progress", action="store_true",
                        help="also time the merge with and without the progress display")
    args = parser.parse_args()

    tools = os.path.join(args.build, "bench")
    merge_folder = args.merge_folder or os.path.join(tools, "merge-folder")
    compile_bench = args.compile_bench or os.path.join(tools, "compile-bench")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    output = os.path.join(args.work, "out.obj")

    def fresh():
        if os.path.exists(output):
            os.remove(output)
        subprocess.run(["sync"], check=True)

    print(f"{'folder':<11} {'input':>9} {'merge-folder':>13} {'window':>9} {'ratio':>6}"
          f" {'ratios (each pair)':<}")
    sides = ["merge", "window"] + (["baseline"] if args.baseline else [])
    for name in args.folders.split(","):
        folder = os.path.join(args.work, name)
        make_folder(folder, name, tools)
        total_in = sum(os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder))
        times = {side: [] for side in sides}
        ratios = {side: [] for side in sides[1:]}
        peaks = []
        for run in range(args.runs):
            pair = {}
            for side in sides[run % len(sides):] + sides[:run % len(sides)]:
                fresh()
                if side == "merge":
                    pair[side], _ = timed([merge_folder, folder, output])
                else:
                    program = compile_bench if side == "window" else args.baseline
                    pair[side], out = timed([program, folder, output], env)
                    found = re.search(r"peak (\d+) MB", out)
                    if found and side == "window":
                        peaks.append(float(found.group(1)))
            for side in sides:
                times[side].append(pair[side])
            for side in sides[1:]:
                ratios[side].append(pair[side] / pair["merge"])
        fresh()
        print(f"{name:<11} {total_in / 1e6:>6.0f} MB {statistics.median(times['merge']):>11.2f} s"
              f" {statistics.median(times['window']):>7.2f} s"
              f" {statistics.median(ratios['window']):>6.2f}"
              f"  {' '.join('%.2f' % r for r in ratios['window'])}"
              + (f"  peak {max(peaks):.0f} MB" if peaks else ""))
        if args.baseline:
            print(f"{'  baseline':<21} {'':>13} {statistics.median(times['baseline']):>7.2f} s"
                  f" {statistics.median(ratios['baseline']):>6.2f}"
                  f"  {' '.join('%.2f' % r for r in ratios['baseline'])}"
                  f"  window / baseline %.2f" % statistics.median(
                      w / b for w, b in zip(times['window'], times['baseline'])))
        sys.stdout.flush()
        if args.progress:
            out = subprocess.run([compile_bench, "--progress", folder], check=True,
                                 capture_output=True, text=True, env=env).stdout
            sys.stdout.write(out)


if __name__ == "__main__":
    main()

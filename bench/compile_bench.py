#!/usr/bin/env python3
"""The compile command end to end against merge-folder, in the same run.

usage: bench/compile_bench.py [BUILD_DIR] [--work DIR] [--runs 3]
Uses the folder that engine_bench.py generates (8 x 120 MB by default).
"""
import argparse
import os
import re
import subprocess
import sys
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--work", default="/tmp/tessmoor-bench")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()

    tools = os.path.join(args.build, "bench")
    folder = os.path.join(args.work, "in")
    if not os.path.isdir(folder):
        subprocess.run([os.path.join(tools, "generate-models"), folder], check=True)
    total_in = sum(os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder))
    output = os.path.join(args.work, "compiled.obj")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")

    def fresh():
        if os.path.exists(output):
            os.remove(output)
        subprocess.run(["sync"], check=True)

    merge_times, compile_times, peaks = [], [], []
    for _ in range(args.runs):
        fresh()
        start = time.perf_counter()
        subprocess.run([os.path.join(tools, "merge-folder"), folder, output], check=True)
        merge_times.append(time.perf_counter() - start)
        fresh()
        out = subprocess.run([os.path.join(tools, "compile-bench"), folder, output], check=True,
                             capture_output=True, text=True, env=env).stdout
        found = re.search(r"compile\s+([\d.]+) s\s+peak (\d+) MB", out)
        compile_times.append(float(found.group(1)))
        peaks.append(float(found.group(2)))
    fresh()
    progress = subprocess.run([os.path.join(tools, "compile-bench"), "--progress", folder],
                              check=True, capture_output=True, text=True, env=env).stdout

    merge, compiled, peak = min(merge_times), min(compile_times), max(peaks)
    mb_in = total_in / 1e6
    print(f"input             {mb_in:.0f} MB")
    print(f"merge-folder      {merge:.2f} s (best of {args.runs})")
    print(f"compile command   {compiled:.2f} s  -> ratio {compiled / merge:.2f} (limit 1.3)")
    print(f"peak memory       {peak:.0f} MB = {peak / mb_in:.2f} x input "
          f"(limit 1.4 x input + 150 MB = {1.4 * mb_in + 150:.0f} MB)")
    sys.stdout.write(progress)
    found = re.search(r"without progress\s+([\d.]+) s.*?with progress\s+([\d.]+) s", progress, re.S)
    cost = float(found.group(2)) - float(found.group(1))
    print(f"progress display  {cost:.2f} s = {cost / compiled * 100:.1f} % of the compile command "
          f"(limit 5 %)")


if __name__ == "__main__":
    main()

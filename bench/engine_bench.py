#!/usr/bin/env python3
"""Engine benchmark: merge-folder on generated exports against writing a file
of the output's size with dd, in the same run.

usage: bench/engine_bench.py [BUILD_DIR] [--work DIR] [--files 8] [--mb 120] [--runs 3]
"""
import argparse
import os
import resource
import shutil
import subprocess
import sys
import time


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def peak_of(command):
    """Peak RSS of one command, measured in a child python so that earlier
    children do not count."""
    code = ("import resource,subprocess,sys;"
            "subprocess.run(sys.argv[1:],check=True,stdout=subprocess.DEVNULL);"
            "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    out = subprocess.run([sys.executable, "-c", code] + command, check=True,
                         capture_output=True, text=True).stdout
    return int(out.strip()) / 1024.0


def benchmark_folder(description, work, runs, more_options=None):
    """The command line of a benchmark over generated models, and the folder of
    those models, generated unless it already holds them: (args, folder,
    bytes of input). `more_options` maps further options to their help."""
    parser = argparse.ArgumentParser(description=description)
    for option, text in (more_options or {}).items():
        parser.add_argument(option, help=text)
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--work", default=work)
    parser.add_argument("--files", type=int, default=8)
    parser.add_argument("--mb", type=float, default=120)
    parser.add_argument("--runs", type=int, default=runs)
    args = parser.parse_args()
    folder = os.path.join(args.work, "in")
    os.makedirs(folder, exist_ok=True)
    if len([n for n in os.listdir(folder) if ".obj" in n]) != args.files:
        shutil.rmtree(folder)
        os.makedirs(folder)
        subprocess.run([os.path.join(args.build, "bench", "generate-models"), folder,
                        str(args.files), str(args.mb)], check=True)
    total_in = sum(os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder))
    return args, folder, total_in


def main():
    args, folder, total_in = benchmark_folder(__doc__, "/tmp/tessmoor-bench", 3)
    tools = os.path.join(args.build, "bench")
    output = os.path.join(args.work, "merged.obj")

    def fresh(path):
        if os.path.exists(path):
            os.remove(path)
        subprocess.run(["sync"], check=True)

    merge_times, dd_times, dd_sync_times = [], [], []
    for _ in range(args.runs):
        fresh(output)
        merge_times.append(timed([os.path.join(tools, "merge-folder"), folder, output]))
        size = os.path.getsize(output)
        blocks = str(size // (1 << 20))
        dd_out = os.path.join(args.work, "dd.out")
        fresh(dd_out)
        dd_times.append(timed(["dd", "if=/dev/zero", "of=" + dd_out, "bs=1M", "count=" + blocks,
                               "status=none"]))
        fresh(dd_out)
        dd_sync_times.append(timed(["dd", "if=/dev/zero", "of=" + dd_out, "bs=1M",
                                    "count=" + blocks, "conv=fsync", "status=none"]))
        os.remove(dd_out)
    fresh(output)
    peak = peak_of([os.path.join(tools, "merge-folder"), folder, output])

    merge, dd, dd_sync = min(merge_times), min(dd_times), min(dd_sync_times)
    mb_in, mb_out = total_in / 1e6, os.path.getsize(output) / 1e6
    print(f"input            {mb_in:.0f} MB in {args.files} files; output {mb_out:.0f} MB")
    print(f"merge-folder     {merge:.2f} s  ({mb_in / merge:.0f} MB/s of input), best of {args.runs}")
    print(f"dd, same size    {dd:.2f} s   -> ratio {merge / dd:.2f}")
    print(f"dd + fsync       {dd_sync:.2f} s   -> ratio {merge / dd_sync:.2f}")
    print(f"peak memory      {peak:.0f} MB = {peak / (total_in / 1e6):.2f} x input "
          f"(limit 1.2 x input + 64 MB = {1.2 * mb_in + 64:.0f} MB)")
    fresh(output)
    subprocess.run([os.path.join(tools, "engine-phases"), folder, output], check=True)
    os.remove(output)


if __name__ == "__main__":
    main()

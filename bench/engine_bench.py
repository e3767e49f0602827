#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Engine benchmark: build/bench/merge-folder against a synced write of a file
of the output's size (dd conv=fsync), in pairs run back to back; the figures
are medians of the pairs' ratios.

usage: bench/engine_bench.py [BUILD_DIR] [--work DIR] [--files 8] [--mb 120] [--runs 5]
           [--threads N] [--cpus 0,1] [--baseline OTHER/merge-folder] [--keep-all]
           [--batch] [--folder DIR]
       bench/engine_bench.py [BUILD_DIR] --many 4000,40000
           CPU time of merging that many one-line models, against the smallest
       bench/engine_bench.py [BUILD_DIR] --long-lines
           peak memory on a 1 GiB model without a line end and on a model with
           one 100 MB vertex line, against 1.2 x input + 64 MB
       bench/engine_bench.py [BUILD_DIR] --cpu-per-gb [--files 8 --mb 120] [--baseline OTHER/merge-folder]
           processor time (user + system) per GB of input of the merge on one
           thread and on all, and of the save (build/bench/engine-cpu, one
           merge per process), medians of the runs; with --baseline, OTHER's
           engine-cpu in the same runs
       bench/engine_bench.py [BUILD_DIR] --cpu-per-gb --keep-all [--folder DIR] [--cpus 13]
           the same for keeping everything (merge-folder --keep-all, model and
           library saved), user and system time apart

--keep-all times the keep-everything merge (model and library) instead of the
default one; dd writes a file of the model's size.
--baseline times a second merge-folder (for example today's engine, built
elsewhere) in the same pairs; --cpus runs everything under taskset.
--batch times the batch command (BUILD_DIR/cli/tessmoor-merge -q FOLDER OUTPUT,
which saves as it merges) instead of merge-folder, --baseline then being
another tessmoor-merge, and checks its peak memory against 160 MB.
--folder merges the models of DIR (for example a large folder generated once
with generate-models) instead of --files generated ones.

       bench/engine_bench.py [BUILD_DIR] --cpu-sets 0-14,13-14 --folder DIR [--keep-all]
           [--baseline OTHER/cli/tessmoor-merge] [--runs 11]
       bench/engine_bench.py [BUILD_DIR] --cpu-sets ... --small-models DIR ...
           the batch command on DIR under each CPU set (taskset), the sets and
           the builds in turns within each round; medians of the wall times
           and of each set's time against the last set's (more CPUs must
           never make a folder slower: that ratio stays at or below 1);
           --small-models merges DIR, made once: 10,000 models of 8.3 KB with
           texture coordinates and normals (keeping everything's many small
           models)
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import time


def run(command, cpus=None):
    """Wall time, CPU time (user + system) and peak memory (MB) of one command,
    measured in a child python so that earlier children do not count."""
    if cpus:
        command = ["taskset", "-c", cpus] + command
    code = ("import resource,subprocess,sys,time;"
            "t=time.perf_counter();"
            "subprocess.run(sys.argv[1:],check=True,stdout=subprocess.DEVNULL);"
            "w=time.perf_counter()-t;"
            "u=resource.getrusage(resource.RUSAGE_CHILDREN);"
            "print(w,u.ru_utime+u.ru_stime,u.ru_maxrss)")
    out = subprocess.run([sys.executable, "-c", code] + command, check=True,
                         capture_output=True, text=True).stdout.split()
    return float(out[0]), float(out[1]), int(out[2]) / 1024.0


def fresh(*paths):
    # A model's library goes with it.
    paths = paths + tuple(os.path.splitext(p)[0] + ".mtl" for p in paths if p.endswith(".obj"))
    for path in paths:
        if os.path.exists(path):
            os.remove(path)
    subprocess.run(["sync"], check=True)


def folder_bytes(folder):
    return sum(os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder))


def merge_command(tool, threads, folder, output, keep_all=False, batch=False):
    extra = (["--keep-all"] if keep_all else []) + (["--threads", str(threads)] if threads else [])
    if batch:  # the batch command takes no thread count: --cpus sets it
        extra = ["-q"] + (["--keep-all"] if keep_all else [])
    return [tool] + extra + [folder, output]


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


def generated_folder(args, tools):
    """The folder of --files generated models of --mb each, made once."""
    folder = os.path.join(args.work, f"in-{args.files}x{args.mb:g}")
    os.makedirs(folder, exist_ok=True)
    if len([n for n in os.listdir(folder) if ".obj" in n]) != args.files:
        shutil.rmtree(folder)
        os.makedirs(folder)
        subprocess.run([os.path.join(tools, "generate-models"), folder, str(args.files),
                        str(args.mb)], check=True)
    return folder


def throughput(args, tools):
    folder = args.folder or generated_folder(args, tools)
    output = os.path.join(args.work, "merged.obj")
    dd_out = os.path.join(args.work, "dd.out")
    total_in = folder_bytes(folder)
    files = len([n for n in os.listdir(folder) if ".obj" in n])
    if args.batch:
        merge_folder = os.path.join(args.build, "cli", "tessmoor-merge")
        name = "tessmoor-merge"
    else:
        merge_folder = os.path.join(tools, "merge-folder")
        name = "merge-folder"

    ratios, base_ratios, merges, bases, dds, peaks = [], [], [], [], [], []
    cpus, base_cpus = [], []
    for _ in range(args.runs):
        fresh(output)
        wall, used, peak = run(merge_command(merge_folder, args.threads, folder, output,
                                             args.keep_all, args.batch), args.cpus)
        merges.append(wall)
        cpus.append(used)
        peaks.append(peak)
        size = os.path.getsize(output)
        fresh(output, dd_out)
        dd, _, _ = run(["dd", "if=/dev/zero", "of=" + dd_out, "bs=1M",
                        "count=" + str(size // (1 << 20)), "conv=fsync", "status=none"],
                       args.cpus)
        dds.append(dd)
        ratios.append(wall / dd)
        fresh(dd_out)
        if args.baseline:
            base, used, _ = run(merge_command(args.baseline, args.threads, folder, output,
                                              args.keep_all, args.batch), args.cpus)
            bases.append(base)
            base_cpus.append(used)
            base_ratios.append(base / dd)
            fresh(output)
    mb_in, mb_out = total_in / 1e6, size / 1e6
    where = f" on CPUs {args.cpus}" if args.cpus else ""
    mode = " keeping everything" if args.keep_all else ""
    print(f"input            {mb_in:.0f} MB in {files} files; output {mb_out:.0f} MB{where}"
          f"{mode}")
    print(f"{name:<16} median {statistics.median(merges):.2f} s "
          f"({mb_in / statistics.median(merges):.0f} MB/s of input) of {args.runs} pairs")
    print(f"dd conv=fsync    median {statistics.median(dds):.2f} s  "
          f"(range {min(dds):.2f} to {max(dds):.2f} s)")
    print(f"ratio            median {statistics.median(ratios):.2f}  "
          f"(pairs: {' '.join(f'{r:.2f}' for r in ratios)})")
    print(f"processor time   median {statistics.median(cpus):.2f} s = "
          f"{statistics.median(cpus) / (total_in / 1e9):.2f} CPU-s per GB of input")
    if args.baseline:
        print(f"baseline         median {statistics.median(bases):.2f} s, ratio "
              f"{statistics.median(base_ratios):.2f}  "
              f"(pairs: {' '.join(f'{r:.2f}' for r in base_ratios)}); processor time "
              f"{statistics.median(base_cpus) / (total_in / 1e9):.2f} CPU-s per GB")
    peak = max(peaks)
    if args.batch:
        print(f"peak memory      {peak:.0f} MB = {peak / mb_in:.2f} x input (limit 160 MB)")
    else:
        print(f"peak memory      {peak:.0f} MB = {peak / mb_in:.2f} x input "
              f"(limit 1.2 x input + 64 MB = {1.2 * mb_in + 64:.0f} MB)")
    fresh(output)


def cpu_per_gb(args, tools):
    """engine-cpu on one thread and on all, in turns with the baseline's."""
    folder = generated_folder(args, tools)
    output = os.path.join(args.work, "merged.obj")
    engines = {"now": os.path.join(tools, "engine-cpu")}
    if args.baseline:
        engines["baseline"] = os.path.join(os.path.dirname(args.baseline), "engine-cpu")
    phases = ("merge", "save", "total")
    figures = {}  # (engine, threads, phase) -> CPU-s per GB of each run
    for _ in range(args.runs):
        for threads in (1, 0):
            for name, tool in engines.items():
                fresh(output)
                command = [tool, "--threads", str(threads), folder, output]
                if args.cpus:
                    command = ["taskset", "-c", args.cpus] + command
                text = subprocess.run(command, check=True, capture_output=True,
                                      text=True).stdout
                for line in text.splitlines():
                    words = line.split()
                    if words and words[0] in phases:
                        figures.setdefault((name, threads, words[0]), []).append(
                            float(words[-2]))
    fresh(output)
    where = f" on CPUs {args.cpus}" if args.cpus else ""
    print(f"input {folder_bytes(folder) / 1e6:.0f} MB in {args.files} files{where}; "
          f"CPU-s (user + system) per GB of input, median of {args.runs} runs")
    for threads in (1, 0):
        for phase in phases:
            row = "  ".join(f"{name} {statistics.median(figures[(name, threads, phase)]):.2f}"
                            for name in engines)
            label = "one thread" if threads == 1 else "all threads"
            print(f"{label:<12} {phase:<6} {row}")


def small_models(folder, count=10000):
    """COUNT models of 8.3 KB each with texture coordinates and normals (90
    of each kind of vertex, 88 faces "f a/b/c"), made once."""
    os.makedirs(folder, exist_ok=True)
    if len([n for n in os.listdir(folder) if n.endswith(".obj")]) == count:
        return
    for m in range(count):
        lines = [f"v {(i * 7 + m) % 1000 / 10:.4f} {(i * 13) % 997 / 10:.4f} "
                 f"{(i * 31 + m) % 991 / 10:.4f}\n" for i in range(90)]
        lines += [f"vt {(i * 3) % 100 / 100:.3f} {(i * 7) % 100 / 100:.3f}\n" for i in range(90)]
        lines += [f"vn 0.{i % 10}000 0.5774 0.{(i * 3) % 10}774\n" for i in range(90)]
        lines += [f"f {i + 1}/{i + 1}/{i + 1} {i + 2}/{i + 2}/{i + 2} {i + 3}/{i + 3}/{i + 3}\n"
                  for i in range(88)]
        with open(os.path.join(folder, f"m{m:05d}.obj"), "w") as out:
            out.write("".join(lines))


def cpu_sets(args):
    """The batch command under each CPU set, in turns with the baseline's."""
    if args.small_models:
        args.folder = args.small_models
        small_models(args.folder)
    sets = args.cpu_sets.split(",")
    output = os.path.join(args.work, "merged.obj")
    tools = {"now": os.path.join(args.build, "cli", "tessmoor-merge")}
    if args.baseline:
        tools["baseline"] = args.baseline
    walls = {}  # (tool, set) -> wall times
    for _ in range(args.runs):
        for cpus in sets:
            for name, tool in tools.items():
                fresh(output)
                wall, _, _ = run(merge_command(tool, 0, args.folder, output, args.keep_all,
                                               True), cpus)
                walls.setdefault((name, cpus), []).append(wall)
    fresh(output)
    mode = "keeping everything" if args.keep_all else "the default merge"
    files = len([n for n in os.listdir(args.folder) if ".obj" in n])
    print(f"{files} models, {folder_bytes(args.folder) / 1e6:.0f} MB, {mode}; medians of "
          f"{args.runs} rounds")
    last = sets[-1]
    for name in tools:
        row = "  ".join(f"CPUs {cpus}: {statistics.median(walls[(name, cpus)]):.3f} s"
                        for cpus in sets)
        ratios = "  ".join(
            f"{cpus} / {last}: "
            f"{statistics.median(a / b for a, b in zip(walls[(name, cpus)], walls[(name, last)])):.2f}"
            for cpus in sets[:-1])
        print(f"{name:<9} {row}  ({ratios})")


def kept_cpu_per_gb(args, tools):
    """merge-folder --keep-all on one thread and on all: user and system
    CPU-s per GB of input, in turns with the baseline's merge-folder."""
    folder = args.folder or generated_folder(args, tools)
    output = os.path.join(args.work, "merged.obj")
    engines = {"now": os.path.join(tools, "merge-folder")}
    if args.baseline:
        engines["baseline"] = os.path.join(os.path.dirname(args.baseline), "merge-folder")
    code = ("import resource,subprocess,sys;"
            "subprocess.run(sys.argv[1:],check=True,stdout=subprocess.DEVNULL);"
            "u=resource.getrusage(resource.RUSAGE_CHILDREN);print(u.ru_utime,u.ru_stime)")
    figures = {}  # (engine, threads) -> [(user, system)]
    for _ in range(args.runs):
        for threads in (1, 0):
            for name, tool in engines.items():
                fresh(output)
                command = [tool, "--keep-all", "--threads", str(threads), folder, output]
                if args.cpus:
                    command = ["taskset", "-c", args.cpus] + command
                words = subprocess.run([sys.executable, "-c", code] + command, check=True,
                                       capture_output=True, text=True).stdout.split()
                figures.setdefault((name, threads), []).append((float(words[0]),
                                                                float(words[1])))
    fresh(output)
    gb = folder_bytes(folder) / 1e9
    where = f" on CPUs {args.cpus}" if args.cpus else ""
    print(f"input {gb * 1e3:.0f} MB{where}, keeping everything; CPU-s per GB of input, "
          f"median of {args.runs} runs")
    for threads in (1, 0):
        label = "one thread" if threads == 1 else "all threads"
        row = "  ".join(
            f"{name} user {statistics.median(u for u, _ in figures[(name, threads)]) / gb:.2f}"
            f" system {statistics.median(s for _, s in figures[(name, threads)]) / gb:.2f}"
            for name in engines)
        print(f"{label:<12} {row}")


def many(args, tools):
    counts = [int(n) for n in args.many.split(",")]
    merge_folder = os.path.join(tools, "merge-folder")
    output = os.path.join(args.work, "merged.obj")
    cpu = {}
    for count in counts:
        # Keeping everything refuses a face of vertices its model lacks.
        kept = "-kept" if args.keep_all else ""
        folder = os.path.join(args.work, f"many-{count}{kept}")
        if not os.path.isdir(folder) or len(os.listdir(folder)) != count:
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
            for i in range(count):
                with open(os.path.join(folder, f"m{i:06d}.obj"), "w") as f:
                    f.write(f"v {i} 0 0\n" if i % 2 or kept else "f 1 1 1\n")
        times = []
        for _ in range(args.runs):
            fresh(output)
            _, used, _ = run(merge_command(merge_folder, args.threads, folder, output,
                                           args.keep_all), args.cpus)
            times.append(used)
        cpu[count] = statistics.median(times)
        fresh(output)
        print(f"{count:>8} one-line models   CPU {cpu[count]:.2f} s (median of {args.runs})")
    first = counts[0]
    for count in counts[1:]:
        print(f"{count // first}x the models -> {cpu[count] / cpu[first]:.1f}x the CPU time")


def long_lines(args, tools):
    merge_folder = os.path.join(tools, "merge-folder")
    output = os.path.join(args.work, "merged.obj")
    cases = [("1 GiB, no line end", "long-no-line-end", b"# ", 1 << 30),
             ("one 100 MB vertex line", "long-vertex", b"v ", 100 * 1000 * 1000)]
    for name, sub, start, size in cases:
        folder = os.path.join(args.work, sub)
        model = os.path.join(folder, "long.obj")
        if not os.path.exists(model) or os.path.getsize(model) != size:
            os.makedirs(folder, exist_ok=True)
            block = (b"1.25 " * 200000)[: 1 << 20]
            with open(model, "wb") as f:
                f.write(start)
                left = size - len(start)
                while left > 0:
                    f.write(block[:left])
                    left -= min(left, len(block))
        fresh(output)
        _, _, peak = run(merge_command(merge_folder, args.threads, folder, output,
                                       args.keep_all), args.cpus)
        fresh(output)
        mb = size / 1e6
        print(f"{name:<24} peak {peak:.0f} MB = {peak / mb:.2f} x input "
              f"(limit 1.2 x input + 64 MB = {1.2 * mb + 64:.0f} MB)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--work", default="/tmp/tessmoor-bench")
    parser.add_argument("--files", type=int, default=8)
    parser.add_argument("--mb", type=float, default=120)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--threads", type=int, default=0)
    parser.add_argument("--cpus")
    parser.add_argument("--baseline")
    parser.add_argument("--many")
    parser.add_argument("--long-lines", action="store_true")
    parser.add_argument("--keep-all", action="store_true")
    parser.add_argument("--cpu-per-gb", action="store_true")
    parser.add_argument("--batch", action="store_true")
    parser.add_argument("--folder")
    parser.add_argument("--cpu-sets")
    parser.add_argument("--small-models")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    tools = os.path.join(args.build, "bench")
    if args.many:
        many(args, tools)
    elif args.long_lines:
        long_lines(args, tools)
    elif args.cpu_per_gb and args.keep_all:
        kept_cpu_per_gb(args, tools)
    elif args.cpu_per_gb:
        cpu_per_gb(args, tools)
    elif args.cpu_sets:
        cpu_sets(args)
    else:
        throughput(args, tools)


if __name__ == "__main__":
    main()

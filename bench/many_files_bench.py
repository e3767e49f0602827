#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Many small models: each mode of a build (merge-folder, tessmoor-merge,
tessmoor-merge --keep-all) on a folder of COUNT models of about 1 KB, against
`cat` of the same inputs, runs interleaved; with --baseline, an older build's
programs in the same rounds. Each batch mode is also given against the same
build's merge-folder. Then, once per program, the system calls that
strace -c -f counts per model: opens, stats, fcntl, reads and readlink.
With --library every model names one material library beside it, as the
parts of one export do (keeping everything reads it once).

usage: bench/many_files_bench.py [BUILD_DIR] [--baseline OLD_BUILD_DIR] [--count 100000]
                                 [--runs 5] [--library] [--work DIR]
"""
import argparse
import os
import statistics
import subprocess
import tempfile
import time


def make_folder(folder, count, library):
    """COUNT models of 40 vertices and 20 triangles (966 bytes), made once;
    with `library`, each names shared.mtl first (996 bytes)."""
    os.makedirs(folder, exist_ok=True)
    names = [f"m{i:06d}.obj" for i in range(count)]
    if len([n for n in os.listdir(folder) if n.endswith(".obj")]) == count:
        return names
    body = "mtllib shared.mtl\nusemtl red\n" if library else ""
    if library:
        with open(os.path.join(folder, "shared.mtl"), "w") as out:
            out.write("newmtl red\nKd 1 0 0\n")
    body += "".join(f"v {i}.5 {i}.25 {i}.125\n" for i in range(40))
    body += "".join(f"f {i + 1} {i + 2} {i + 3}\n" for i in range(20))
    for name in names:
        with open(os.path.join(folder, name), "w") as out:
            out.write(body)
    return names


def timed(command, **kwargs):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, **kwargs)
    return time.perf_counter() - start


def syscalls(command, models):
    """Calls per model of the kinds that grow with the count of models."""
    with tempfile.NamedTemporaryFile("r", suffix=".strace") as log:
        subprocess.run(["strace", "-c", "-f", "-o", log.name] + command, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        counts = {}
        for line in log.read().splitlines():
            fields = line.split()
            if len(fields) >= 5 and fields[-1] in ("openat", "newfstatat", "fstat", "statx",
                                                   "fcntl", "read", "readlink"):
                counts[fields[-1]] = int(fields[3])
    return " ".join(f"{name} {value / models:.2f}" for name, value in sorted(counts.items()))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--baseline")
    parser.add_argument("--count", type=int, default=100000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--library", action="store_true")
    parser.add_argument("--work", default="/tmp/tessmoor-many-bench")
    args = parser.parse_args()

    folder = os.path.join(args.work, f"models-{args.count}" + ("-library" if args.library else ""))
    names = make_folder(folder, args.count, args.library)
    output = os.path.join(args.work, "out.obj")
    builds = [("this build", args.build)] + ([("baseline", args.baseline)] if args.baseline else [])
    programs = []
    for label, build in builds:
        merge_folder = os.path.join(build, "bench", "merge-folder")
        batch = os.path.join(build, "cli", "tessmoor-merge")
        programs += [(f"{label}: merge-folder", [merge_folder, folder, output]),
                     (f"{label}: tessmoor-merge", [batch, "-q", folder, output]),
                     (f"{label}: --keep-all", [batch, "-q", "--keep-all", folder, output])]

    # cat takes the names relative to the folder, as the merge opens them.
    cat = ["cat"] + names
    times = {"cat": []} | {label: [] for label, _ in programs}
    for _ in range(args.runs):
        times["cat"].append(timed(cat, cwd=folder))
        for label, command in programs:
            times[label].append(timed(command))
    floor = statistics.median(times["cat"])
    size = os.path.getsize(os.path.join(folder, names[0]))
    print(f"{args.count} models of {size} bytes, {args.runs} rounds, medians")
    print(f"{'cat of the inputs':32} {floor:7.3f} s")
    for label, command in programs:
        median = statistics.median(times[label])
        own = statistics.median(times[label.split(":")[0] + ": merge-folder"])
        beside = "" if label.endswith("merge-folder") else f"  {median / own:5.2f} x merge-folder"
        print(f"{label:32} {median:7.3f} s  {median / floor:5.2f} x cat{beside:20}  "
              f"per model: {syscalls(command, args.count)}")


if __name__ == "__main__":
    main()

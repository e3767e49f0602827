#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Copying the textures: tessmoor-merge --keep-all --copy-textures on COUNT
exports, each in its own folder with its model, its library and its texture
`diffuse.bmp` of one SIZE (different bytes), the case where every copy is
told from the others of its name. Against the same merge without copying and
against the floor, each texture's bytes written to a file of its own and
synced (what a copy must cost at least); with --baseline, an older build's
tessmoor-merge in the same rounds. Runs interleaved; medians.

usage: bench/copy_textures_bench.py [BUILD_DIR] [--baseline OLD_BUILD_DIR] [--count 2000]
                                    [--size 4096] [--runs 5] [--work DIR]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time


def make_exports(folder, count, size):
    """COUNT folders of one triangle, its library and its BMP, made once."""
    models = [os.path.join(folder, f"e{i:05d}", "m.obj") for i in range(count)]
    if all(os.path.exists(model) for model in models):
        return models
    header = b"BM" + bytes(12) + bytes([40, 0, 0, 0])
    for i, model in enumerate(models):
        os.makedirs(os.path.dirname(model), exist_ok=True)
        with open(model, "w") as out:
            out.write("mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl mat\nf 1 2 3\n")
        with open(os.path.join(os.path.dirname(model), "m.mtl"), "w") as out:
            out.write(f"newmtl mat\nKd {i} 1 1\nmap_Kd diffuse.bmp\n")
        body = i.to_bytes(4, "little") * ((size - len(header)) // 4)
        with open(os.path.join(os.path.dirname(model), "diffuse.bmp"), "wb") as out:
            out.write(header + body)
    return models


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def floor(models, target):
    """Each texture's bytes into a file of its own, synced."""
    shutil.rmtree(target, ignore_errors=True)
    os.makedirs(target)
    start = time.perf_counter()
    for i, model in enumerate(models):
        with open(os.path.join(os.path.dirname(model), "diffuse.bmp"), "rb") as source:
            data = source.read()
        with open(os.path.join(target, f"diffuse-{i}.bmp"), "wb") as out:
            out.write(data)
            out.flush()
            os.fsync(out.fileno())
    descriptor = os.open(target, os.O_RDONLY)
    os.fsync(descriptor)
    os.close(descriptor)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--baseline")
    parser.add_argument("--count", type=int, default=2000)
    parser.add_argument("--size", type=int, default=4096)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--work", default=tempfile.gettempdir())
    args = parser.parse_args()
    work = os.path.join(args.work, f"copy-textures-{args.count}x{args.size}")
    models = make_exports(os.path.join(work, "exports"), args.count, args.size)
    out = os.path.join(work, "out")
    os.makedirs(out, exist_ok=True)
    builds = {"new": args.build}
    if args.baseline:
        builds["old"] = args.baseline
    times = {}
    for _ in range(args.runs):
        times.setdefault("floor: write and sync each texture", []).append(
            floor(models, os.path.join(out, "floor")))
        for side, build in builds.items():
            merge = os.path.join(build, "cli", "tessmoor-merge")
            times.setdefault(f"{side} --keep-all", []).append(
                timed([merge, "-q", "--keep-all", "-o", os.path.join(out, "inplace.obj")] + models))
            shutil.rmtree(os.path.join(out, "copied_textures"), ignore_errors=True)
            times.setdefault(f"{side} --keep-all --copy-textures", []).append(
                timed([merge, "-q", "--keep-all", "--copy-textures", "-o",
                       os.path.join(out, "copied.obj")] + models))
    base = statistics.median(times["floor: write and sync each texture"])
    print(f"{args.count} exports, each with diffuse.bmp of {args.size} bytes; medians of "
          f"{args.runs} runs")
    for name, values in times.items():
        median = statistics.median(values)
        print(f"  {name:40s} {median:8.3f} s  {median / base:6.2f} x the floor")


if __name__ == "__main__":
    main()

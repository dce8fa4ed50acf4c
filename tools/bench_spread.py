#!/usr/bin/env python3
"""Runs bench_vm_programs in several processes, one after another, and prints
each program's spread from process to process: the best and worst of the
processes' figures for the engine, for lua5.4 and for their ratio.

A spread that the engine shows and Lua does not is the engine's own (memory
layout, hashing, allocation, code placement); one that both show at the same
time is the machine's. The ratio of the two, taken in the same turns, shows
how much is left once the machine's part is divided out.

    tools/bench_spread.py [--processes 10] [--runs 3] [--core 6] [--no-aslr]
                          [--build build/play] [program ...]
"""
import argparse
import os
import re
import subprocess
import sys

ROW = re.compile(r"^(\w+)\s+([\d.]+)\s+([\d.]+|-)\s+([\d.]+|-)\s+([\d.]+)\s+([\d.]+|-)\s")


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--processes", type=int, default=10)
    parser.add_argument("--runs", type=int, default=3, help="timed runs in each process (its best counts)")
    parser.add_argument("--core", help="the core to pin each process to (taskset -c)")
    parser.add_argument("--no-aslr", action="store_true", help="every process at the same addresses (setarch -R)")
    parser.add_argument("--build", default=os.path.join(root, "build", "play"))
    parser.add_argument("programs", nargs="*")
    args = parser.parse_args()

    command = [os.path.join(args.build, "bench_vm_programs"), str(args.runs)] + args.programs
    if args.no_aslr:
        command = ["setarch", "-R"] + command
    if args.core is not None:
        command = ["taskset", "-c", args.core] + command

    engine, lua = {}, {}
    order = []
    loads = [load_average()]
    for p in range(args.processes):
        run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if run.returncode != 0:
            sys.stdout.write(run.stdout)
            print("bench_vm_programs failed (exit code %d)" % run.returncode, file=sys.stderr)
            return 1
        for line in run.stdout.splitlines():
            m = ROW.match(line)
            if not m or m.group(1) == "program":
                continue
            name = m.group(1)
            if name not in engine:
                order.append(name)
                engine[name], lua[name] = [], []
            engine[name].append(float(m.group(2)))
            if m.group(3) != "-":
                lua[name].append(float(m.group(3)))
        loads.append(load_average())

    print("%d processes of %d runs%s%s; load average %s at the start, %s at the end" %
          (args.processes, args.runs, ", core " + args.core if args.core is not None else "",
           ", without address randomisation" if args.no_aslr else "", loads[0], loads[-1]))
    print("%-9s %13s %6s  %13s %6s  %11s %6s" % ("program", "engine s", "spread", "lua s", "spread", "ratio",
                                                  "spread"))
    for name in order:
        e, l = engine[name], lua[name]
        row = "%-9s %13s %6.2f" % (name, "%.3f-%.3f" % (min(e), max(e)), max(e) / min(e))
        if len(l) == len(e) and l:
            r = [a / b for a, b in zip(e, l)]
            row += "  %13s %6.2f  %11s %6.2f" % ("%.3f-%.3f" % (min(l), max(l)), max(l) / min(l),
                                                 "%.2f-%.2f" % (min(r), max(r)), max(r) / min(r))
        print(row)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Times whole runs of array_sort beside the conventional program.

For each count and each set of CPUs, array_sort and the conventional
program (std::sort in place, to_chars into large buffers:
bench/array_sort_reference) run in turn, round after round, each round in
an order of its own (shuffled, the same shuffles every time), pinned to the
same CPUs, with standard output going to a file. Printed per row: the median wall
time of each, the ratio of the medians, the median of the pairwise ratios,
and array_sort's peak resident memory against its budget of 4 bytes per
element + 16 MiB. array_sort uses one thread per CPU that it may run on, so
the CPU set is what sets its thread count.

--baseline PROGRAM adds a third program to the same alternation (an older
build of array_sort, or one built another way), so that its figures are
measured in the same run; given again, it adds a fourth, and so on, each
named by a NAME= in front of its path or numbered otherwise.
--with-slow adds the version that flushes after every line (slow: minutes
at 10^7).

Usage: bench/time_runs.py [BUILD_DIR] [--counts 1000000,10000000] [--runs 5]
           [--cpu-counts 1,2,6] [--baseline [NAME=]PROGRAM ...] [--with-slow]
"""
import argparse
import os
import random
import statistics
import subprocess
import tempfile
import time


def run_once(program, count, cpus, output_path):
    with open(output_path, "wb") as output:
        started = time.monotonic()
        child = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=output,
                                 preexec_fn=lambda: os.sched_setaffinity(0, cpus))
        child.stdin.write(f"{count}\n0\n".encode())
        child.stdin.close()
        _, status, usage = os.wait4(child.pid, 0)
        elapsed = time.monotonic() - started
    if status != 0:
        raise SystemExit(f"{program} ended with status {status}")
    return elapsed, usage.ru_maxrss * 1024  # ru_maxrss is in KiB on Linux


def cpu_sets(cpu_counts):
    """The first N CPUs of this process's own for each N; rows that need
    more CPUs than it has are left out and named."""
    allowed = sorted(os.sched_getaffinity(0))
    sets = []
    for n in cpu_counts:
        if n > len(allowed):
            print(f"left out: the row for {n} CPUs (this process may use {len(allowed)})")
            continue
        sets.append(allowed[:n])
    return sets


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(here, "..", "build", "default"))
    parser.add_argument("--counts", default="1000000,10000000")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--cpu-counts", default="1,2,6")
    parser.add_argument("--baseline", action="append", default=[],
                        help="another array_sort, timed in the same alternation; may be repeated")
    parser.add_argument("--with-slow", action="store_true",
                        help="also time the version that flushes every line")
    args = parser.parse_args()

    programs = {
        "array_sort": os.path.join(args.build, "array_sort", "array_sort"),
        "conventional": os.path.join(args.build, "bench", "array_sort_reference"),
    }
    for number, baseline in enumerate(args.baseline, start=1):
        name, _, path = baseline.rpartition("=")
        if not name:
            name = "baseline" if len(args.baseline) == 1 else f"baseline {number}"
        programs[name] = path
    if args.with_slow:
        programs["flush every line"] = os.path.join(args.build, "bench",
                                                    "array_sort_flush_every_line")

    rows = []
    with tempfile.TemporaryDirectory() as scratch:
        output_path = os.path.join(scratch, "listing.txt")
        for count in (int(c) for c in args.counts.split(",")):
            for cpus in cpu_sets(int(n) for n in args.cpu_counts.split(",")):
                times = {name: [] for name in programs}
                peaks = {name: 0 for name in programs}
                for run in range(args.runs):
                    # A run is slowed by the one before it (right after the
                    # conventional program, 5-9 % at 10^7), so each round
                    # takes the programs in an order of its own, the same
                    # from one use of the script to the next.
                    order = list(programs)
                    random.Random(run).shuffle(order)
                    for name in order:
                        program = programs[name]
                        elapsed, peak = run_once(program, count, cpus, output_path)
                        times[name].append(elapsed)
                        peaks[name] = max(peaks[name], peak)
                rows.append((count, cpus, times, peaks))
                print_row(count, cpus, times, peaks, args.runs)
    print_table(rows)


def ratios(times, name):
    """The ratio of the medians, and the median, lowest and highest of the
    ratios of the runs made one after the other."""
    ours, theirs = times[name], times["conventional"]
    median_ratio = statistics.median(ours) / statistics.median(theirs)
    pairs = [a / b for a, b in zip(ours, theirs)]
    return median_ratio, statistics.median(pairs), min(pairs), max(pairs)


def print_row(count, cpus, times, peaks, runs):
    print(f"count {count:,} on {len(cpus)} CPU(s) {cpus}  (median of {runs} runs in turn, "
          f"standard output to a file)")
    for name in times:
        print(f"  {name:18s} {statistics.median(times[name]):8.3f} s   "
              f"peak {peaks[name] / 2**20:7.1f} MiB")
    for name in times:
        if name == "conventional":
            continue
        median_ratio, pairwise, lowest, highest = ratios(times, name)
        print(f"  {name} / conventional: {median_ratio:.3f} (median of pairs {pairwise:.3f}, "
              f"pairs from {lowest:.3f} to {highest:.3f})")
    budget = 4 * count + 16 * 2**20
    print(f"  array_sort peak memory budget {budget / 2**20:.1f} MiB: "
          f"{'within' if peaks['array_sort'] <= budget else 'EXCEEDED'}")


def print_table(rows):
    """One row per count and CPU set: each program's median of pairs over
    the conventional one, with the lowest and highest pair."""
    compared = [name for name in rows[0][2] if name != "conventional"] if rows else []
    compared = [name for name in compared if name != "array_sort"] + ["array_sort"]
    print()
    print("| count | CPUs | " + "".join(f"{name} / conventional | " for name in compared) +
          "array_sort peak MiB (budget) |")
    print("|---|---|" + "---|" * len(compared) + "---|")
    for count, cpus, times, peaks in rows:
        cells = [f"{count:.0e}".replace("e+0", "e"), str(len(cpus))]
        for name in compared:
            _, pairwise, lowest, highest = ratios(times, name)
            cells.append(f"{pairwise:.2f} ({lowest:.2f}-{highest:.2f})")
        budget = 4 * count + 16 * 2**20
        cells.append(f"{peaks['array_sort'] / 2**20:.1f} ({budget / 2**20:.1f})")
        print("| " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()

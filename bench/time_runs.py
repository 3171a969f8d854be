#!/usr/bin/env python3
"""Times whole runs of array_sort beside its two yardsticks.

For each count, every program runs with standard output going to a file,
a few times in turn; the median wall time and the peak resident memory are
printed, with the ratios that matter: array_sort against the direct job
(std::sort, large buffers) and against the version that flushes every line.

Usage: bench/time_runs.py [BUILD_DIR] [--counts 1000000,10000000] [--runs 3]
"""
import argparse
import os
import statistics
import subprocess
import tempfile
import time


def run_once(program, count, output_path):
    with open(output_path, "wb") as output:
        started = time.monotonic()
        child = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=output)
        child.stdin.write(f"{count}\n0\n".encode())
        child.stdin.close()
        _, status, usage = os.wait4(child.pid, 0)
        elapsed = time.monotonic() - started
    if status != 0:
        raise SystemExit(f"{program} ended with status {status}")
    return elapsed, usage.ru_maxrss * 1024  # ru_maxrss is in KiB on Linux


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(here, "..", "build", "default"))
    parser.add_argument("--counts", default="1000000,10000000")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--skip-slow", action="store_true", help="leave out the flush-every-line version")
    args = parser.parse_args()

    programs = {
        "array_sort": os.path.join(args.build, "array_sort", "array_sort"),
        "std::sort + buffers": os.path.join(args.build, "bench", "array_sort_reference"),
    }
    if not args.skip_slow:
        programs["flush every line"] = os.path.join(args.build, "bench", "array_sort_flush_every_line")

    with tempfile.TemporaryDirectory() as scratch:
        output_path = os.path.join(scratch, "listing.txt")
        for count in (int(c) for c in args.counts.split(",")):
            times = {name: [] for name in programs}
            peaks = {name: 0 for name in programs}
            for _ in range(args.runs):
                for name, program in programs.items():
                    elapsed, peak = run_once(program, count, output_path)
                    times[name].append(elapsed)
                    peaks[name] = max(peaks[name], peak)
            print(f"count {count:,}  (median of {args.runs} runs, standard output to a file)")
            for name in programs:
                print(f"  {name:22s} {statistics.median(times[name]):8.3f} s   peak {peaks[name] / 2**20:8.1f} MiB")
            ours = statistics.median(times["array_sort"])
            direct = statistics.median(times["std::sort + buffers"])
            print(f"  array_sort / direct job        {ours / direct:6.3f}  (target <= 1.15)")
            if "flush every line" in times:
                slow = statistics.median(times["flush every line"])
                print(f"  flush every line / array_sort  {slow / ours:6.1f}  (target > 10)")
            budget = 4 * count + 16 * 2**20
            print(f"  peak memory budget 4 B/element + 16 MiB = {budget / 2**20:.1f} MiB: "
                  f"{'within' if peaks['array_sort'] <= budget else 'EXCEEDED'}")


if __name__ == "__main__":
    main()

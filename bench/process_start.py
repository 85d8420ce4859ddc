#!/usr/bin/env python3
"""Start-up cost of a program against /bin/true, measured side by side.

Runs the program and /bin/true alternately (so that machine load hits both alike), each
start through posix_spawn with standard output and error on /dev/null, and prints the median
wall time of each and their ratio.

    bench/process_start.py [--runs N] -- PROGRAM [ARGUMENT...]
"""
import argparse
import os
import statistics
import sys
import time


def spawn_time(argv, actions):
    start = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    os.waitpid(pid, 0)
    return time.perf_counter_ns() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=300)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    command = options.command[1:] if options.command[:1] == ["--"] else options.command
    if not command:
        parser.error("no program given")
    command[0] = os.path.abspath(command[0]) if os.sep in command[0] else command[0]
    actions = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
               (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
    baseline = ["/bin/true"]
    for _ in range(20):  # warm the page cache and the loader's caches
        spawn_time(baseline, actions)
        spawn_time(command, actions)
    base_times, times = [], []
    for _ in range(options.runs):
        base_times.append(spawn_time(baseline, actions))
        times.append(spawn_time(command, actions))
    base = statistics.median(base_times) / 1e6
    measured = statistics.median(times) / 1e6
    print(f"/bin/true: {base:.3f} ms  {' '.join(command)}: {measured:.3f} ms  "
          f"ratio {measured / base:.2f}  (medians of {options.runs} runs)")


if __name__ == "__main__":
    sys.exit(main())

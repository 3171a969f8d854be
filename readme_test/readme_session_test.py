#!/usr/bin/env python3
"""Checks that the README's sample session is what travel_agency prints.

The session is the fenced block that starts with the command line
"$ (cd data && echo 'ANSWERS' | .../travel_agency)". The answers are given
to the built program in a fresh directory; every run of lines between the
block's "..." lines must stand in the program's output in the same order,
the first at its start and the last at its end, and each "..." must leave
out at least one line.

Usage: readme_session_test.py README TRAVEL_AGENCY
"""
import re
import subprocess
import sys
import tempfile

COMMAND = re.compile(r"^\$ \(cd data && echo '([^']*)' \| \S*travel_agency\)$")


def session_block(readme_text):
    """Returns the answers and the shown output lines of the sample session."""
    lines = readme_text.split("\n")
    for number, line in enumerate(lines):
        match = COMMAND.match(line)
        if match:
            end = lines.index("```", number + 1)
            return match.group(1), lines[number + 1 : end]
    sys.exit("README has no sample session")


def main():
    readme, program = sys.argv[1], sys.argv[2]
    with open(readme, encoding="utf-8") as handle:
        answers, shown = session_block(handle.read())
    with tempfile.TemporaryDirectory() as directory:
        run = subprocess.run([program], input=(answers + "\n").encode(), cwd=directory,
                             capture_output=True, timeout=30)
    if run.returncode != 0:
        sys.exit(f"travel_agency ended with status {run.returncode}")
    printed = run.stdout.decode().split("\n")
    if printed[-1] == "":
        printed.pop()

    segments = [[]]
    for line in shown:
        if line == "...":
            segments.append([])
        else:
            segments[-1].append(line)

    position = 0
    for index, segment in enumerate(segments):
        found = next((start for start in range(position, len(printed) - len(segment) + 1)
                      if printed[start:start + len(segment)] == segment), None)
        if found is None:
            sys.exit(f"part {index + 1} of the sample session is not in the output "
                     f"after line {position}:\n" + "\n".join(segment))
        if index == 0 and found != 0:
            sys.exit("the sample session does not start where the output starts")
        if index > 0 and found == position:
            sys.exit(f"the '...' before part {index + 1} leaves out no line")
        position = found + len(segment)
    if position != len(printed):
        sys.exit("the sample session does not end where the output ends")
    print(f"the sample session matches {len(printed)} lines of output")


if __name__ == "__main__":
    main()

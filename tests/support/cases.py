"""One case a run, for the test scripts CTest runs case by case
(`script.py CASE`): a failed check raises `Failure`, and `run_case` turns
the outcome into the closing line CTest's readers know."""
import os
import sys

# What the launcher ends with when it cannot go on (no display, no view, a
# view that cannot be made again).
FATAL_STATUS = 101


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def equal(found, expected, what):
    check(found == expected, f"{what}: expected {expected!r}, found {found!r}")


def run_case(cases):
    """Runs the case named on the command line and says how it went, in the
    closing line CTest's readers know."""
    if len(sys.argv) != 2 or sys.argv[1] not in cases:
        sys.exit(f"usage: {os.path.basename(sys.argv[0])} {'|'.join(cases)}")
    name = sys.argv[1]
    try:
        detail = cases[name]()
    except Failure as failure:
        print(f"{name}: FAILED: {failure}")
        print("0 passed, 1 failed")
        sys.exit(1)
    print(f"{name}: {detail}")
    print("1 passed, 0 failed")

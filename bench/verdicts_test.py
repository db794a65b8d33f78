"""The bench's verdicts on made-up rounds: what reads as a PASS or a MISS.
Needs no display and no program; CTest runs it with the unit tests."""
import unittest

import benchlib
from benchlib.analysis import growth, verdict


def soak_result(counts):
    """A soak whose cycles leave each program with these open files."""
    cycles = len(next(iter(counts.values())))
    return {"seed": 0, "workloads": {"soak": [
        {"programs": {name: {"cycle_fds": series[i]} for name, series in counts.items()}} for i in range(cycles)]}}


FLOOR = [42, 43, 42, 43, 42, 43]
# (what, the launcher's open files after each cycle, the verdict on them)
CASES = [
    # The engine keeps a few files more for good: nothing grows.
    ("a constant 2.5 files over the floor", [45, 45, 45, 45, 45, 45], "PASS"),
    ("one file a cycle", [45, 46, 47, 48, 49, 50], "MISS"),
    ("one file every other cycle", [45, 45, 46, 46, 47, 47], "inconclusive"),
    ("a file now open, now closed", [45, 46, 45, 46, 45, 46], "inconclusive"),
]


class OpenFilesVerdict(unittest.TestCase):
    def test_the_launcher_is_judged_on_what_grows(self):
        programs = benchlib.parse_programs("launcher,floor")
        for what, launcher, expected in CASES:
            with self.subTest(what):
                comparisons, _ = benchlib.analyse(soak_result({"launcher": launcher, "floor": FLOOR}), programs)
                verdicts = [(c["figure"], c["verdict"]) for c in comparisons
                            if c["figure"].startswith("cycle_fds") and c["verdict"]]
                self.assertEqual(verdicts, [("cycle_fds_growth", expected)])

    def test_growth_of_a_series(self):
        for series, expected in [([7] * 6, "PASS"), ([7, 8, 9, 10, 11, 12], "MISS"), ([9, 8, 7, 6, 5, 4], "PASS")]:
            with self.subTest(series=series):
                self.assertEqual(verdict(growth(series), 0.0), expected)
        self.assertEqual(growth([7, 12, 17])["estimate"], 5)
        self.assertIsNone(growth([7, 8]), "one change is no interval")


if __name__ == "__main__":
    unittest.main()

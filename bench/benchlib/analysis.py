"""Statistics: each figure paired round by round against a reference, a
bootstrap interval over rounds, and the verdict on a target."""
import math
import random
import statistics

from .settings import FIGURES, GROWTH, RESAMPLES, TARGETS


def pairs_of(result, figure, name, reference):
    """(program's value, reference's value) for each round where both exist."""
    found = []
    for workload in result["workloads"].values():
        for one in workload:
            a, b = one["programs"].get(name, {}).get(figure), one["programs"].get(reference, {}).get(figure)
            if a is not None and b is not None:
                found.append((a, b))
    return found


def compare(pairs, kind):
    """The estimate and a 95 % percentile bootstrap interval, rounds resampled
    whole (each keeps its two values together): the geometric mean of the
    per-round ratios, or the mean of the per-round differences."""
    if kind == "ratio":
        pairs = [(a, b) for a, b in pairs if a > 0 and b > 0]
        values = [math.log(a / b) for a, b in pairs]
    else:
        values = [a - b for a, b in pairs]
    if len(values) < 2:
        return None
    chooser = random.Random(7)
    means = sorted(statistics.fmean(chooser.choices(values, k=len(values))) for _ in range(RESAMPLES))
    low, high, estimate = means[int(RESAMPLES * 0.025)], means[int(RESAMPLES * 0.975) - 1], statistics.fmean(values)
    if kind == "ratio":
        low, high, estimate = math.exp(low), math.exp(high), math.exp(estimate)
    return {"estimate": estimate, "low": low, "high": high, "rounds": len(values)}


def growth(series):
    """What a count gains from one cycle's end to the next, as `compare`
    gives a difference: the mean change with its interval over cycles. The
    series starts after the first cycle, whose first trip through the setup
    page is the warm-up; None with fewer than two changes."""
    return compare(list(zip(series[1:], series[:-1])), "difference")


def series_of(result, figure, name):
    """`name`'s value of `figure` after each soak cycle, in order."""
    values = [one["programs"].get(name, {}).get(figure) for one in result["workloads"].get("soak", [])]
    return [v for v in values if v is not None]


def verdict(interval, limit):
    if interval is None:
        return "n/a"
    if interval["high"] <= limit:
        return "PASS"
    if interval["low"] > limit:
        return "MISS"
    return "inconclusive"


def analyse(result, programs):
    names = [p.name for p in programs]
    present = {f for w in result["workloads"].values() for one in w for p in one["programs"].values() for f in p}
    comparisons = []

    def add(figure, name, reference, limit=None, variant=False):
        interval = compare(pairs_of(result, figure, name, reference), FIGURES[figure][1])
        comparisons.append({"figure": figure, "program": name, "reference": reference, "interval": interval,
                            "limit": limit, "verdict": "" if limit is None else verdict(interval, limit),
                            "variant": variant})

    for figure in FIGURES:
        if figure not in present or figure == "warm_over_cold":   # that one is a program against itself
            continue
        targets = {reference: limit for f, reference, limit in TARGETS if f == figure}
        for name in names:
            if name != "floor":
                add(figure, name, "floor", targets.get("floor") if name == "launcher" else None)
        for reference, limit in targets.items():
            if reference != "floor" and reference in names and "launcher" in names:
                add(figure, "launcher", reference, limit)
        # What a variant changes in its own program (the floor's are above).
        for name in names:
            base = name.split("+")[0]
            if base not in (name, "floor") and base in names:
                add(figure, name, base, variant=True)
    for figure, counted in GROWTH.items():
        if counted not in present:
            continue
        reference, limit = next((r, bound) for f, r, bound in TARGETS if f == figure)
        for name in names:
            if name != "floor":
                interval = growth(series_of(result, counted, name))
                comparisons.append({"figure": figure, "program": name, "reference": reference, "interval": interval,
                                    "limit": limit if name == "launcher" else None,
                                    "verdict": verdict(interval, limit) if name == "launcher" else "",
                                    "variant": False})
    medians = {}
    for figure in FIGURES:
        if figure in present:
            medians[figure] = {}
            for name in names:
                values = [one["programs"].get(name, {}).get(figure) for w in result["workloads"].values() for one in w]
                values = [v for v in values if v is not None]
                medians[figure][name] = (statistics.median(values), len(values)) if values else None
    return comparisons, medians

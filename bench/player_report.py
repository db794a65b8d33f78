"""Targets, Markdown tables and charts of the player workloads (start-up
attribution, heavy game, frame pacing, input latency, soak). Every function
takes the driver's result and copes with a workload that was not run."""
import math
import random

import driver

LABELS = {"launcher": "launcher", "floor": "engine floor", "chromium": "chromium --app", "surf": "surf"}


def label(key):
    return LABELS.get(key, key)


def number(value, digits=3):
    if value is None:
        return "—"
    if isinstance(value, float):
        return f"{value:.{digits}g}" if abs(value) < 100 else f"{value:.0f}"
    if isinstance(value, list):
        return "–".join(number(v, digits) for v in value)
    return str(value)


def median(values):
    values = sorted(v for v in values if v is not None)
    if not values:
        return None
    middle = len(values) // 2
    return values[middle] if len(values) % 2 else (values[middle - 1] + values[middle]) / 2


def bootstrap_median(values, samples=2000, seed=7):
    """Percentile 95 % interval of the median, presses resampled."""
    if not values:
        return None
    chooser = random.Random(seed)
    found = sorted(median(chooser.choices(values, k=len(values))) for _ in range(samples))
    return [found[int(samples * 0.025)], found[int(samples * 0.975) - 1]]


def bootstrap_median_ratio(values, reference, samples=2000, seed=7):
    """95 % interval of median(values) / median(reference), each resampled on its own."""
    chooser = random.Random(seed)
    found = sorted(median(chooser.choices(values, k=len(values))) /
                   median(chooser.choices(reference, k=len(reference))) for _ in range(samples))
    return [found[int(samples * 0.025)], found[int(samples * 0.975) - 1]]


def quantile(values, q):
    values = sorted(values)
    if not values:
        return None
    position = (len(values) - 1) * q
    low = math.floor(position)
    high = min(low + 1, len(values) - 1)
    return values[low] + (values[high] - values[low]) * (position - low)


def ratio(a, b):
    return None if a is None or not b else a / b


# ---------------------------------------------------------------------------
# Targets

def targets(result):
    checks = []

    def check(workload, name, value, limit, note="", higher_is_better=False):
        if value is None or limit is None:
            verdict = "n/a"
        elif higher_is_better:
            verdict = "PASS" if value >= limit else "MISS"
        else:
            verdict = "PASS" if value <= limit else "MISS"
        checks.append({"workload": workload, "target": name, "value": value, "limit": limit,
                       "shown": note, "verdict": verdict})

    steps = result.get("steps")
    if steps and steps.get("pair"):
        pair = steps["pair"]
        low, high = pair["ratio_ci"]
        check("steps", "exec to first request / floor (paired rounds, ratio of means)", pair["ratio"], 1.03,
              f"95 % CI {low:.3f}–{high:.3f}, {pair['rounds']} pairs")

    heavy = result.get("heavy")
    if heavy:
        s = {key: value.get("summary", {}) for key, value in heavy.items()}
        mine = s.get("launcher", {})
        check("heavy", "warm second start, exec to first frame / floor",
              ratio(mine.get("warm_frame_ms"), s.get("floor", {}).get("warm_frame_ms")), 1.00)
        check("heavy", "warm second start, exec to first frame / chromium --app",
              ratio(mine.get("warm_frame_ms"), s.get("chromium", {}).get("warm_frame_ms")), 0.80)
        check("heavy", "warm second start, bytes served: launcher − floor (bytes)",
              None if mine.get("warm_bytes") is None or s.get("floor", {}).get("warm_bytes") is None
              else mine["warm_bytes"] - s["floor"]["warm_bytes"], 0)

    frames = result.get("frames")
    if frames:
        for scene in ("canvas", "webgl"):
            mine = frames.get("launcher", {}).get(scene) or {}
            floor = frames.get("floor", {}).get(scene) or {}
            chromium = frames.get("chromium", {}).get(scene) or {}
            check("frames", f"{scene}: 99th percentile frame interval / floor",
                  ratio(mine.get("p99_ms"), floor.get("p99_ms")), 1.05)
            check("frames", f"{scene}: frames over 2 × median, launcher − chromium --app",
                  None if mine.get("long") is None or chromium.get("long") is None
                  else mine["long"] - chromium["long"], 0)

    presses = result.get("input")
    if presses:
        check("input", "key to changed pixels, median / floor",
              ratio(presses.get("launcher", {}).get("median_ms"), presses.get("floor", {}).get("median_ms")), 1.05)

    soak = result.get("soak")
    if soak and soak.get("summary"):
        mine = soak["summary"].get("launcher", {})
        floor = soak["summary"].get("floor", {})
        if mine and floor:
            check("soak", "PSS slope (MiB/h), launcher − floor", difference(mine, floor, "pss_slope_mib_per_h"), 0)
            check("soak", "open fds at the end, launcher − floor", difference(mine, floor, "fds_last"), 0)
            check("soak", "open fds slope (/h), launcher − floor", difference(mine, floor, "fd_slope_per_h"), 0)
            # "No growth": less than 1 MiB and half a descriptor a cycle.
            check("soak", "launcher PSS per Ctrl+Shift+S cycle (MiB, slope)", mine.get("pss_per_cycle_mib"), 1.0)
            check("soak", "launcher open fds per Ctrl+Shift+S cycle (slope)", mine.get("fds_per_cycle"), 0.5)
    return checks


def difference(a, b, key):
    return None if a.get(key) is None or b.get(key) is None else a[key] - b[key]


# ---------------------------------------------------------------------------
# Markdown

def variant_lines(variants):
    """What each variant in a table is; floor variants say what they add."""
    lines = [""] if variants else []
    for name, what in (variants or {}).items():
        lines.append(f"- `{name}`: " + (what if name.startswith("floor+") else f"the launcher without {what}"))
    return lines


def markdown(result):
    lines = []
    steps = result.get("steps")
    if steps:
        lines += ["", "### Start-up attribution: exec to first request", ""]
        pair = steps.get("pair")
        if pair:
            lines += [f"Launcher against floor, {pair['rounds']} paired rounds (order alternating): launcher "
                      f"{pair['launcher_mean_ms']:.1f} ms, floor {pair['floor_mean_ms']:.1f} ms (means); "
                      f"ratio of means {pair['ratio']:.3f} (95 % CI {pair['ratio_ci'][0]:.3f}–"
                      f"{pair['ratio_ci'][1]:.3f}); paired difference {pair['diff_mean_ms']:+.1f} ms "
                      f"(95 % CI {pair['diff_ci_ms'][0]:+.1f} to {pair['diff_ci_ms'][1]:+.1f}); medians "
                      f"{pair['launcher_median_ms']:.0f} and {pair['floor_median_ms']:.0f} ms.", ""]
        variants = steps.get("variants")
        if variants:
            lines += [f"Variants, {steps['rounds']} rounds, each round every variant in a shuffled order; "
                      "difference to the launcher as built in the same round (negative: faster without the step).",
                      "", "| variant | what is switched off | mean (ms) | median (ms) | paired difference to the "
                      "launcher (ms, 95 % CI) |", "|---|---|---|---|---|"]
            for name, v in variants.items():
                ci = v.get("diff_ci_ms")
                lines.append(f"| {name} | {v['what']} | {number(v['mean_ms'])} | {number(v['median_ms'])} | "
                             + ("—" if v.get("diff_mean_ms") is None else
                                f"{v['diff_mean_ms']:+.1f} ({ci[0]:+.1f} to {ci[1]:+.1f})") + " |")
        marks = steps.get("milestones")
        if marks:
            lines += ["", "Milestones from exec (ms, median of the traced runs; strace --seccomp-bpf of execve, "
                      "connect and the first X request):", "",
                      "| milestone | " + " | ".join(marks) + " |", "|---|" + "---|" * len(marks)]
            names = []
            for program in marks.values():
                for name in program.get("medians_ms", {}):
                    if name not in names:
                        names.append(name)
            for name in names:
                lines.append(f"| {name} | " + " | ".join(number(m.get("medians_ms", {}).get(name))
                                                        for m in marks.values()) + " |")

    heavy = result.get("heavy")
    if heavy:
        game = heavy.get("_game", {})
        heavy = {k: v for k, v in heavy.items() if not k.startswith("_")}
        lines += ["", f"### Heavy game ({game.get('files')} files, {number(game.get('bytes', 0) / 2 ** 20)} MiB): "
                      "first start fills the cache, second start warm, then cold", "",
                  "| figure (median) | " + " | ".join(label(k) for k in heavy) + " |",
                  "|---|" + "---|" * len(heavy)]
        rows = [("warm: exec to load event (ms)", "warm_load_ms"), ("warm: exec to first frame (ms)", "warm_frame_ms"),
                ("warm: bytes served", "warm_bytes"), ("warm: requests (200 / 206 / 304)", "warm_statuses"),
                ("cold: exec to load event (ms)", "cold_load_ms"), ("cold: exec to first frame (ms)", "cold_frame_ms"),
                ("cold: bytes served", "cold_bytes"), ("first start (filling the cache): exec to first frame (ms)",
                                                       "fill_frame_ms"),
                ("rounds measured (warm, cold)", "rounds")]
        for title, key in rows:
            lines.append(f"| {title} | " + " | ".join(number(heavy[k].get("summary", {}).get(key), 4)
                                                      for k in heavy) + " |")

    frames = result.get("frames")
    if frames:
        lines += ["", "### Frame pacing (intervals between requestAnimationFrame callbacks, as the page sees them)",
                  "", "| scene | figure | " + " | ".join(label(k) for k in frames) + " |",
                  "|---|---|" + "---|" * len(frames)]
        for scene in ("canvas", "webgl"):
            for title, key in (("frames", "count"), ("median interval (ms)", "median_ms"),
                               ("99th percentile (ms)", "p99_ms"), ("intervals over 2 × median", "long"),
                               ("longest (ms)", "max_ms"), ("frames per second", "fps"), ("note", "note")):
                lines.append(f"| {scene} | {title} | " + " | ".join(
                    number((frames[k].get(scene) or {}).get(key)) for k in frames) + " |")
        lines += variant_lines(result.get("frame_variants"))

    presses = result.get("input")
    if presses:
        lines += ["", "### Input latency: key press (XTEST) to the changed pixels on the screen", "",
                  "| figure | " + " | ".join(label(k) for k in presses) + " |", "|---|" + "---|" * len(presses)]
        for title, key in (("presses timed", "count"), ("median (ms)", "median_ms"),
                           ("median, 95 % interval (ms)", "median_ci_ms"),
                           ("median / floor's", "median_ratio_to_floor"),
                           ("median / floor's, 95 % interval", "median_ratio_ci"),
                           ("median of the blocks' medians (ms)", "block_median_ms"),
                           ("the same / floor's", "block_ratio_to_floor"),
                           ("the same / floor's, 95 % interval (blocks resampled)", "block_ratio_ci"),
                           ("90th percentile (ms)", "p90_ms"),
                           ("min–max (ms)", "range"), ("missed (no change within 2 s)", "misses"),
                           ("seen through a damage notice / by polling", "by")):
            lines.append(f"| {title} | " + " | ".join(number(presses[k].get(key)) for k in presses) + " |")
        lines += variant_lines(result.get("input_variants"))

    soak = result.get("soak")
    if soak and soak.get("summary"):
        s = soak["summary"]
        lines += ["", f"### Soak: {soak['minutes']:.0f} minutes of play, samples every {soak['sample_s']:.0f} s, "
                      f"Ctrl+Shift+S and reconnect every {soak['cycle_s'] / 60:.0f} min", "",
                  "| figure | " + " | ".join(label(k) for k in s) + " |", "|---|" + "---|" * len(s)]
        for title, key in (("samples", "samples"), ("summed PSS first / last / max (MiB)", None),
                           ("PSS slope, least squares (MiB/h)", "pss_slope_mib_per_h"),
                           ("PSS slope after the first 2 min (MiB/h)", "pss_slope_after_2min_mib_per_h"),
                           ("PSS slope from a minute after the first cycle (MiB/h)",
                            "pss_slope_after_first_cycle_mib_per_h"),
                           ("open fds first / last / max", "fds"), ("open fds slope (/h)", "fd_slope_per_h"),
                           ("PSS per cycle (MiB, slope over a sample a minute after each cycle)", "pss_per_cycle_mib"),
                           ("open fds per cycle (slope)", "fds_per_cycle"),
                           ("cycles (reloaded through the form)", "cycles"),
                           ("WebSocket messages sent / connections", "ws")):
            cells = []
            for k in s:
                v = s[k]
                if key is None:
                    cells.append(f"{number(v['pss_first_mib'])} / {number(v['pss_last_mib'])} / "
                                 f"{number(v['pss_max_mib'])}")
                elif key == "fds":
                    cells.append(f"{v['fds_first']} / {v['fds_last']} / {v['fds_max']}")
                elif key == "cycles":
                    cells.append(f"{v['cycles']} ({v['cycles_reloaded']})")
                elif key == "ws":
                    cells.append(f"{v['ws_messages']} / {v['ws_connections']}")
                else:
                    cells.append(number(v.get(key)))
            lines.append(f"| {title} | " + " | ".join(cells) + " |")

    checks = [c for c in result.get("targets", []) if "workload" in c]
    if checks:
        lines += ["", "| player target | measured | limit | verdict |", "|---|---|---|---|"]
        for c in checks:
            shown = number(c["value"], 4) + (f" ({c['shown']})" if c.get("shown") else "")
            lines.append(f"| {c['target']} | {shown} | {number(c['limit'])} | {c['verdict']} |")
    return "\n".join(lines) + "\n" if lines else ""


# ---------------------------------------------------------------------------
# Charts: hand-written SVG, as the start-up chart is, turned into PNG by the driver.

COLOURS = {"launcher": "#c0392b", "floor": "#7f8c8d", "chromium": "#2e86c1", "surf": "#27ae60"}
# Variants get one of these, the same one for the same name in every chart.
VARIANT_COLOURS = ["#8e44ad", "#d35400", "#16a085", "#2c3e50", "#f1c40f", "#e84393"]


def colour(key):
    return COLOURS.get(key) or VARIANT_COLOURS[sum(key.encode()) % len(VARIANT_COLOURS)]


def axes(parts, left, top, width, height, x_max, y_max, x_title, y_title, title, y_ticks=4, x_ticks=5):
    parts.append(f'<text x="{left}" y="{top - 12}" font-size="15" font-weight="bold">{title}</text>')
    parts.append(f'<line x1="{left}" y1="{top + height}" x2="{left + width}" y2="{top + height}" stroke="black"/>')
    parts.append(f'<line x1="{left}" y1="{top}" x2="{left}" y2="{top + height}" stroke="black"/>')
    for i in range(y_ticks + 1):
        y = top + height - height * i / y_ticks
        parts.append(f'<line x1="{left - 4}" y1="{y}" x2="{left}" y2="{y}" stroke="black"/>')
        parts.append(f'<text x="{left - 6}" y="{y + 4}" font-size="11" text-anchor="end">'
                     f'{driver.chart_number(y_max * i / y_ticks)}</text>')
    for i in range(x_ticks + 1):
        x = left + width * i / x_ticks
        parts.append(f'<line x1="{x}" y1="{top + height}" x2="{x}" y2="{top + height + 4}" stroke="black"/>')
        parts.append(f'<text x="{x}" y="{top + height + 16}" font-size="11" text-anchor="middle">'
                     f'{driver.chart_number(x_max * i / x_ticks)}</text>')
    parts.append(f'<text x="{left + width / 2}" y="{top + height + 32}" font-size="12" text-anchor="middle">'
                 f'{x_title}</text>')
    parts.append(f'<text x="{left - 44}" y="{top + height / 2}" font-size="12" text-anchor="middle" '
                 f'transform="rotate(-90 {left - 44} {top + height / 2})">{y_title}</text>')


def legend(parts, keys, x, y):
    for key in keys:
        parts.append(f'<rect x="{x}" y="{y - 11}" width="14" height="14" fill="{colour(key)}"/>')
        parts.append(f'<text x="{x + 20}" y="{y + 1}" font-size="13">{label(key)}</text>')
        x += 170


def frames_chart(frames):
    """Per scene, the share of frame intervals at or below each length (a
    cumulative distribution), one line a program; the x axis ends at 4 ×
    the slowest median, so the tail is where the lines go apart."""
    width, height = 1200, 480
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" font-family="DejaVu Sans">',
             f'<rect width="{width}" height="{height}" fill="white"/>',
             '<text x="20" y="30" font-size="19" font-weight="bold">Frame intervals as the page sees them '
             '(share of frames at or below each interval)</text>']
    legend(parts, list(frames), 20, 56)
    for index, scene in enumerate(("canvas", "webgl")):
        left, top, plot_w, plot_h = 80 + index * 590, 100, 480, 300
        series = {k: sorted((frames[k].get(scene) or {}).get("intervals_ms") or []) for k in frames}
        medians = [median(v) for v in series.values() if v]
        x_max = driver.nice_ceiling(max(medians) * 4) if medians else 100
        axes(parts, left, top, plot_w, plot_h, x_max, 1.0, "frame interval (ms)", "share of frames",
             f"{'2D canvas' if scene == 'canvas' else 'WebGL'} scene")
        for key, values in series.items():
            if not values:
                continue
            points = []
            step = max(1, len(values) // 400)
            for i in range(0, len(values), step):
                x = left + plot_w * min(values[i], x_max) / x_max
                y = top + plot_h - plot_h * (i + 1) / len(values)
                points.append(f"{x:.1f},{y:.1f}")
            points.append(f"{left + plot_w * min(values[-1], x_max) / x_max:.1f},{top:.1f}")
            parts.append(f'<polyline fill="none" stroke="{colour(key)}" stroke-width="2" '
                         f'points="{" ".join(points)}"/>')
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


def soak_chart(soak):
    width, height = 1200, 520
    programs = soak["programs"]
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" font-family="DejaVu Sans">',
             f'<rect width="{width}" height="{height}" fill="white"/>',
             f'<text x="20" y="30" font-size="19" font-weight="bold">Soak: {soak["minutes"]:.0f} min of play, '
             'side by side (dashed: Ctrl+Shift+S and reconnect)</text>']
    legend(parts, list(programs), 20, 56)
    end_min = max((s["t_s"] for p in programs.values() for s in p["samples"]), default=60) / 60
    x_max = driver.nice_ceiling(end_min)
    for index, (field, title, unit) in enumerate((("pss_mib", "summed PSS", "MiB"),
                                                  ("fds", "open file descriptors", "count"))):
        left, top, plot_w, plot_h = 90 + index * 590, 110, 480, 320
        top_value = driver.nice_ceiling(max((s[field] for p in programs.values() for s in p["samples"]),
                                            default=1) * 1.1)
        axes(parts, left, top, plot_w, plot_h, x_max, top_value, "minutes", unit, title)
        for program in programs.values():
            for cycle in program["cycles"]:
                x = left + plot_w * cycle["t_s"] / 60 / x_max
                parts.append(f'<line x1="{x}" y1="{top}" x2="{x}" y2="{top + plot_h}" stroke="#bbb" '
                             'stroke-dasharray="4,4"/>')
            break
        for key, program in programs.items():
            points = " ".join(f"{left + plot_w * s['t_s'] / 60 / x_max:.1f},"
                              f"{top + plot_h - plot_h * s[field] / top_value:.1f}" for s in program["samples"])
            parts.append(f'<polyline fill="none" stroke="{colour(key)}" stroke-width="2" '
                         f'points="{points}"/>')
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


def charts(result):
    made = []
    if result.get("frames"):
        made.append(("frames", frames_chart(result["frames"])))
    if result.get("soak") and result["soak"].get("programs"):
        made.append(("soak", soak_chart(result["soak"])))
    return made

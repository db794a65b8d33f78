"""Where the launcher's start-up goes beyond the floor's: the launcher
against the floor in many paired rounds, then variants of the launcher with
one of its own start-up steps switched off, each built here from a patched
copy of the sources (the shipped program is never changed), timed exec to
the page's first request in shuffled rounds; and, under strace, the
milestones from exec to that request."""
import hashlib
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import time

import driver

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
VIEW = "src/platform/gtk/gtk_view.cpp"
LOOP = "src/platform/gtk/gtk_event_loop.cpp"
STARTUP = "src/main/startup.cpp"
SOURCES = ["src/main/main.cpp", STARTUP, LOOP, VIEW]

# (file, text, replacement): each text must stand in the sources exactly
# once, so a variant that no longer fits the sources stops the run.
PATCHES = {
    "color_scheme": [(LOOP, "desktop_settings_(follow_color_scheme())", "desktop_settings_(nullptr)")],
    "bridge_world": [(VIEW, "    add_script(BRIDGE_WORLD_SCRIPT, BRIDGE_WORLD);\n", ""),
                     (VIEW, "if (!webkit_user_content_manager_register_script_message_handler_in_world(",
                      "if (false && !webkit_user_content_manager_register_script_message_handler_in_world(")],
    "user_scripts": [(VIEW, "  void add_script(const char* source, const char* world) {\n",
                      "  void add_script(const char* source, const char* world) {\n    if (source != nullptr) return;\n")],
    "languages": [(VIEW, "    if (languages->len > 1) {", "    if (false) {")],
    "policies": [(VIEW, '"user-content-manager", content_, "website-policies", policies,',
                  '"user-content-manager", content_,')],
    "icon": [(LOOP, "    set_icon(window, settings);\n", "")],
    "server_txt": [(STARTUP, "const auto saved_address = read_saved_server(folder);",
                    'const auto saved_address = std::optional<std::string>(std::getenv("OSSARIA_BENCH_ADDRESS"));'),
                   (STARTUP, "#include <ostream>\n", "#include <cstdlib>\n#include <ostream>\n")],
    # The floor's order: view built and first load started before the
    # window is shown.
    "show_window_last": [(LOOP, "    gtk_widget_show(window);\n    gtk_window_present(GTK_WINDOW(window));\n", ""),
                         (VIEW, "    gtk_widget_grab_focus(GTK_WIDGET(view_));\n  }\n",
                          "    gtk_widget_grab_focus(GTK_WIDGET(view_));\n    gtk_widget_show(window.widget());\n"
                          "    gtk_window_present(GTK_WINDOW(window.widget()));\n  }\n")],
    # What the launcher's window does that the floor's does not, for the
    # input workload.
    "app_paintable": [(LOOP, "    gtk_widget_set_app_paintable(window, TRUE);\n", "")],
    "focus_follow": [(LOOP, '    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);\n', "")],
    "size_hints": [(LOOP, "    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);\n",
                    "")],
    "one_script": [(VIEW, "    add_script(PAGE_CHANNEL_SCRIPT, nullptr);\n"
                          "    for (const auto script : settings_.document_scripts) add_script(std::string(script).c_str(), nullptr);\n",
                    "    std::string joined = PAGE_CHANNEL_SCRIPT;\n"
                    "    for (const auto script : settings_.document_scripts) { joined += \";\\n\"; joined.append(script); }\n"
                    "    add_script(joined.c_str(), nullptr);\n")],
    "present": [(LOOP, "    gtk_widget_show(window);\n    gtk_window_present(GTK_WINDOW(window));\n",
                 "    gtk_widget_show(window);\n")],
    "page_cache": [(VIEW, "    webkit_settings_set_enable_page_cache(engine, FALSE);\n", "")],
    # Compositing left to the engine on a machine without a GPU as well.
    "no_gpu_check": [(VIEW, "    if (!has_render_node(DEVICE_FOLDER)) {\n", "    if (false) {\n")],
}

VARIANTS = [
    # name, what is off, patches, extra environment
    ("rebuilt", "nothing (the launcher rebuilt by this module: the control)", [], {}),
    ("no_color_scheme", "the GSettings colour-scheme lookup and its signal", ["color_scheme"], {}),
    ("no_bridge_world", "the isolated script world, its script and its handler", ["bridge_world"], {}),
    ("no_user_scripts", "the four user scripts (the handler stays)", ["user_scripts"], {}),
    ("no_policies", "the website policies (autoplay)", ["policies"], {}),
    ("no_icon", "the window icon", ["icon"], {}),
    ("no_server_txt", 'reading "server.txt" (the address comes from the environment)', ["server_txt"], {}),
    ("window_last", "showing the window before the view (shown last, as the floor does)", ["show_window_last"], {}),
    ("one_script", "nothing, but the three main-world scripts added as one", ["one_script"], {}),
    ("languages_set", "nothing, but LANGUAGE=en_GB:en, so the language list is set (off under C.UTF-8)", [],
     {"LANGUAGE": "en_GB:en"}),
    ("all_off", "all of the above but one_script and the language list", ["color_scheme", "bridge_world", "user_scripts", "policies", "icon",
                                     "server_txt", "show_window_last"], {}),
]

# Variants for the input workload and the soak (bench/run --input-variants
# and --soak-variants NAME,...): the launcher with one difference from the
# floor taken away.
INPUT_VARIANTS = [
    ("rebuilt", "nothing (the launcher rebuilt by the bench: the control)", []),
    ("no_user_scripts", "the four user scripts (the shortcut's keydown listener among them)", ["user_scripts"]),
    ("no_bridge_world", "the isolated script world, its script and its handler", ["bridge_world"]),
    ("no_app_paintable", "the window's app-paintable flag", ["app_paintable"]),
    ("no_focus_follow", "moving the focus into the view on every focus-in", ["focus_follow"]),
    ("no_size_hints", "the window's minimum-size hints", ["size_hints"]),
    ("no_icon", "the window icon", ["icon"]),
    ("no_present", "activating the window when it is shown (it is still shown)", ["present"]),
    ("page_cache_on", "turning the page cache off (left at the engine's default)", ["page_cache"]),
    ("window_last", "showing the window before the view (shown last, as the floor does)", ["show_window_last"]),
    ("window_half_off", "the window's differences: app-paintable, focus handling, size hints, icon, order",
     ["app_paintable", "focus_follow", "size_hints", "icon", "show_window_last"]),
    ("page_half_off", "the page's differences: the user scripts, the isolated world, the page cache off",
     ["user_scripts", "bridge_world", "page_cache"]),
    ("all_input_off", "all of the above but no_present", ["user_scripts", "bridge_world", "app_paintable", "focus_follow",
                                           "size_hints", "icon", "page_cache", "show_window_last"]),
]


FLOOR_OPTIONS = ("icon", "window-first", "no-gpu", "gpu")


def input_variant_programs(build, names):
    """(key, label, make_command) of each named input variant, built here.
    A name "off:PATCH+PATCH" is the launcher without just those patches,
    for narrowing a difference down without a new entry each time; a name
    "floor+OPTION+OPTION" is the floor with those of FLOOR_OPTIONS."""
    known = {name: (what, patches) for name, what, patches in INPUT_VARIANTS}
    programs = []
    for name in names:
        if name.startswith("floor+"):
            options = name.split("+")[1:]
            programs.append((name, "the floor taking the launcher's steps: " + ", ".join(options),
                             floor_variant_command(options)))
            continue
        if name.startswith("off:"):
            patches = name[len("off:"):].split("+")
            bad = [p for p in patches if p not in PATCHES]
            if bad:
                raise SystemExit(f"unknown patches in {name}: {', '.join(bad)} (known: {', '.join(PATCHES)})")
            what = ", ".join(patches)
        elif name in known:
            what, patches = known[name]
        else:
            raise SystemExit(f"unknown input variant: {name} (known: {', '.join(known)})")
        programs.append((name, what, variant_command(build_variant(build, name, patches))))
    return programs


def floor_variant_command(options):
    """The floor taking one of the launcher's steps ("floor+icon",
    "floor+window-first"): what that step costs on the engine alone."""
    bad = [o for o in options if o not in FLOOR_OPTIONS]
    if bad:
        raise SystemExit(f"unknown floor options: {', '.join(bad)} (known: {', '.join(FLOOR_OPTIONS)})")

    def command(build, home, url):
        return driver.floor_command(build, home, url) + options
    return command


def patched_sources(patches):
    texts = {}
    for name in SOURCES:
        with open(os.path.join(ROOT, name)) as file:
            texts[name] = file.read()
    for patch in patches:
        for name, old, new in PATCHES[patch]:
            if texts[name].count(old) != 1:
                raise SystemExit(f"start-up variant '{patch}' no longer fits {name}")
            texts[name] = texts[name].replace(old, new)
    return texts


def build_variant(build, name, patches):
    """Compiles the sources (patched) as CMake compiles them and links them
    with the build's core and platform libraries. Objects are cached by the
    text they come from, so a variant compiles only what its patch changes."""
    texts = patched_sources(patches)
    folder = os.path.join(build, "bench", "variants", name)
    objects_folder = os.path.join(build, "bench", "variants", "objects")
    os.makedirs(folder, exist_ok=True)
    os.makedirs(objects_folder, exist_ok=True)
    flags = subprocess.run(["pkg-config", "--cflags", "gtk+-3.0", "webkit2gtk-4.1", "x11"], capture_output=True,
                           text=True, check=True).stdout.split()
    libraries = subprocess.run(["pkg-config", "--libs", "gtk+-3.0", "webkit2gtk-4.1", "x11"], capture_output=True,
                               text=True, check=True).stdout.split()
    objects, compiles = [], []
    for source in SOURCES:
        digest = hashlib.sha256((source + "\0" + texts[source]).encode()).hexdigest()[:24]
        copy = os.path.join(objects_folder, f"{digest}-{os.path.basename(source)}")
        objects.append(copy + ".o")
        if os.path.exists(copy + ".o"):
            continue
        with open(copy, "w") as file:
            file.write(texts[source])
        compiles.append(subprocess.Popen(["c++", "-std=c++20", "-O2", "-g", "-DNDEBUG", "-I", os.path.join(ROOT, "src"),
                                          *flags, "-c", copy, "-o", copy + ".o.tmp"]))
    for c in compiles:
        if c.wait() != 0:
            raise SystemExit(f"start-up variant {name} did not build")
    for path in objects:
        if os.path.exists(path + ".tmp"):
            os.replace(path + ".tmp", path)
    binary = os.path.join(folder, "ossaria")
    subprocess.run(["c++", "-o", binary, *objects, os.path.join(build, "libossaria_core.a"),
                    os.path.join(build, "libossaria_platform.a"), *libraries], check=True)
    return binary


def variant_command(binary):
    def command(build, home, url):
        driver.launcher_command(build, home, url)
        return [binary]
    return command


def first_request(make_command, build, display, extra_env):
    """Exec to the page's first request (ms), or None; the program is ended
    as soon as the request is in."""
    run = driver.Run(make_command, build, display)
    # The program is ended mid-load on purpose; its dropped connections are no news.
    run.server.httpd.handle_error = lambda request, address: None
    run.env.update(extra_env)
    run.env["OSSARIA_BENCH_ADDRESS"] = run.server.url.rstrip("/")
    try:
        run.start()
        deadline = run.exec_time + driver.LAUNCH_TIMEOUT
        while not run.server.page_requested.wait(0.05):
            if run.process.poll() is not None or time.monotonic() > deadline:
                return None
        return (run.server.first_time("/") - run.exec_time) * 1000.0
    finally:
        # Nothing after the request is measured: the whole process group
        # goes at once, rather than through a 2 s shutdown per start.
        try:
            os.killpg(run.process.pid, signal.SIGKILL)
        except (OSError, AttributeError):
            pass
        run.stop()


def bootstrap(pairs, statistic, samples=4000, seed=11):
    """Percentile 95 % interval of `statistic` over resampled pairs."""
    chooser = random.Random(seed)
    values = sorted(statistic([chooser.choice(pairs) for _ in pairs]) for _ in range(samples))
    return [values[int(samples * 0.025)], values[int(samples * 0.975) - 1]]


def ratio_of_means(pairs):
    return sum(a for a, _ in pairs) / sum(b for _, b in pairs)


def mean_difference(pairs):
    return sum(a - b for a, b in pairs) / len(pairs)


def paired(launcher, other):
    pairs = [(a, b) for a, b in zip(launcher, other) if a is not None and b is not None]
    return pairs


def pair_rounds(build, rounds, log):
    """Launcher and floor alone, alternating which goes first."""
    displays = {"launcher": driver.Display(), "floor": driver.Display()}
    times = {"launcher": [], "floor": []}
    try:
        for _ in range(2):   # warm-up: page cache and the engine's files
            for key in times:
                first_request(driver.launcher_command if key == "launcher" else driver.floor_command, build,
                              displays[key].name, {})
        for index in range(rounds):
            order = ["launcher", "floor"] if index % 2 == 0 else ["floor", "launcher"]
            for key in order:
                times[key].append(first_request(driver.launcher_command if key == "launcher" else
                                                driver.floor_command, build, displays[key].name, {}))
            if index % 10 == 9:
                log(f"pair round {index + 1}/{rounds}: launcher {times['launcher'][-1]}, floor {times['floor'][-1]}")
    finally:
        for display in displays.values():
            display.stop()
    pairs = paired(times["launcher"], times["floor"])
    return {
        "rounds": len(pairs),
        "launcher_ms": times["launcher"], "floor_ms": times["floor"],
        "launcher_mean_ms": statistics.mean(a for a, _ in pairs),
        "floor_mean_ms": statistics.mean(b for _, b in pairs),
        "launcher_median_ms": statistics.median(a for a, _ in pairs),
        "floor_median_ms": statistics.median(b for _, b in pairs),
        "ratio": ratio_of_means(pairs), "ratio_ci": bootstrap(pairs, ratio_of_means),
        "median_of_paired_ratios": statistics.median(a / b for a, b in pairs),
        "diff_mean_ms": mean_difference(pairs), "diff_ci_ms": bootstrap(pairs, mean_difference),
    }


def variant_rounds(build, rounds, log, names=None):
    """`names`: the variants to run (default all); the launcher as built and
    the floor always run."""
    programs = [("launcher", "the launcher as built (reference)", driver.launcher_command, {}),
                ("floor", "the engine floor", driver.floor_command, {})]
    unknown = set(names or []) - {name for name, _, _, _ in VARIANTS}
    if unknown:
        raise SystemExit(f"unknown start-up variants: {', '.join(sorted(unknown))}")
    for name, what, patches, extra in VARIANTS:
        if names and name not in names:
            continue
        binary = os.path.join(build, "ossaria") if name == "languages_set" else build_variant(build, name, patches)
        programs.append((name, what, variant_command(binary), extra))
    displays = {name: driver.Display() for name, _, _, _ in programs}
    times = {name: [] for name, _, _, _ in programs}
    chooser = random.Random(5)
    try:
        for name, _, command, extra in programs:   # one warm-up each
            first_request(command, build, displays[name].name, extra)
        for index in range(rounds):
            order = list(programs)
            chooser.shuffle(order)
            for name, _, command, extra in order:
                times[name].append(first_request(command, build, displays[name].name, extra))
            log(f"variant round {index + 1}/{rounds}: " + ", ".join(
                f"{name} {times[name][-1]:.0f}" for name, _, _, _ in programs if times[name][-1] is not None))
    finally:
        for display in displays.values():
            display.stop()
    table = {}
    for name, what, _, _ in programs:
        values = [v for v in times[name] if v is not None]
        entry = {"what": what, "ms": times[name], "mean_ms": statistics.mean(values) if values else None,
                 "median_ms": statistics.median(values) if values else None}
        if name != "launcher":
            pairs = paired(times[name], times["launcher"])
            if pairs:
                entry["diff_mean_ms"] = mean_difference(pairs)
                entry["diff_ci_ms"] = bootstrap(pairs, mean_difference)
        table[name] = entry
    return table


MILESTONE_PATTERNS = [
    ("X display connected", re.compile(r'connect\(\d+, \{sa_family=AF_UNIX, sun_path=@?"/tmp/\.X11-unix')),
    ("network process exec", re.compile(r'execve\("[^"]*WebKitNetworkProcess"')),
    ("web process exec", re.compile(r'execve\("[^"]*WebKitWebProcess"')),
    ("session bus autolaunch (dbus-launch) tried", re.compile(r'execve\("[^"]*dbus-launch"')),
]


def milestones(build, runs, log):
    """strace (seccomp-filtered: only execve and connect stop the program)
    of the launcher and the floor: when each reaches the display, starts
    its network and web processes, and sends the page request."""
    out = {}
    for key, make_command in (("launcher", driver.launcher_command), ("floor", driver.floor_command)):
        display = driver.Display()
        marks = []
        try:
            for _ in range(runs + 1):
                def traced(build_folder, home, url, make_command=make_command):
                    return ["strace", "-f", "-ttt", "--seccomp-bpf", "-e", "trace=execve,connect", "-o",
                            os.path.join(home, "trace.txt")] + make_command(build_folder, home, url)
                run = driver.Run(traced, build, display.name)
                run.server.httpd.handle_error = lambda request, address: None
                try:
                    run.start()
                    offset = time.time() - time.monotonic()
                    deadline = run.exec_time + driver.LAUNCH_TIMEOUT
                    while not run.server.page_requested.wait(0.05) and time.monotonic() < deadline:
                        pass
                    request = run.server.first_time("/")
                    time.sleep(0.3)
                    with open(os.path.join(run.home, "trace.txt")) as file:
                        lines = file.read().splitlines()
                    found = {}
                    start = None
                    for line in lines:
                        parts = line.split(None, 2)
                        if len(parts) < 3:
                            continue
                        moment = float(parts[1])
                        if start is None and parts[2].startswith("execve("):
                            start = moment
                        for name, pattern in MILESTONE_PATTERNS:
                            if name not in found and pattern.search(parts[2]):
                                found[name] = moment
                        port = run.server.url.rsplit(":", 1)[1].strip("/")
                        if "page request connected" not in found and f"sin_port=htons({port})" in parts[2]:
                            found["page request connected"] = moment
                    if start is not None and request is not None:
                        entry = {name: (moment - start) * 1000.0 for name, moment in found.items()}
                        entry["first request at the server"] = (request + offset - start) * 1000.0
                        marks.append(entry)
                finally:
                    # The whole group, so the program under strace ends now, as it would on its own.
                    try:
                        os.killpg(run.process.pid, signal.SIGTERM)
                    except OSError:
                        pass
                    run.stop()
        finally:
            display.stop()
        marks = marks[1:]   # the first one warms the files up
        names = []
        for m in marks:
            for name in m:
                if name not in names:
                    names.append(name)
        names.sort(key=lambda n: statistics.median(m[n] for m in marks if n in m))
        out[key] = {"runs": marks, "medians_ms": {n: statistics.median(m[n] for m in marks if n in m) for n in names}}
        log(f"milestones of {key}: " + ", ".join(f"{n} {v:.0f}" for n, v in out[key]["medians_ms"].items()))
    return out


def run(build, out, rounds, pair_count, milestone_runs=8, log=print, names=None):
    result = {"rounds": rounds}
    if pair_count > 0:
        log(f"launcher against floor, {pair_count} paired rounds ...")
        result["pair"] = pair_rounds(build, pair_count, log)
    if rounds > 0:
        log(f"start-up variants, {rounds} rounds ...")
        result["variants"] = variant_rounds(build, rounds, log, names)
    if milestone_runs > 0:
        result["milestones"] = milestones(build, milestone_runs, log)
    return result

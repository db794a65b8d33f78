"""Chromium, the engine the WebView2 runtime is built on, reads every address
of tests/data/origins.tsv as its Chromium column says: its own `new URL()`
and a real top-level navigation, whose URL it reports through the DevTools
protocol. The Windows launcher and the stand-in runtime are checked against
that column, so this is where it is shown to be Chromium's. Nothing leaves
the machine: every host resolves to 127.0.0.1, and the navigations' requests
are answered through the protocol before any connection."""
import base64
import json
import os
import select
import shutil
import subprocess
import tempfile
import time
import unittest

import origins_table
import processes

TIMEOUT = 20.0
FLAGS = ["--headless", "--remote-debugging-pipe", "--no-first-run", "--no-default-browser-check",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--disable-default-apps", "--disable-gpu", "--no-proxy-server",
         "--host-resolver-rules=MAP * 127.0.0.1",
         # An http address navigated to stays http, as the table asks of it.
         "--disable-features=HttpsUpgrades,HttpsFirstBalancedModeAutoEnable"]


class DevTools:
    """Chromium with the DevTools protocol on fds 3 and 4 (--remote-debugging-pipe):
    JSON messages, each ended by a NUL."""

    def __init__(self, profile):
        if shutil.which("chromium") is None:
            raise SystemExit("missing chromium (run scripts/setup-debian test)")
        to_chromium, self.writer = os.pipe()
        self.reader, from_chromium = os.pipe()

        def wire():
            os.dup2(to_chromium, 3)
            os.dup2(from_chromium, 4)

        sandbox = ["--no-sandbox"] if os.geteuid() == 0 else []
        self.process = subprocess.Popen(["chromium", *FLAGS, *sandbox, f"--user-data-dir={profile}", "about:blank"],
                                        pass_fds=(3, 4), preexec_fn=wire,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_chromium)
        os.close(from_chromium)
        self.buffer = b""
        self.events = []
        self.answers = {}
        self.next_id = 0

    def stop(self):
        os.close(self.writer)
        os.close(self.reader)
        processes.end(self.process, 10)

    def message(self, deadline):
        while b"\0" not in self.buffer:
            if not select.select([self.reader], [], [], max(0.0, deadline - time.monotonic()))[0]:
                raise AssertionError(f"chromium said nothing for {TIMEOUT:.0f} s; it said last: {self.events[-3:]}")
            chunk = os.read(self.reader, 65536)
            if not chunk:
                raise AssertionError("chromium closed its DevTools pipe")
            self.buffer += chunk
        text, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(text)

    def send(self, method, session=None, **params):
        self.next_id += 1
        command = {"id": self.next_id, "method": method, "params": params}
        if session:
            command["sessionId"] = session
        os.write(self.writer, json.dumps(command).encode() + b"\0")
        return self.next_id

    def answer(self, command):
        """The command's result, or {"error": ...}; events meanwhile are kept."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            message = self.message(deadline)
            if command in self.answers:
                message = self.answers.pop(command)
            if message.get("id") == command:
                return message.get("result", {"error": message.get("error")})
            if "method" in message:
                self.events.append(message)
            elif "id" in message:
                self.answers[message["id"]] = message

    def call(self, method, session=None, **params):
        return self.answer(self.send(method, session, **params))

    def event(self, method, session, until_answer=None):
        """The next such event's parameters; None if the answer to the command
        `until_answer` comes first, as a refusal."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            for index, event in enumerate(self.events):
                if event["method"] == method and event.get("sessionId") == session:
                    return self.events.pop(index)["params"]
            if until_answer in self.answers:
                result = self.answers.pop(until_answer).get("result", {})
                if result.get("errorText") or not result:
                    return None
                raise AssertionError(f"{method} never came, and the command succeeded: {result}")
            message = self.message(deadline)
            if "method" in message:
                self.events.append(message)
            elif "id" in message:
                self.answers[message["id"]] = message


def origin_of(url):
    """The origin of a URL Chromium reported, which is in canonical form already."""
    scheme, _, rest = url.partition("://")
    authority = rest.split("/", 1)[0].rpartition("@")[2]
    return f"{scheme}://{authority}"


class ChromiumSpelling(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.profile = tempfile.mkdtemp(prefix="ossaria-chromium-")
        self.chromium = DevTools(self.profile)
        self.addCleanup(shutil.rmtree, self.profile, ignore_errors=True)
        self.addCleanup(self.chromium.stop)
        target = self.chromium.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.chromium.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        for method in ("Page.enable", "Runtime.enable"):
            self.chromium.call(method, self.session)
        self.chromium.call("Fetch.enable", self.session, patterns=[{"urlPattern": "*"}])
        self.rows = origins_table.engine_rows("chromium")

    def parsed(self):
        script = ("(() => { const origins = {}; for (const address of " + json.dumps([r[0] for r in self.rows]) +
                  ") { try { const url = new URL(address);"
                  " origins[address] = /^https?:$/.test(url.protocol) ? url.origin : '-'; }"
                  " catch (e) { origins[address] = '-'; } } return JSON.stringify(origins); })()")
        result = self.chromium.call("Runtime.evaluate", self.session, expression=script, returnByValue=True)
        return json.loads(result["result"]["value"])

    def navigated(self, address):
        """The origin of the URL Chromium's navigation to `address` reports as
        requested and as committed, or "-" when it refuses to navigate."""
        navigation = self.chromium.send("Page.navigate", self.session, url=address)
        while True:
            request = self.chromium.event("Fetch.requestPaused", self.session, until_answer=navigation)
            if request is None:
                return "-", "-"
            if request["resourceType"] == "Document":
                break
            # The page's icon and the like: answered before they connect.
            self.chromium.send("Fetch.failRequest", self.session, requestId=request["requestId"],
                               errorReason="BlockedByClient")
        self.chromium.call("Fetch.fulfillRequest", self.session, requestId=request["requestId"], responseCode=200,
                           responseHeaders=[{"name": "Content-Type", "value": "text/html"}],
                           body=base64.b64encode(b"<p>here</p>").decode())
        result = self.chromium.answer(navigation)
        if "error" in result or result.get("errorText"):
            return origin_of(request["request"]["url"]), "-"
        while True:
            frame = self.chromium.event("Page.frameNavigated", self.session)["frame"]
            if "parentId" not in frame:
                return origin_of(request["request"]["url"]), origin_of(frame["url"])

    def test_every_address_of_the_table_parses_and_navigates_as_the_table_says_of_chromium(self):
        parsed = self.parsed()
        self.assertEqual({a: {"table": o, "new URL()": parsed[a]} for a, o in self.rows if parsed[a] != o},
                         {}, "Chromium's own parser and the table disagree")
        navigations = {}
        for address, origin in self.rows:
            if not address.lower().startswith(("http:", "https:")):
                continue  # Chromium hands other schemes to the system, and the launcher refuses them
            requested, committed = self.navigated(address)
            if requested != origin or committed != origin:
                navigations[address] = {"table": origin, "requested": requested, "committed": committed}
        self.assertEqual(navigations, {}, "Chromium's navigations and the table disagree")


if __name__ == "__main__":
    unittest.main()

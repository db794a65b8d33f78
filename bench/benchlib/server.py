"""The page server: 127.0.0.1 only; every request logged with its time,
status and bytes; beacons (GET /beacon/NAME), reports (POST /report/NAME),
ETag revalidation, optionally a slow link, and a WebSocket feed for the
soak."""
import hashlib
import http.server
import json
import threading
import time
import urllib.parse

from .settings import LINK_BYTES_PER_S, LINK_DELAY_S


class Server:
    def __init__(self, resources, link=False):
        self.resources = {}
        self.add(resources)
        self.link = link
        self.link_free = 0.0
        self.log = []
        self.beacons = {}
        self.reports = {}
        self.sockets = []
        self.ws_messages = 0
        self.changed = threading.Condition()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                server.get(self)

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                name = urllib.parse.urlsplit(self.path).path.removeprefix("/report/")
                try:
                    server.reports[name] = json.loads(body or b"null")
                except ValueError:
                    server.reports[name] = None
                server.reply(self, 204, b"", "text/plain", "no-store")
                server.beacon(name)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def add(self, resources):
        for path, (body, kind, cache) in resources.items():
            self.resources[path] = (body, kind, cache, '"' + hashlib.sha256(body).hexdigest()[:20] + '"')

    def beacon(self, name):
        with self.changed:
            self.beacons.setdefault(name, []).append(time.monotonic())
            self.changed.notify_all()

    def wait_beacon(self, name, count, deadline, alive):
        """The time of the `count`th beacon `name`, or None."""
        with self.changed:
            while len(self.beacons.get(name, [])) < count:
                if time.monotonic() > deadline or not alive():
                    return None
                self.changed.wait(0.1)
            return self.beacons[name][count - 1]

    def get(self, handler):
        now = time.monotonic()
        path = urllib.parse.urlsplit(handler.path).path
        if path.startswith("/beacon/"):
            self.reply(handler, 204, b"", "text/plain", "no-store")
            self.beacon(path.removeprefix("/beacon/"))
            return
        if path == "/ws" and handler.headers.get("Upgrade", "").lower() == "websocket":
            return self.websocket(handler)
        if self.link:
            time.sleep(LINK_DELAY_S)
        found = self.resources.get(path)
        if found is None:
            status, body, kind, cache, etag = 404, b"not here", "text/plain", "no-store", None
        else:
            body, kind, cache, etag = found
            status = 304 if handler.headers.get("If-None-Match") == etag else 200
        sent = self.reply(handler, status, b"" if status == 304 else body, kind, cache, etag)
        with self.changed:
            self.log.append((now, path, status, sent))

    def reply(self, handler, status, body, kind, cache, etag=None):
        handler.send_response(status)
        handler.send_header("Content-Type", kind)
        handler.send_header("Cache-Control", cache)
        if etag:
            handler.send_header("ETag", etag)
        if status != 304:
            handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        try:
            for start in range(0, len(body), 65536):
                chunk = body[start:start + 65536]
                if self.link:
                    # Each chunk takes its time on the one shared link.
                    with self.changed:
                        self.link_free = max(time.monotonic(), self.link_free) + len(chunk) / LINK_BYTES_PER_S
                        done = self.link_free
                    time.sleep(max(0.0, done - time.monotonic()))
                handler.wfile.write(chunk)
        except OSError:
            return 0
        return len(body)

    def first(self, path):
        with self.changed:
            return next((at for at, p, _, _ in self.log if p == path), None)

    def traffic_since(self, moment):
        with self.changed:
            entries = [e for e in self.log if e[0] >= moment]
        return {"requests": len(entries), "bytes": sum(e[3] for e in entries),
                "not_modified": sum(1 for e in entries if e[2] == 304)}

    def websocket(self, handler):
        """RFC 6455, server side: 20 text messages a second to the page;
        what the page sends is read and dropped."""
        import base64
        import hashlib
        key = handler.headers.get("Sec-WebSocket-Key", "")
        accept = base64.b64encode(hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())
        handler.send_response(101, "Switching Protocols")
        handler.send_header("Upgrade", "websocket")
        handler.send_header("Connection", "Upgrade")
        handler.send_header("Sec-WebSocket-Accept", accept.decode())
        handler.end_headers()
        handler.wfile.flush()
        connection, closed = handler.connection, threading.Event()
        with self.changed:
            self.sockets.append((connection, closed))

        def drain():
            try:
                while connection.recv(65536):
                    pass
            except OSError:
                pass
            closed.set()
        threading.Thread(target=drain, daemon=True).start()
        sequence = 0
        try:
            while not closed.wait(0.05):
                sequence += 1
                text = json.dumps({"seq": sequence, "players": [[(sequence * 7 + i * 13) % 1000,
                                                                 (sequence * 3 + i * 29) % 700] for i in range(8)]})
                connection.sendall(bytes([0x81, 126]) + len(text).to_bytes(2, "big") + text.encode()
                                   if len(text) > 125 else bytes([0x81, len(text)]) + text.encode())
                self.ws_messages += 1
        except OSError:
            pass
        handler.close_connection = True

    def drop_websockets(self):
        """Ends every open feed, as a server restart would; the page reconnects."""
        with self.changed:
            open_now, self.sockets = self.sockets, []
        for connection, closed in open_now:
            closed.set()
            try:
                connection.shutdown(2)
            except OSError:
                pass

    def stop(self):
        self.drop_websockets()
        self.httpd.shutdown()
        self.httpd.server_close()


def html(text):
    return {"/": (text.encode(), "text/html; charset=utf-8", "no-cache")}

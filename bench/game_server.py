"""The game server of the player workloads: 127.0.0.1 only, every request
logged with its time, status and the bytes it sent; cache headers as a real
game host sends them; reports the pages POST; and a minimal WebSocket
endpoint (RFC 6455, text frames only) that streams messages to the page."""
import base64
import hashlib
import http.server
import json
import socket
import struct
import threading
import time
import urllib.parse

WEBSOCKET_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

# Hashed names never change content: a year, and no revalidation. The page
# itself is revalidated on every start (ETag), as a game's index.html is.
IMMUTABLE = "public, max-age=31536000, immutable"
REVALIDATE = "no-cache"
NO_STORE = "no-store"


class Resource:
    def __init__(self, body, content_type, cache=REVALIDATE):
        self.body = body
        self.content_type = content_type
        self.cache = cache
        self.etag = '"' + hashlib.sha256(body).hexdigest()[:20] + '"'


class GameServer:
    def __init__(self, resources, messages_per_s=20.0):
        self.resources = dict(resources)
        self.messages_per_s = messages_per_s
        self.lock = threading.Lock()
        self.log = []          # dicts: at, method, path, status, bytes
        self.reports = []      # (at, path, parsed JSON body)
        self.beacons = {}      # name -> [times]
        self.beacon_seen = threading.Condition(self.lock)
        self.sockets = []      # open WebSocket connections
        self.ws_opened = 0
        self.ws_messages = 0
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                server.handle_get(self)

            def do_POST(self):
                server.handle_post(self)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.url = f"http://127.0.0.1:{self.port}/"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    # -- bookkeeping -------------------------------------------------------

    def record(self, at, method, path, status, sent):
        with self.lock:
            self.log.append({"at": at, "method": method, "path": path, "status": status, "bytes": sent})

    def beacon(self, name, at):
        with self.beacon_seen:
            self.beacons.setdefault(name, []).append(at)
            self.beacon_seen.notify_all()

    def wait_beacon(self, name, count=1, deadline=None, alive=lambda: True):
        """Waits until `name` has been seen `count` times; its last time, or None."""
        with self.beacon_seen:
            while len(self.beacons.get(name, [])) < count:
                if deadline is not None and time.monotonic() > deadline or not alive():
                    return None
                self.beacon_seen.wait(0.1)
            return self.beacons[name][count - 1]

    def mark(self):
        """A point in the log; traffic_since() counts what came after it."""
        with self.lock:
            return len(self.log)

    def traffic_since(self, mark):
        with self.lock:
            entries = [e for e in self.log[mark:] if not e["path"].startswith(("/beacon", "/report"))]
        statuses = {}
        for e in entries:
            statuses[str(e["status"])] = statuses.get(str(e["status"]), 0) + 1
        return {"requests": len(entries), "bytes": sum(e["bytes"] for e in entries), "by_status": statuses,
                "paths": sorted({e["path"] for e in entries})}

    # -- HTTP --------------------------------------------------------------

    def handle_get(self, handler):
        now = time.monotonic()
        path = urllib.parse.urlsplit(handler.path).path
        if path.startswith("/beacon/"):
            self.beacon(path[len("/beacon/"):], now)
            self.send(handler, now, "GET", path, 204, b"", "text/plain", NO_STORE)
            return
        if path == "/ws" and handler.headers.get("Upgrade", "").lower() == "websocket":
            self.record(now, "GET", path, 101, 0)
            self.websocket(handler)
            return
        resource = self.resources.get(path)
        if resource is None:
            self.send(handler, now, "GET", path, 404, b"not here", "text/plain", NO_STORE)
            return
        if resource.cache != NO_STORE and handler.headers.get("If-None-Match") == resource.etag:
            self.send(handler, now, "GET", path, 304, b"", None, resource.cache, resource.etag)
            return
        body, status, extra = resource.body, 200, {"Accept-Ranges": "bytes"}
        wanted = handler.headers.get("Range", "")
        if wanted.startswith("bytes="):
            first, _, last = wanted[6:].split(",")[0].partition("-")
            start = int(first) if first else max(0, len(body) - int(last))
            end = int(last) if first and last else len(body) - 1
            end = min(end, len(body) - 1)
            if start < len(body):
                extra["Content-Range"] = f"bytes {start}-{end}/{len(body)}"
                body, status = body[start:end + 1], 206
        self.send(handler, now, "GET", path, status, body, resource.content_type, resource.cache,
                  resource.etag, extra)

    def handle_post(self, handler):
        now = time.monotonic()
        path = urllib.parse.urlsplit(handler.path).path
        length = int(handler.headers.get("Content-Length", "0"))
        raw = handler.rfile.read(length)
        try:
            parsed = json.loads(raw or b"null")
        except ValueError:
            parsed = None
        with self.lock:
            self.reports.append((now, path, parsed))
        self.beacon(path.strip("/"), now)
        self.send(handler, now, "POST", path, 204, b"", "text/plain", NO_STORE)

    def send(self, handler, now, method, path, status, body, content_type, cache, etag=None, extra=None):
        handler.send_response(status)
        if content_type:
            handler.send_header("Content-Type", content_type)
        handler.send_header("Cache-Control", cache)
        if etag:
            handler.send_header("ETag", etag)
        for key, value in (extra or {}).items():
            handler.send_header(key, value)
        if status != 304:
            handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        if body and status != 304:
            try:
                handler.wfile.write(body)
            except OSError:
                pass
        self.record(now, method, path, status, len(body) if status != 304 else 0)

    def reports_at(self, path):
        with self.lock:
            return [(at, body) for at, p, body in self.reports if p == path]

    # -- WebSocket ---------------------------------------------------------

    def websocket(self, handler):
        key = handler.headers.get("Sec-WebSocket-Key", "")
        accept = base64.b64encode(hashlib.sha1((key + WEBSOCKET_GUID).encode()).digest()).decode()
        handler.send_response(101, "Switching Protocols")
        handler.send_header("Upgrade", "websocket")
        handler.send_header("Connection", "Upgrade")
        handler.send_header("Sec-WebSocket-Accept", accept)
        handler.end_headers()
        handler.wfile.flush()
        connection = handler.connection
        closed = threading.Event()
        with self.lock:
            self.sockets.append((connection, closed))
            self.ws_opened += 1

        def reader():
            # The page's frames: read and dropped; a close frame ends it.
            try:
                while not closed.is_set():
                    head = self.read_exact(connection, 2)
                    if head is None:
                        break
                    opcode, size = head[0] & 0x0F, head[1] & 0x7F
                    if size == 126:
                        size = struct.unpack(">H", self.read_exact(connection, 2))[0]
                    elif size == 127:
                        size = struct.unpack(">Q", self.read_exact(connection, 8))[0]
                    mask = self.read_exact(connection, 4) if head[1] & 0x80 else b""
                    if self.read_exact(connection, size) is None or opcode == 8:
                        break
            except (OSError, TypeError, struct.error):
                pass
            closed.set()

        threading.Thread(target=reader, daemon=True).start()
        sequence = 0
        period = 1.0 / self.messages_per_s
        next_at = time.monotonic()
        try:
            while not closed.is_set():
                sequence += 1
                text = json.dumps({"seq": sequence, "t": round(time.time() * 1000),
                                   "players": [{"id": i, "x": (sequence * 7 + i * 13) % 1000,
                                                "y": (sequence * 3 + i * 29) % 700} for i in range(8)]})
                connection.sendall(self.frame(text.encode()))
                with self.lock:
                    self.ws_messages += 1
                next_at += period
                closed.wait(max(0.0, next_at - time.monotonic()))
        except OSError:
            pass
        closed.set()
        try:
            connection.sendall(self.frame(b"", opcode=8))
        except OSError:
            pass
        handler.close_connection = True

    @staticmethod
    def frame(payload, opcode=1):
        size = len(payload)
        if size < 126:
            head = struct.pack(">BB", 0x80 | opcode, size)
        elif size < 1 << 16:
            head = struct.pack(">BBH", 0x80 | opcode, 126, size)
        else:
            head = struct.pack(">BBQ", 0x80 | opcode, 127, size)
        return head + payload

    @staticmethod
    def read_exact(connection, size):
        data = b""
        while len(data) < size:
            chunk = connection.recv(size - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    def drop_websockets(self):
        """Ends every open WebSocket, as a server restart would; the page reconnects."""
        with self.lock:
            open_now = [(c, closed) for c, closed in self.sockets if not closed.is_set()]
            self.sockets = []
        for connection, closed in open_now:
            closed.set()
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        return len(open_now)

    def stop(self):
        self.drop_websockets()
        self.httpd.shutdown()
        self.httpd.server_close()

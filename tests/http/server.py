#!/usr/bin/env python3
"""Loopback HTTP/HTTPS server for the HTTP client's tests, benchmarks and demo.

Standard library only. It listens on 127.0.0.1 at free ports and writes them,
with its process id, into a state directory:

    server.py start STATE_DIR [--certs DIR]   start in the background, wait
                                              until the ports are written
    server.py stop STATE_DIR                  stop the server whose pid is in
                                              STATE_DIR/pid (that pid only)
    server.py run STATE_DIR [--certs DIR]     serve in the foreground

STATE_DIR/ports holds lines "name=port": plain (HTTP), tls (HTTPS with the
certificate from DIR/server.pem, signed by DIR/ca.pem), badtls (HTTPS with a
certificate from an authority nobody trusts) and closed (a port bound but not
listening, so connecting to it is refused). Without --certs only plain and
closed are served.

Every request is read whole (request line, headers, Content-Length body) and
answered by path, then the connection is closed:

    /r/KEY[...]          recorded under KEY; answer 200 "ok KEY"
    /__raw/KEY           the raw bytes of the last request recorded under KEY
    /__mp/KEY            that request's body read by the email package
    /page                a small HTML page
    /body/N              N pattern bytes with Content-Length
    /noclen/N            N pattern bytes, no Content-Length, closed after them
    /empty               Content-Length: 0
    /emptynoclen         no Content-Length and no body
    /status/CODE         that status with the body "status CODE body"
    /bigheader/N         header lines of at least N characters in all
    /nobody/CODE         status CODE with Content-Length: 100 and no body
    /longline/N          one header line of N characters in all
    /drop/N/SENT         Content-Length N, SENT bytes, then a reset
    /cut/N/SENT          Content-Length N, SENT bytes, then an orderly close
    /stall/N/SENT/MS     Content-Length N, SENT bytes, MS ms of silence, close
    /silent              the request read, the connection closed unanswered
    /hang/MS             the request read, MS ms of silence, then a close
    /chunked/N           N pattern bytes in chunks of varying sizes (HTTP/1.1)
    /badchunk/N          N pattern bytes in chunks, then a chunk size that is
                         not hexadecimal, then close
    /gzip/N              N pattern bytes gzip-compressed, Content-Encoding gzip
    /loop                302 to /loop itself, for ever
    /loop/CODE/KEY       status CODE to itself, for ever; each request is
                         recorded under KEY and counted
    /__count/KEY         how many requests /loop/CODE/KEY has had
    /redirect/N/CODE     a chain of N redirects (status CODE, to
                         relative, absolute-path and absolute URLs in turn),
                         ending at a 200 "arrived after N"
    /to/CODE/KEY         status CODE with Location /r/KEY
    /totls/N             302 to /body/N on the tls port (https://localhost)
    /garbage             text that is not a status line, then close
    /huge[/N]            Content-Length: 4294967295 and no body (or N
                         pattern bytes), then close
    /sink                body read and dropped; answer 200 "ok"

Hostile answers (bytes given percent-encoded in the path, decoded here):

    /x/raw/BYTES         BYTES as the whole response, then close
    /x/loc/CODE/BYTES    status CODE with "Location: BYTES" ({plain} and
                         {tls} in BYTES become those ports)
    /x/keep              HTTP/1.1 200 kept alive; the next request on that
                         connection is read and the connection closed
                         unanswered
    /x/lines/N           200 with N header lines "X-L: v", then a body
    /__seen/TOKEN        how many of the latest 5000 requests held TOKEN in
                         their head or the first 4 KiB of their body

Pattern byte i is (i * 31 + 7) mod 256.
"""

import email.parser
import email.policy
import os
import signal
import socket
import socketserver
import ssl
import struct
import subprocess
import sys
import threading
import time

RECORDS = {}
COUNTS = {}  # KEY -> requests to /loop/CODE/KEY
PORTS = {}  # name -> port, once every server listens
RECORDS_LOCK = threading.Lock()
SEEN = []  # every request's head and first 4 KiB of body (the latest 5000)
_PATTERN_CACHE = {}


def pattern(n):
    base = _PATTERN_CACHE.get("base")
    if base is None:
        base = bytes((i * 31 + 7) & 0xFF for i in range(256))
        _PATTERN_CACHE["base"] = base
    full = base * (n // 256 + 1)
    return full[:n]


def chunked(n):
    """N pattern bytes framed as chunks of varying sizes (no last chunk).

    The framing of the latest N is kept, so that a benchmark's rounds cost
    the server no more than a body with Content-Length does.
    """
    cached = _PATTERN_CACHE.get("chunked")
    if cached and cached[0] == n:
        return cached[1]
    data = memoryview(pattern(n))
    sizes = (1, 4093, 65536, 100000, 7, 300000)
    out = []
    pos = i = 0
    while pos < n:
        piece = data[pos:pos + sizes[i % len(sizes)]]
        out += [b"%x\r\n" % len(piece), piece, b"\r\n"]
        pos += len(piece)
        i += 1
    framed = b"".join(out)
    _PATTERN_CACHE["chunked"] = (n, framed)
    return framed


def multipart_view(raw):
    """Reads the body of a recorded request with the email package.

    First line: "multipart parts=N defects=D" (or "error TEXT"). Then one line
    per part, tab-separated: name, file name ("-" when absent), media type,
    content in hexadecimal.
    """
    head, sep, body = raw.partition(b"\r\n\r\n")
    if not sep:
        return b"error no header end\n"
    ctype = None
    for line in head.split(b"\r\n")[1:]:
        k, _, v = line.partition(b":")
        if k.strip().lower() == b"content-type":
            ctype = v.strip()
    if ctype is None:
        return b"error no content type\n"
    msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + ctype + b"\r\n\r\n" + body)
    if not msg.is_multipart():
        return b"error not multipart\n"
    defects = list(msg.defects)
    lines = []
    parts = list(msg.iter_parts())
    for part in parts:
        defects.extend(part.defects)
        name = part.get_param("name", header="content-disposition")
        filename = part.get_filename()
        data = part.get_payload(decode=True) or b""
        lines.append("\t".join([
            "-" if name is None else str(name),
            "-" if filename is None else str(filename),
            part.get_content_type(),
            data.hex(),
        ]))
    out = "multipart parts=%d defects=%d\n" % (len(parts), len(defects))
    out += "".join(l + "\n" for l in lines)
    return out.encode("utf-8")


class Handler(socketserver.BaseRequestHandler):
    def read_request(self):
        sock = self.request
        sock.settimeout(30)
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(65536)
            if not chunk:
                return None
            data += chunk
            if len(data) > (1 << 20):
                return None
            if data[:1] == b"\x16":  # a TLS handshake on the plain port
                return None
        head, _, rest = data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n")[1:]:
            k, _, v = line.partition(b":")
            if k.strip().lower() == b"content-length":
                try:
                    length = int(v.strip())
                except ValueError:
                    length = 0
        body = bytearray(rest)
        while len(body) < length:
            chunk = sock.recv(min(1 << 20, length - len(body)))
            if not chunk:
                break
            body += chunk
        return head, bytes(body)

    def send(self, status, body, headers=None, content_length=True):
        out = ["HTTP/1.0 %s" % status]
        if content_length:
            out.append("Content-Length: %d" % len(body))
        out.append("Content-Type: application/octet-stream")
        out.extend(headers or [])
        out.append("Connection: close")
        self.request.sendall(("\r\n".join(out) + "\r\n\r\n").encode("latin-1"))
        if body:
            self.request.sendall(body)

    def handle(self):
        try:
            req = self.read_request()
        except (OSError, ssl.SSLError):
            return
        if req is None:
            return
        head, body = req
        if not head.startswith(b"GET /__seen/"):
            with RECORDS_LOCK:
                SEEN.append(head + b"\r\n\r\n" + body[:4096])
                del SEEN[:-5000]
        line = head.split(b"\r\n", 1)[0].decode("latin-1")
        parts = line.split(" ")
        target = parts[1] if len(parts) > 1 else "/"
        path = target.split("?", 1)[0]
        seg = [s for s in path.split("/") if s]
        try:
            self.route(seg, head, body)
        except (OSError, ssl.SSLError):
            pass

    def route(self, seg, head, body):
        name = seg[0] if seg else ""
        arg = seg[1:]
        self.path_name = name
        if name in ("x", "__seen") and arg:
            self.hostile(arg)
        elif name == "r" and arg:
            with RECORDS_LOCK:
                RECORDS[arg[0]] = head + b"\r\n\r\n" + body
            self.send("200 OK", ("ok " + arg[0]).encode())
        elif name == "__count" and arg:
            with RECORDS_LOCK:
                count = COUNTS.get(arg[0], 0)
            self.send("200 OK", str(count).encode())
        elif name in ("__raw", "__mp") and arg:
            with RECORDS_LOCK:
                raw = RECORDS.get(arg[0])
            if raw is None:
                self.send("404 Not Found", b"no such record")
            elif name == "__raw":
                self.send("200 OK", raw)
            else:
                self.send("200 OK", multipart_view(raw))
        elif name == "body" and arg:
            self.send("200 OK", pattern(int(arg[0])))
        elif name == "noclen" and arg:
            self.send("200 OK", pattern(int(arg[0])), content_length=False)
        elif name == "page":
            self.send("200 OK", b"<html><body><h1>korautils test server</h1>"
                      b"<p>Hello from 127.0.0.1.</p></body></html>\n",
                      headers=["X-Served-By: korautils test server"])
        elif name == "empty":
            self.send("200 OK", b"")
        elif name == "emptynoclen":
            self.send("200 OK", b"", content_length=False)
        elif name == "status" and arg:
            code = int(arg[0])
            reason = {404: "Not Found", 500: "Internal Server Error"}.get(code, "Status")
            self.send("%d %s" % (code, reason), ("status %d body" % code).encode())
        elif name == "bigheader" and arg:
            total = int(arg[0])
            lines = []
            size = 0
            i = 0
            while size < total:
                text = "X-Fill-%04d: %s" % (i, "h" * 500)
                lines.append(text)
                size += len(text) + 2
                i += 1
            self.send("200 OK", b"big header body", headers=lines)
        elif name == "nobody" and arg:
            self.request.sendall(("HTTP/1.0 %d No Body\r\nContent-Length: 100\r\n\r\n"
                                  % int(arg[0])).encode())
        elif name == "longline" and arg:
            self.send("200 OK", b"long line body",
                      headers=["X-Long: " + "L" * (int(arg[0]) - 8)])
        elif name == "drop" and len(arg) >= 2:
            total, sent = int(arg[0]), int(arg[1])
            self.request.sendall(
                ("HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % total).encode())
            self.request.sendall(pattern(sent))
            time.sleep(0.5)
            # A reset rather than an orderly close: the connection breaks.
            self.request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                    struct.pack("ii", 1, 0))
        elif name in ("cut", "stall") and len(arg) >= 2:
            total, sent = int(arg[0]), int(arg[1])
            self.request.sendall(
                ("HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % total).encode())
            self.request.sendall(pattern(sent))
            if name == "stall":
                time.sleep(int(arg[2]) / 1000.0 if len(arg) > 2 else 1.0)
        elif name == "silent":
            pass
        elif name == "hang" and arg:
            time.sleep(int(arg[0]) / 1000.0)
        elif name in ("chunked", "badchunk") and arg:
            self.request.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                                 b"Connection: close\r\n\r\n")
            self.request.sendall(chunked(int(arg[0])))
            if name == "badchunk":
                self.request.sendall(b"zz\r\nnot a chunk\r\n")
            else:
                self.request.sendall(b"0\r\n\r\n")
        elif name == "gzip" and arg:
            import gzip
            self.send("200 OK", gzip.compress(pattern(int(arg[0]))),
                      headers=["Content-Encoding: gzip"])
        elif name == "loop" and len(arg) >= 2:
            with RECORDS_LOCK:
                RECORDS[arg[1]] = head + b"\r\n\r\n" + body
                COUNTS[arg[1]] = COUNTS.get(arg[1], 0) + 1
            self.send("%d Moved" % int(arg[0]), b"again",
                      headers=["Location: /loop/%s/%s" % (arg[0], arg[1])])
        elif name == "loop":
            self.send("302 Found", b"again", headers=["Location: /loop"])
        elif name == "redirect" and arg:
            left = int(arg[0])
            code = int(arg[1]) if len(arg) > 1 else 302
            if left <= 0:
                self.send("200 OK", b"arrived")
                return
            rest = "%d/%d" % (left - 1, code)
            host = self.server.server_address
            forms = ("../%s" % rest, "/redirect/%s" % rest,
                     "http://%s:%d/redirect/%s" % (host[0], host[1], rest))
            self.send("%d Moved" % code, b"moved", headers=["Location: " + forms[left % 3]])
        elif name == "totls" and arg and "tls" in PORTS:
            self.send("302 Found", b"moved", headers=[
                "Location: https://localhost:%d/body/%d" % (PORTS["tls"], int(arg[0]))])
        elif name == "to" and len(arg) >= 2:
            self.send("%d Moved" % int(arg[0]), b"moved", headers=["Location: /r/" + arg[1]])
        elif name == "garbage":
            self.request.sendall(b"THIS IS NOT HTTP AT ALL\r\n\x01\x02\xff\r\n\r\n")
        elif name == "huge":
            self.request.sendall(
                b"HTTP/1.0 200 OK\r\nContent-Length: 4294967295\r\n"
                b"Connection: close\r\n\r\n" + (pattern(int(arg[0])) if arg else b""))
        elif name == "sink":
            self.send("200 OK", b"ok")
        else:
            self.send("404 Not Found", b"unknown path")


    def hostile(self, arg):
        from urllib.parse import unquote_to_bytes
        data = unquote_to_bytes(arg[-1])
        for k, v in PORTS.items():
            data = data.replace(b"{%s}" % k.encode(), str(v).encode())
        if self.path_name == "__seen":
            with RECORDS_LOCK:
                n = sum(1 for r in SEEN if data in r)
            self.send("200 OK", str(n).encode())
        elif arg[0] == "raw":
            self.request.sendall(data)
        elif arg[0] == "loc" and len(arg) >= 3:
            self.request.sendall(b"HTTP/1.0 %d Moved\r\nLocation: %s\r\nContent-Length: 5\r\n"
                                 b"Connection: close\r\n\r\nmoved" % (int(arg[1]), data))
        elif arg[0] == "lines":
            self.request.sendall(b"HTTP/1.0 200 OK\r\n" + b"X-L: v\r\n" * int(arg[1]) +
                                 b"Content-Length: 4\r\n\r\nbody")
        elif arg[0] == "keep":
            self.request.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nkept")
            req = self.read_request()
            if req:
                with RECORDS_LOCK:
                    SEEN.append(req[0] + b"\r\n\r\n" + req[1][:4096])


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128


class TLSServer(Server):
    def __init__(self, addr, handler, context):
        Server.__init__(self, addr, handler)
        self.context = context

    def get_request(self):
        sock, addr = self.socket.accept()
        return sock, addr

    def finish_request(self, request, client_address):
        # Plain HTTP on this port never sends a handshake: give up soon.
        request.settimeout(3)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (OSError, ssl.SSLError):
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            try:
                tls.close()
            except OSError:
                pass


def tls_context(cert, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    return ctx


def serve(state, certs):
    servers = {"plain": Server(("127.0.0.1", 0), Handler)}
    if certs:
        servers["tls"] = TLSServer(
            ("127.0.0.1", 0), Handler,
            tls_context(os.path.join(certs, "server.pem"), os.path.join(certs, "server.key")))
        servers["badtls"] = TLSServer(
            ("127.0.0.1", 0), Handler,
            tls_context(os.path.join(certs, "rogue-server.pem"),
                        os.path.join(certs, "rogue-server.key")))
    closed = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    closed.bind(("127.0.0.1", 0))  # bound, never listening: connects are refused
    ports = {k: s.server_address[1] for k, s in servers.items()}
    ports["closed"] = closed.getsockname()[1]
    PORTS.update(ports)
    for s in servers.values():
        threading.Thread(target=s.serve_forever, args=(0.1,), daemon=True).start()
    os.makedirs(state, exist_ok=True)
    tmp = os.path.join(state, "ports.tmp")
    with open(tmp, "w") as f:
        for k, v in ports.items():
            f.write("%s=%d\n" % (k, v))
    with open(os.path.join(state, "pid"), "w") as f:
        f.write("%d\n" % os.getpid())
    os.replace(tmp, os.path.join(state, "ports"))
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: stop.set())
    signal.signal(signal.SIGINT, lambda *a: stop.set())
    while not stop.wait(0.2):
        pass
    for s in servers.values():
        s.shutdown()
    closed.close()


def start(state, certs):
    os.makedirs(state, exist_ok=True)
    stop(state)
    _forget(state)
    args = [sys.executable, os.path.abspath(__file__), "run", state]
    if certs:
        args += ["--certs", certs]
    log = open(os.path.join(state, "server.log"), "ab")
    proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                            start_new_session=True)
    for _ in range(200):
        if os.path.exists(os.path.join(state, "ports")):
            print("http test server pid %d" % proc.pid)
            with open(os.path.join(state, "ports")) as f:
                sys.stdout.write(f.read())
            return 0
        if proc.poll() is not None:
            break
        time.sleep(0.05)
    print("http test server did not start (see %s)" % os.path.join(state, "server.log"))
    return 1


def stop(state):
    pidfile = os.path.join(state, "pid")
    try:
        with open(pidfile) as f:
            pid = int(f.read().strip())
    except (FileNotFoundError, ValueError):
        return 0
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            cmdline = f.read()
    except OSError:
        cmdline = b""
    # Only a server of this state directory is stopped, never a process
    # that happens to have reused the number.
    if os.path.abspath(__file__).encode() in cmdline and state.encode() in cmdline:
        _end(pid)
    _forget(state)
    return 0


def _forget(state):
    for f in ("pid", "ports"):
        try:
            os.remove(os.path.join(state, f))
        except FileNotFoundError:
            pass


def _end(pid):
    try:
        os.kill(pid, signal.SIGTERM)
        for _ in range(100):
            os.kill(pid, 0)
            time.sleep(0.05)
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    except PermissionError:
        pass


def main(argv):
    if len(argv) < 3 or argv[1] not in ("start", "stop", "run"):
        sys.stderr.write(__doc__)
        return 2
    cmd, state = argv[1], os.path.abspath(argv[2])
    certs = None
    if "--certs" in argv:
        certs = argv[argv.index("--certs") + 1]
        if not os.path.exists(os.path.join(certs, "server.pem")):
            certs = None
    if cmd == "start":
        return start(state, certs)
    if cmd == "stop":
        return stop(state)
    serve(state, certs)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

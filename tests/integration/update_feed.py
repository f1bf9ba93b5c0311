"""A local HTTPS update feed for the update tests: a throwaway CA, a server it signs, and signed packages."""

import base64
import http.server
import json
import os
import socket
import ssl
import subprocess
import threading


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(folder):
    """A CA made now, a server certificate for 127.0.0.1 signed by it, and one it did not sign.

    Returns a dict with the paths: ca, cert, key, rogue_cert, rogue_key."""
    os.makedirs(folder, exist_ok=True)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    _openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Havenor Test CA",
             "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
             cwd=folder)
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
    _openssl("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1", cwd=folder)
    _openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
             "-out", "server.pem", "-days", "2", "-extfile", "server.ext", cwd=folder)
    # Same names, but self-signed: nothing the program trusts.
    _openssl("req", "-x509", *ec, "-keyout", "rogue.key", "-out", "rogue.pem", "-days", "2", "-subj", "/CN=127.0.0.1",
             "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", cwd=folder)
    j = lambda name: os.path.join(folder, name)
    return {"ca": j("ca.pem"), "cert": j("server.pem"), "key": j("server.key"),
            "rogue_cert": j("rogue.pem"), "rogue_key": j("rogue.key")}


class Route:
    def __init__(self, status=200, body=b"", content_type="application/json"):
        self.status = status
        self.body = body if isinstance(body, bytes) else body.encode()
        self.content_type = content_type


class FeedServer:
    """HTTPS on an ephemeral port of 127.0.0.1. Routes map a path to a Route; every request is recorded."""

    def __init__(self, cert, key):
        self.routes = {}
        self.requests = []  # (path, headers as a dict)
        self._lock = threading.Lock()
        feed = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                with feed._lock:
                    feed.requests.append((self.path, dict(self.headers.items())))
                    route = feed.routes.get(self.path, Route(404, b"not here", "text/plain"))
                self.send_response(route.status)
                if route.status != 204:
                    self.send_header("Content-Type", route.content_type)
                    self.send_header("Content-Length", str(len(route.body)))
                self.send_header("Connection", "close")
                self.end_headers()
                if route.status != 204:
                    self.wfile.write(route.body)

            def log_message(self, *args):
                pass

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self._server.socket = context.wrap_socket(self._server.socket, server_side=True)
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def url(self, path):
        return f"https://127.0.0.1:{self.port}{path}"

    def set(self, path, route):
        with self._lock:
            self.routes[path] = route

    def set_json(self, path, value):
        self.set(path, Route(200, json.dumps(value)))

    def hits(self, path):
        with self._lock:
            return sum(1 for p, _ in self.requests if p == path)

    def close(self):
        self._server.shutdown()
        self._server.server_close()


class RefusingPort:
    """A bound port that does not listen: connecting to it is refused for as long as this lives."""

    def __init__(self):
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._sock.bind(("127.0.0.1", 0))
        self.port = self._sock.getsockname()[1]

    def close(self):
        self._sock.close()


class SigningKey:
    """A minisign key pair made with the real minisign CLI, without a password."""

    def __init__(self, folder):
        os.makedirs(folder, exist_ok=True)
        self.public = os.path.join(folder, "key.pub")
        self.secret = os.path.join(folder, "key.sec")
        subprocess.run(["minisign", "-G", "-W", "-p", self.public, "-s", self.secret], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def pubkey_base64(self):
        with open(self.public, "rb") as f:
            return base64.b64encode(f.read()).decode()

    def sign(self, path, legacy=False):
        """Signs the file; returns the signature file's contents in Base64, as the feed carries it."""
        sig = path + ".minisig"
        if os.path.exists(sig):
            os.remove(sig)
        subprocess.run(["minisign", "-S", *(["-l"] if legacy else []), "-s", self.secret, "-m", path, "-x", sig],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(sig, "rb") as f:
            return base64.b64encode(f.read()).decode()


def release_tool():
    build = os.environ.get("HAVENOR_BUILD_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "build",
                                                               "default")
    return os.path.join(build, "tools", "release", "havenor-release")


def publish(app, version, out_dir, key, legacy=False, url_prefix=""):
    """Publishes the bundle with the release tool; returns the package's path and the release manifest, whose
    package address is url_prefix followed by the package's file name."""
    import sys
    package_name = "Havenor-%s.tar.gz" % version
    command = [sys.executable, release_tool(), "--bundle", app, "--version", version, "--secret-key", key.secret,
               "--url", url_prefix + package_name, "--out", out_dir, "--notes", "Release " + version]
    if legacy:
        command.append("--legacy-signature")
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, check=True)
    with open(result.stdout.strip().splitlines()[-1], encoding="utf-8") as f:
        manifest = json.load(f)
    return os.path.join(out_dir, package_name), manifest

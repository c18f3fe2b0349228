# The real service with its web face against the simulated device, for the web face's script
# tests: kestrion-sim on a pseudo-terminal in a port directory of its own, kestrion-server
# --service on free loopback ports, both ended by their pids at the end.
import os
import random
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.request

READ_PASSWORD = "Lesen-1"
READ_WRITE_PASSWORD = "Tor-7"


def free_port():
    """A port of 20000-32767 that is free right now (never the program's 24505)."""
    for _ in range(500):
        port = random.randint(20000, 32767)
        if port == 24505:
            continue
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    raise RuntimeError("no free port")


class Service:
    def __init__(self, extra=()):
        self.files = tempfile.TemporaryDirectory(prefix="kestrion-web-")
        folder = self.files.name
        self.ports_dir = os.path.join(folder, "ports")
        os.mkdir(self.ports_dir)
        for name, text in (("read", READ_PASSWORD), ("write", READ_WRITE_PASSWORD)):
            path = os.path.join(folder, name)
            with open(path, "w") as file:
                file.write(text + "\n")
            os.chmod(path, 0o600)
        self.com = random.randint(100, 250)
        self.sim = subprocess.Popen(
            [os.environ["KESTRION_SIM"], "--com", str(self.com), "--ports-dir", self.ports_dir,
             "--quiet"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)
        link = os.path.join(self.ports_dir, "com%d" % self.com)
        self._wait(lambda: os.path.exists(link), "the simulator's link")
        self.tcp_port = free_port()
        self.web_port = free_port()
        self.log_path = os.path.join(folder, "service.log")
        self.log = open(self.log_path, "w")
        self.server = subprocess.Popen(
            [os.environ["KESTRION_SERVER"], "--service", "--com", str(self.com),
             "--ports-dir", self.ports_dir,
             "--read-password-file", os.path.join(folder, "read"),
             "--read-write-password-file", os.path.join(folder, "write"),
             "--tcp-port", str(self.tcp_port), "--http-port", str(self.web_port), *extra],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        self.url = "http://127.0.0.1:%d" % self.web_port
        self._wait(lambda: self.status("/healthz") == 200, "the web face's health check")

    def _wait(self, condition, what, seconds=10):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if condition():
                return
            time.sleep(0.05)
        raise RuntimeError("timed out waiting for " + what + "\n" + self.log_text())

    def log_text(self):
        try:
            with open(self.log_path) as file:
                return file.read()
        except (AttributeError, OSError):
            return ""

    def request(self, path, data=None, headers=None):
        request = urllib.request.Request(self.url + path, data=data, headers=headers or {})
        try:
            with urllib.request.urlopen(request, timeout=5) as response:
                return response.status, response.read().decode(), response.headers
        except urllib.error.HTTPError as error:
            return error.code, error.read().decode(), error.headers
        except (urllib.error.URLError, ConnectionError):
            return 0, "", {}

    def status(self, path):
        return self.request(path)[0]

    def sim_command(self, line):
        self.sim.stdin.write(line + "\n")
        self.sim.stdin.flush()

    def close(self):
        for process in (self.server, self.sim):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.log.close()
        self.files.cleanup()


class ServiceTestCase(unittest.TestCase):
    """Test cases that share one service, started before the first and ended after the last."""

    @classmethod
    def setUpClass(cls):
        cls.service = Service()

    @classmethod
    def tearDownClass(cls):
        cls.service.close()

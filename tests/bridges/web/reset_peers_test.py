# Peers of the real service's web face that reset in every phase: before their request is
# whole, with their answer unread, and between their view's upgrade and its handshake. The
# service goes on serving, and its log holds its own lines only: none of Qt's warnings of
# looks at sockets that a reset has closed.
import base64
import os
import random
import re
import socket
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_service  # noqa: E402

OWN_LINE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d")
ROUNDS = 20
PEERS_PER_ROUND = 60


def reset(peer):
    peer.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    peer.close()


class ResetPeersTest(web_service.ServiceTestCase):
    def connect(self):
        return socket.create_connection(("127.0.0.1", self.service.web_port), timeout=5)

    def login(self):
        """The session cookie of a login by the form (its answer is a redirect to follow)."""
        body = "password=" + web_service.READ_PASSWORD
        with self.connect() as peer:
            peer.sendall(("POST /login HTTP/1.1\r\nHost: x\r\n"
                          "Content-Type: application/x-www-form-urlencoded\r\n"
                          "Content-Length: %d\r\n\r\n%s" % (len(body), body)).encode())
            answer = b""
            while b"\r\n\r\n" not in answer:
                piece = peer.recv(4096)
                self.assertTrue(piece, "the login's answer ended early")
                answer += piece
        for line in answer.decode().split("\r\n"):
            if line.lower().startswith("set-cookie:"):
                return line.split(":", 1)[1].split(";")[0].strip()
        self.fail("no session cookie: " + answer.decode())

    def test_peers_that_reset_leave_the_service_serving_and_its_log_its_own(self):
        cookie = self.login()
        port = self.service.web_port
        basic = "Basic " + base64.b64encode(("x:" + web_service.READ_PASSWORD).encode()).decode()
        requests = [
            "GET /api/state HTTP/1.1\r\nHost: x\r\nAuthorization: %s\r\n\r\n" % basic,
            "GET /metrics HTTP/1.1\r\nHost: x\r\nAuthorization: %s\r\n\r\n" % basic,
            "GET / HTTP/1.1\r\nHost: x\r\nCookie: %s\r\n\r\n" % cookie,
            "GET /api/sta",  # a request cut short
            "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Origin: http://127.0.0.1:%d\r\nCookie: %s\r\n\r\n" % (port, port, cookie),
        ]
        chooser = random.Random(17)
        for _ in range(ROUNDS):
            peers = []
            for _ in range(PEERS_PER_ROUND):
                peer = self.connect()
                peer.sendall(chooser.choice(requests).encode())
                peers.append(peer)
            chooser.shuffle(peers)
            for peer in peers:
                reset(peer)
        self.assertEqual(self.service.status("/healthz"), 200)
        self.assertIsNone(self.service.server.poll(), "the service ended")
        foreign = [line for line in self.service.log_text().splitlines()
                   if not OWN_LINE.match(line)]
        self.assertEqual(foreign, [], "lines that are not the service's own")


if __name__ == "__main__":
    unittest.main()

"""Discovery and the allow-list, in a network namespace of the test's own
(only loopback): the protocol's client finds vantry-alpaca by broadcast and
lists its camera; only the exact discovery message is answered; a client not
on the allow-list gets neither an answer nor the API.

Usage: discovery_test.py --bin-dir DIR --peers DIR"""
import argparse
import json
import os
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import alpaca_test_support as support  # noqa: E402

SETUP = None


def ask(message, port=32227, timeout=1.0):
    """Broadcasts one datagram on loopback; the answers that come back."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        s.settimeout(timeout)
        s.bind(("127.0.0.1", 0))
        s.sendto(message, ("127.255.255.255", port))
        answers = []
        try:
            while True:
                answers.append(s.recvfrom(1024))
        except socket.timeout:
            return answers


class Discovery(unittest.TestCase):
    def test_client_discovers_the_server_and_lists_its_camera(self):
        from alpaca import discovery, management
        server = support.Server(SETUP)
        try:
            found = discovery.search_ipv4(numquery=1, timeout=1)
            self.assertEqual(found, [server.address])
            devices = management.configureddevices(found[0])
            self.assertEqual([(d["DeviceType"], d["DeviceNumber"]) for d in devices], [("Camera", 0)])
        finally:
            self.assertEqual(server.stop()[0], 0)

    def test_only_the_exact_message_is_answered(self):
        server = support.Server(SETUP)
        try:
            answers = ask(b"alpacadiscovery1")
            self.assertEqual(len(answers), 1)
            self.assertEqual(json.loads(answers[0][0]), {"AlpacaPort": server.port})
            for other in (b"alpacadiscovery2", b"alpacadiscovery1x", b"alpacadiscovery", b"", b"\0" * 300):
                self.assertEqual(ask(other, timeout=0.3), [], other)
        finally:
            self.assertEqual(server.stop()[0], 0)

    def test_no_discovery_option_and_allow_list(self):
        import requests
        quiet = support.Server(SETUP, "--no-discovery")
        try:
            self.assertEqual(ask(b"alpacadiscovery1"), [])
        finally:
            self.assertEqual(quiet.stop()[0], 0)
        # This client (127.0.0.1) is not on the list.
        closed = support.Server(SETUP, "--allow", "10.1.2.3,10.1.2.4")
        try:
            self.assertEqual(ask(b"alpacadiscovery1"), [])
            response = requests.get(f"{closed.url}/api/v1/camera/0/name")
            self.assertEqual(response.status_code, 403)
            self.assertIn("allow-list", response.text)
        finally:
            self.assertEqual(closed.stop()[0], 0)
        opened = support.Server(SETUP, "--allow", "10.1.2.3,127.0.0.1")
        try:
            self.assertEqual(len(ask(b"alpacadiscovery1")), 1)
            self.assertEqual(requests.get(f"{opened.url}/api/v1/camera/0/name").status_code, 200)
        finally:
            self.assertEqual(opened.stop()[0], 0)


def main():
    global SETUP
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--peers", required=True)
    args, rest = parser.parse_known_args()
    support.enter_private_network()
    SETUP = support.Setup(args.bin_dir, args.peers)
    try:
        program = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2)
        return 0 if program.result.wasSuccessful() else 1
    finally:
        SETUP.cleanup()


if __name__ == "__main__":
    sys.exit(main())

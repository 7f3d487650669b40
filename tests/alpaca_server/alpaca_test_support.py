"""What the Alpaca server's tests share: the peers' folder, a private
registry with the drivers registered, vantry-alpaca started on a free
loopback port and stopped by SIGTERM, and a private network namespace for
the tests that broadcast or start an INDI server."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time


class Setup:
    def __init__(self, bin_dir, peers):
        self.bin_dir = os.path.abspath(bin_dir)
        self.peers = os.path.abspath(peers)
        alpyca = os.path.join(self.peers, "alpyca")
        api = os.path.join(self.peers, "alpaca-api")
        # Missing peers are a broken checkout, never a reason to skip.
        for folder in (alpyca, api):
            if not os.path.isdir(folder):
                sys.exit(f"FAIL: the peers folder {folder} is missing: the Alpaca tests need the peers "
                         f"beside the clone (VANTRY_PEERS_DIR names another place)")
        sys.path.insert(0, alpyca)
        self.api = api
        self.work = tempfile.mkdtemp(prefix="vantry-alpaca-test-")
        os.environ["PLATFORM_REGISTRY"] = os.path.join(self.work, "registry.sqlite3")
        for library in ("libVantrySimulator.so", "libVantryIndi.so", "libDriverHelperChooser.so"):
            self.run_tool("regsvr", os.path.join(self.bin_dir, library))

    def run_tool(self, name, *args):
        return subprocess.run([os.path.join(self.bin_dir, name), *args], check=True, capture_output=True,
                              text=True).stdout

    def cleanup(self):
        shutil.rmtree(self.work, ignore_errors=True)


class Server:
    """vantry-alpaca on a free port of 127.0.0.1."""

    def __init__(self, setup, *args):
        self.process = subprocess.Popen([os.path.join(setup.bin_dir, "vantry-alpaca"), "--listen", "127.0.0.1:0",
                                         *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        match = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
        if not match:
            self.process.kill()
            raise RuntimeError(f"vantry-alpaca did not start: {line}{self.process.stderr.read()}")
        self.port = int(match.group(1))
        self.address = f"127.0.0.1:{self.port}"
        self.url = f"http://{self.address}"

    def stop(self, sig=signal.SIGTERM):
        """Stops the server by the signal; returns its exit status and output."""
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            out, err = self.process.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            out, err = self.process.communicate()
            return None, out, err
        return self.process.returncode, out, err


def enter_private_network():
    """Re-runs this script in a network namespace of its own (only loopback,
    brought up), unless it runs in one already."""
    if os.environ.get("VANTRY_PRIVATE_NETWORK") == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    env = dict(os.environ, VANTRY_PRIVATE_NETWORK="1")
    unshare = ["unshare", "--net"] if os.geteuid() == 0 else ["unshare", "--user", "--map-root-user", "--net"]
    os.execvpe(unshare[0], unshare + [sys.executable, *sys.argv], env)


def wait_for(predicate, what, timeout=60):
    """Polls until predicate() is true; fails after timeout seconds (a
    guard against a hang, not a measure of speed)."""
    end = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > end:
            raise AssertionError(f"{what} did not happen within {timeout} s")
        time.sleep(0.1)

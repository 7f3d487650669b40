"""A camera published by vantry-alpaca, driven by the protocol's own Python
client (alpyca): management, connect, every capability, bin 2 with a
sub-frame, a light frame through imagebytes and through JSON (the same
pixels, and for the simulated camera the same as `vantry-host expose`
saves), abort, cooler, guiding, the protocol's errors, disconnect, and a
clean stop by SIGTERM during an exposure.

Usage: alpyca_camera_test.py --bin-dir DIR --peers DIR [--indi]
With --indi the camera is the INDI bridge on Debian's indi_simulator_ccd, in
a network namespace of the test's own."""
import argparse
import glob
import os
import signal
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import alpaca_test_support as support  # noqa: E402

ARGS = None
SETUP = None

# The camera members the driver base answers (drivers/common); the rest of
# the interface is not implemented by our drivers.
IMPLEMENTED = {
    "BinX", "BinY", "CameraState", "CameraXSize", "CameraYSize", "CanAbortExposure", "CanAsymmetricBin",
    "CanFastReadout", "CanGetCoolerPower", "CanPulseGuide", "CanSetCCDTemperature", "CanStopExposure",
    "CCDTemperature", "CoolerOn", "ExposureMax", "ExposureMin", "HasShutter", "MaxADU", "MaxBinX", "MaxBinY", "NumX", "NumY", "PixelSizeX", "PixelSizeY",
    "StartX", "StartY", "Name", "Description", "DriverInfo", "DriverVersion", "InterfaceVersion",
    "SupportedActions", "Connected", "Connecting", "DeviceState",
}
NOT_IMPLEMENTED = {
    "BayerOffsetX", "BayerOffsetY", "FastReadout", "Gain", "GainMax", "GainMin", "Gains", "Offset", "OffsetMax",
    "OffsetMin", "Offsets", "PercentCompleted", "ReadoutMode", "ReadoutModes", "SensorName", "SensorType",
    "SubExposureDuration",
}
# Members whose answer depends on the camera (a cooler, a heat sink sensor,
# what INDI has no property for).
EITHER = {"CoolerPower", "HeatSinkTemperature", "SetCCDTemperature", "ElectronsPerADU", "FullWellCapacity",
          "ExposureResolution"}

BIN = 2
# Sub-frame in binned pixels: left, top, width, height.
FRAME = (12, 20, 250, 160)


def read_fits(path):
    """The primary image of a 16-bit FITS file as rows of numbers (FITS
    order: the first row stored first)."""
    with open(path, "rb") as f:
        data = f.read()
    cards, offset = {}, 0
    while True:
        block = data[offset:offset + 2880]
        offset += 2880
        for i in range(0, 2880, 80):
            card = block[i:i + 80].decode("ascii")
            key = card[:8].strip()
            if card[8:10] == "= ":
                cards[key] = card[10:].split("/")[0].strip()
        if "END" in [block[i:i + 8].decode("ascii").strip() for i in range(0, 2880, 80)]:
            break
    assert cards["BITPIX"] == "16", cards["BITPIX"]
    width, height = int(cards["NAXIS1"]), int(cards["NAXIS2"])
    zero = float(cards.get("BZERO", "0"))
    values = struct.unpack(f">{width * height}h", data[offset:offset + 2 * width * height])
    return [[int(values[y * width + x] + zero) for x in range(width)] for y in range(height)]


class CameraThroughAlpyca(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from alpaca.camera import Camera
        cls.server = support.Server(SETUP, "--no-discovery", "--device", ARGS.device)
        cls.camera = Camera(cls.server.address, 0)

    @classmethod
    def tearDownClass(cls):
        status, out, err = cls.server.stop()
        if status != 0:
            raise AssertionError(f"vantry-alpaca ended with {status}: {out}{err}")

    def setUp(self):
        import alpaca.exceptions as ex
        self.ex = ex
        if not self.camera.Connected:
            self.camera.Connected = True

    def expose(self, seconds=0.5, light=True):
        cam = self.camera
        cam.StartExposure(seconds, light)
        support.wait_for(lambda: cam.ImageReady, "the image", timeout=120)

    def test_1_management_lists_the_camera(self):
        from alpaca import management
        self.assertEqual(management.apiversions(self.server.address), [1])
        description = management.description(self.server.address)
        self.assertEqual(description["ServerName"], "vantry-alpaca")
        devices = management.configureddevices(self.server.address)
        self.assertEqual(len(devices), 1)
        self.assertEqual(devices[0]["DeviceType"], "Camera")
        self.assertEqual(devices[0]["DeviceNumber"], 0)
        self.assertTrue(devices[0]["DeviceName"])  # the driver's Name when the server started
        import requests
        for page in ("/setup", "/setup/v1/camera/0/setup"):
            response = requests.get(self.server.url + page)
            self.assertEqual(response.status_code, 200, page)
            self.assertTrue(response.headers["Content-Type"].startswith("text/html"), page)
            self.assertIn(ARGS.device, response.text)
        self.assertEqual(requests.get(self.server.url + "/setup/v1/camera/1/setup").status_code, 400)

    def test_2_bin_two_light_frame_same_through_imagebytes_json_and_host(self):
        """The first exposure of the server's driver (the simulated camera's
        noise follows the frame's number in its process, so the host's first
        frame is the same frame)."""
        cam = self.camera
        cam.BinX = BIN
        cam.BinY = BIN
        left, top, width, height = FRAME
        cam.StartX, cam.StartY, cam.NumX, cam.NumY = left, top, width, height
        self.assertEqual((cam.BinX, cam.BinY, cam.StartX, cam.StartY, cam.NumX, cam.NumY), (BIN, BIN, *FRAME))
        self.expose(0.5, True)
        self.assertEqual(cam.CameraState.value, 0)
        self.assertGreater(cam.LastExposureDuration, 0)

        through_bytes = [list(column) for column in cam.ImageArray]   # alpyca asks for imagebytes
        self.assertEqual(cam.ImageArrayInfo.TransmissionElementType, 8)  # UInt16: every pixel fits
        self.assertEqual(cam.ImageArrayInfo.ImageElementType, 2)
        import requests
        response = requests.get(f"{self.server.url}/api/v1/camera/0/imagearray", params={"ClientTransactionID": 77})
        self.assertEqual(response.headers["Content-Type"], "application/json")
        body = response.json()
        self.assertEqual((body["ErrorNumber"], body["ClientTransactionID"], body["Type"], body["Rank"]), (0, 77, 2, 2))
        through_json = body["Value"]
        self.assertEqual(len(through_json), width)        # Value[x][y]
        self.assertEqual(len(through_json[0]), height)
        self.assertEqual(through_bytes, through_json)
        self.assertGreater(max(max(column) for column in through_json), min(min(column) for column in through_json))

        raw = requests.get(f"{self.server.url}/api/v1/camera/0/imagearray",
                           params={"clienttransactionid": 78}, headers={"Accept": "application/imagebytes"})
        header = struct.unpack("<11i", raw.content[:44])
        self.assertEqual(header[0:3], (1, 0, 78))
        self.assertEqual(header[4:], (44, 2, 8, 2, width, height, 0))
        self.assertEqual(len(raw.content), 44 + 2 * width * height)

        if ARGS.indi:
            return  # the INDI simulator's frames are random: no second process gives the same one
        out_dir = os.path.join(SETUP.work, "host-frames")
        os.makedirs(out_dir)
        SETUP.run_tool("vantry-host", "settings", "--slot", "imager", "--driver", ARGS.device, "--color", "no")
        SETUP.run_tool("vantry-host", "expose", "--bin", str(BIN), "--subframe",
                       f"{left},{top},{left + width},{top + height}", "--type", "light", "--time", "0.5",
                       "--output", out_dir)
        files = glob.glob(os.path.join(out_dir, "*.fits"))
        self.assertEqual(len(files), 1, files)
        rows = read_fits(files[0])
        self.assertEqual((len(rows[0]), len(rows)), (width, height))
        served_rows = [[through_json[x][y] for x in range(width)] for y in range(height)]
        if rows != served_rows:
            rows.reverse()  # FITS may store the bottom row first
        self.assertEqual(rows, served_rows)

    def test_3_every_capability_is_a_value_or_not_implemented(self):
        cam = self.camera
        answered = {}
        for name in sorted(IMPLEMENTED | NOT_IMPLEMENTED | EITHER):
            try:
                answered[name] = getattr(cam, name)
            except self.ex.NotImplementedException:
                answered[name] = NotImplemented
        for name in IMPLEMENTED:
            self.assertIsNot(answered[name], NotImplemented, name)
        for name in NOT_IMPLEMENTED:
            self.assertIs(answered[name], NotImplemented, name)
        self.assertEqual(answered["SupportedActions"], [])
        self.assertFalse(answered["CanFastReadout"])
        self.assertFalse(answered["Connecting"])
        self.assertGreater(answered["CameraXSize"], 0)
        self.assertTrue(all(item["Name"] and "Value" in item for item in answered["DeviceState"]))
        if not answered["CanGetCoolerPower"]:
            self.assertIs(answered["CoolerPower"], NotImplemented)
        if not answered["CanSetCCDTemperature"]:
            self.assertIs(answered["SetCCDTemperature"], NotImplemented)

    def test_4_abort_returns_to_idle(self):
        cam = self.camera
        if not cam.CanAbortExposure:
            with self.assertRaises(self.ex.NotImplementedException):
                cam.AbortExposure()
            return
        cam.StartExposure(30, True)
        self.assertIn(cam.CameraState.value, (1, 2))
        with self.assertRaises(self.ex.InvalidOperationException):   # busy
            cam.StartExposure(1, True)
        cam.AbortExposure()
        support.wait_for(lambda: cam.CameraState.value == 0, "idle after abort")
        self.assertFalse(cam.ImageReady)

    def test_5_cooler(self):
        cam = self.camera
        if not cam.CanSetCCDTemperature:
            with self.assertRaises(self.ex.NotImplementedException):
                cam.SetCCDTemperature = -5
            return
        cam.CoolerOn = True
        cam.SetCCDTemperature = -5.0
        self.assertTrue(cam.CoolerOn)
        self.assertEqual(cam.SetCCDTemperature, -5.0)
        self.assertIsInstance(cam.CCDTemperature, float)
        if cam.CanGetCoolerPower:
            self.assertGreaterEqual(cam.CoolerPower, 0)
        with self.assertRaises(self.ex.InvalidValueException):
            cam.SetCCDTemperature = -400
        cam.CoolerOn = False
        self.assertFalse(cam.CoolerOn)

    def test_6_pulse_guide(self):
        cam = self.camera
        if not cam.CanPulseGuide:
            with self.assertRaises(self.ex.NotImplementedException):
                cam.PulseGuide(0, 100)
            return
        from alpaca.telescope import GuideDirections
        cam.PulseGuide(GuideDirections.guideNorth, 200)
        support.wait_for(lambda: not cam.IsPulseGuiding, "the end of the pulse")
        with self.assertRaises(self.ex.InvalidValueException):
            cam._put("pulseguide", Direction=7, Duration=100)

    def test_7_protocol_errors(self):
        import requests
        cam, url = self.camera, f"{self.server.url}/api/v1/camera/0"
        with self.assertRaises(self.ex.InvalidValueException):
            cam.BinX = 99
        # Names of parameters in any case; the client's transaction number comes back.
        r = requests.put(f"{url}/binx", data={"bINx": "1", "clienttransactionID": "4000000000"}).json()
        self.assertEqual((r["ErrorNumber"], r["ClientTransactionID"]), (0, 4000000000))
        self.assertEqual(cam.BinX, 1)
        first = requests.get(f"{url}/name").json()["ServerTransactionID"]
        self.assertGreater(requests.get(f"{url}/name").json()["ServerTransactionID"], first)
        # Requests the server cannot understand: 400 with a plain-text reason.
        for method, path, data in [
            ("GET", "/api/v1/camera/1/name", None),                 # no such device
            ("GET", "/api/v1/camera/-1/name", None),
            ("GET", "/api/v1/camera/0/nosuchmember", None),
            ("GET", "/api/v1/telescope/0/name", None),
            ("PUT", "/api/v1/camera/0/binx", {}),                   # the value is missing
            ("PUT", "/api/v1/camera/0/binx", {"BinX": "two"}),
            ("PUT", "/api/v1/camera/0/startexposure", {"Duration": "nan", "Light": "true"}),
            ("PUT", "/api/v1/camera/0/name", {"Name": "x"}),         # read-only
            ("GET", "/api/v1/camera/0/startexposure", None),         # PUT only
        ]:
            response = requests.request(method, self.server.url + path, data=data)
            self.assertEqual(response.status_code, 400, (method, path, data))
            self.assertTrue(response.headers["Content-Type"].startswith("text/plain"), path)
            self.assertTrue(response.text.strip(), path)
        # A negative exposure time is an invalid value, not a request error.
        with self.assertRaises(self.ex.InvalidValueException):
            cam.StartExposure(-1, True)

    def test_7b_malformed_requests_change_nothing(self):
        """Raw requests no client would send: the server answers or closes,
        keeps serving, and the camera keeps its settings."""
        import socket
        cam = self.camera
        cam.BinX = cam.BinY = 1
        cam.NumX = 33
        raw = [
            b"\x00\xff garbage\r\n\r\n",
            b"GET /api/v1/camera/0/numx HTTP/1.1\r\nHost: x\r\n" + b"X-Long: " + b"a" * 20000 + b"\r\n\r\n",
            b"PUT /api/v1/camera/0/numx HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            b"Content-Length: 100000\r\n\r\nNumX=5&" + b"a" * 99993,
            b"PUT /api/v1/camera/0/numx HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\nNumX=5",
            b"PUT /api/v1/camera/0/numx HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
            b"PUT /api/v1/camera/00/numx HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            b"Content-Length: 6\r\n\r\nNumX=5",
            b"PUT /api/v1/camera/0/numx/ HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            b"Content-Length: 6\r\n\r\nNumX=5",
            b"PUT /api/v1/camera/0/numx HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n" + b"%" * 10,
            b"PUT /api/v1/camera/0/numx HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            b"Content-Length: 12\r\n\r\nNumX=5%00abc",
            b"GET /api/v1/camera/0/%ZZ%00numx HTTP/1.1\r\nHost: x\r\n\r\n",
            b"GET /" + b"a/" * 5000 + b" HTTP/1.1\r\nHost: x\r\n\r\n",
        ]
        for request in raw:
            with socket.create_connection(("127.0.0.1", self.server.port), timeout=30) as s:
                s.sendall(request)
                s.shutdown(socket.SHUT_WR)
                answer = s.recv(65536)
            status = answer.split(b" ", 2)[1] if answer.startswith(b"HTTP/1.1 ") else b"closed"
            self.assertNotEqual(status, b"200", request[:80])
            self.assertEqual(cam.NumX, 33, request[:80])
        self.assertIsNone(self.server.process.poll())

    def test_8_disconnect_then_not_connected(self):
        cam = self.camera
        cam.Connected = False
        self.assertFalse(cam.Connected)
        with self.assertRaises(self.ex.NotConnectedException):
            cam.CameraXSize
        with self.assertRaises(self.ex.NotConnectedException):
            cam.StartExposure(1, True)
        # The client emulates connect for drivers of interface version 2
        # and 3 (ours); the server's own connect completes within the request.
        cam.Connect()
        support.wait_for(lambda: not cam.Connecting, "the connection")
        self.assertTrue(cam.Connected)
        cam.Disconnect()
        support.wait_for(lambda: not cam.Connecting, "the disconnection")
        self.assertFalse(cam.Connected)
        import requests
        url = f"{self.server.url}/api/v1/camera/0"
        self.assertEqual(requests.put(f"{url}/connect").json()["ErrorNumber"], 0)
        self.assertEqual(requests.get(f"{url}/connecting").json()["Value"], False)
        self.assertTrue(cam.Connected)
        self.assertEqual(requests.put(f"{url}/disconnect").json()["ErrorNumber"], 0)
        self.assertFalse(cam.Connected)


class StopDuringExposure(unittest.TestCase):
    def test_sigterm_aborts_the_exposure_and_ends_with_0(self):
        from alpaca.camera import Camera
        for sig in (signal.SIGTERM, signal.SIGINT):
            server = support.Server(SETUP, "--no-discovery", "--device", ARGS.device)
            cam = Camera(server.address, 0)
            cam.Connected = True
            cam.StartExposure(60, True)
            status, out, err = server.stop(sig)
            self.assertEqual(status, 0, (sig, out, err))
            self.assertIn("camera 0: exposure aborted", out)
            self.assertIn("stopped", out)


def main():
    global ARGS, SETUP
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--peers", required=True)
    parser.add_argument("--indi", action="store_true")
    ARGS, rest = parser.parse_known_args()
    indi = None
    if ARGS.indi:
        support.enter_private_network()
    SETUP = support.Setup(ARGS.bin_dir, ARGS.peers)
    try:
        if ARGS.indi:
            ARGS.device = "VantryIndi.Camera"
            indi = subprocess.Popen(["indiserver", "-p", "7624", "indi_simulator_ccd"], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            SETUP.run_tool("vantry-host", "profile", ARGS.device, "Host=127.0.0.1", "Port=7624",
                           "Device=CCD Simulator")
        else:
            ARGS.device = "VantrySim.Camera"
        program = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2)
        return 0 if program.result.wasSuccessful() else 1
    finally:
        if indi:
            indi.terminate()
            indi.wait()
        SETUP.cleanup()


if __name__ == "__main__":
    sys.exit(main())

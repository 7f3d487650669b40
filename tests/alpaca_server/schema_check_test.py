"""Every JSON response of a run through the whole camera interface, and of
the management API, validates against its schema in the OpenAPI definitions
(read with python3-yaml, checked with python3-jsonschema; the $refs resolve
within each file).

Usage: schema_check_test.py --bin-dir DIR --peers DIR"""
import argparse
import os
import sys
import time

import jsonschema
import requests
import yaml

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import alpaca_test_support as support  # noqa: E402


class Definitions:
    def __init__(self, path):
        with open(path) as f:
            self.document = yaml.safe_load(f)
        self.resolver = jsonschema.RefResolver.from_schema(self.document)

    def resolve(self, node):
        while isinstance(node, dict) and "$ref" in node:
            node = self.resolver.resolve(node["$ref"])[1]
        return node

    def schema(self, method, member):
        """The 200 response's JSON schema of a member, under the camera's
        own path or the common one."""
        paths = self.document["paths"]
        for key in (f"/camera/{{device_number}}/{member}", f"/{{device_type}}/{{device_number}}/{member}", member):
            if key in paths and method in paths[key]:
                response = self.resolve(paths[key][method]["responses"]["200"])
                return self.resolve(response["content"]["application/json"]["schema"])
        raise AssertionError(f"the definition has no {method.upper()} {member}")

    def validate(self, instance, schema):
        validator = jsonschema.Draft202012Validator(schema, resolver=self.resolver)
        return sorted(validator.iter_errors(instance), key=str)


class Run:
    def __init__(self, server, device_api, management_api):
        self.url = server.url
        self.device_api = device_api
        self.management_api = management_api
        self.transaction = 0
        self.failures = []
        self.checked = set()

    def call(self, method, member, **values):
        self.transaction += 1
        params = {"ClientID": 9, "ClientTransactionID": self.transaction}
        url = f"{self.url}/api/v1/camera/0/{member}"
        if method == "get":
            response = requests.get(url, params={**params, **values})
        else:
            response = requests.put(url, data={**params, **values})
        self.check(response, self.device_api, self.device_api.schema(method, member), f"{method.upper()} {member}")
        self.checked.add((method, member))
        return response.json()

    def management(self, path):
        self.transaction += 1
        response = requests.get(self.url + path, params={"ClientTransactionID": self.transaction})
        self.check(response, self.management_api, self.management_api.schema("get", path), f"GET {path}")

    def check(self, response, api, schema, what):
        if response.status_code != 200 or not response.headers["Content-Type"].startswith("application/json"):
            self.failures.append(f"{what}: HTTP {response.status_code} {response.headers['Content-Type']}")
            return
        body = response.json()
        for error in api.validate(body, schema):
            self.failures.append(f"{what}: {error.message} (at {list(error.absolute_path)}) in {str(body)[:300]}")
        if body.get("ClientTransactionID") != self.transaction:
            self.failures.append(f"{what}: ClientTransactionID {body.get('ClientTransactionID')}, sent {self.transaction}")


def camera_members(api):
    """Every camera and common member the definition has, by method."""
    members = {"get": [], "put": []}
    for key, item in api.document["paths"].items():
        if key.startswith("/camera/{device_number}/") or key.startswith("/{device_type}/{device_number}/"):
            for method in ("get", "put"):
                if method in item:
                    members[method].append(key.rsplit("/", 1)[1])
    return members


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--peers", required=True)
    args = parser.parse_args()
    setup = support.Setup(args.bin_dir, args.peers)
    device_api = Definitions(os.path.join(setup.api, "AlpacaDeviceAPI_v1.yaml"))
    management_api = Definitions(os.path.join(setup.api, "AlpacaManagementAPI_v1.yaml"))
    server = support.Server(setup, "--no-discovery")
    try:
        run = Run(server, device_api, management_api)
        for path in ("/management/apiversions", "/management/v1/description", "/management/v1/configureddevices"):
            run.management(path)
        members = camera_members(device_api)
        # Disconnected: every read is a value or an error, in the schema's form.
        for member in members["get"]:
            run.call("get", member)
        run.call("put", "connected", Connected="true")
        for member in members["get"]:
            run.call("get", member)
        # Every write, with a value the camera takes where it has the member.
        writes = {
            "binx": {"BinX": 2}, "biny": {"BinY": 2}, "startx": {"StartX": 4}, "starty": {"StartY": 6},
            "numx": {"NumX": 64}, "numy": {"NumY": 48}, "cooleron": {"CoolerOn": "true"},
            "setccdtemperature": {"SetCCDTemperature": -5}, "fastreadout": {"FastReadout": "false"},
            "gain": {"Gain": 0}, "offset": {"Offset": 0}, "readoutmode": {"ReadoutMode": 0},
            "subexposureduration": {"SubExposureDuration": 1},
            "action": {"Action": "nothing", "Parameters": ""},
            "commandblind": {"Command": "x", "Raw": "false"}, "commandbool": {"Command": "x", "Raw": "false"},
            "commandstring": {"Command": "x", "Raw": "false"},
            "pulseguide": {"Direction": 0, "Duration": 50},
        }
        later = {"connected", "connect", "disconnect", "startexposure", "abortexposure", "stopexposure"}
        for member in members["put"]:
            if member not in later:
                run.call("put", member, **writes.get(member, {}))
        run.call("put", "startexposure", Duration=0.2, Light="true")
        end = time.monotonic() + 60
        while not run.call("get", "imageready")["Value"] and time.monotonic() < end:
            time.sleep(0.1)
        for member in members["get"]:   # with an image: imagearray, lastexposure*, ...
            run.call("get", member)
        run.call("put", "startexposure", Duration=30, Light="true")
        run.call("put", "stopexposure")
        run.call("put", "abortexposure")
        run.call("put", "cooleron", CoolerOn="false")
        run.call("put", "disconnect")
        run.call("put", "connect")
        run.call("put", "connected", Connected="false")
        unchecked = {(m, n) for m in ("get", "put") for n in members[m]} - run.checked
        if unchecked:
            run.failures.append(f"members not run through: {sorted(unchecked)}")
    finally:
        status, out, err = server.stop()
        setup.cleanup()
    if status != 0:
        run.failures.append(f"vantry-alpaca ended with {status}: {err}")
    for failure in run.failures:
        print("FAIL:", failure)
    print(f"{run.transaction} responses checked against their schemas, {len(run.failures)} failures")
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())

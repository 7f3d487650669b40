"""The commands of a Windows build's tests, as the virtual machine of
scripts/win32-vm.sh runs them.

Reads `ctest --show-only=json-v1` on standard input; writes, for every test
that runs Windows code (those labelled "static" run on the build machine),
a line of the manifest (the working directory inside the build folder, a
tab, the program and its arguments with the build folder's paths made the
guest's) and the test's name on a line of the names file, in the same order.
A test run beside a server on this machine (windows/tests/host/
with_alpaca_server.sh) is the program alone, with the server's loopback
address made the one the guest reaches it at (10.0.2.2, qemu's user
networking) and its port left as @SERVER_PORT@ for scripts/windows.sh to
fill in once the server runs.

Usage: vm_manifest.py BUILD_DIR MANIFEST NAMES
"""
import json
import os
import sys

GUEST_FOLDER = "/progs"  # where the guest mounts the build folder
SERVER_WRAPPER = "with_alpaca_server.sh"
HOST_LOOPBACK = "10.0.2.2"  # this machine's 127.0.0.1, seen from the guest


def main() -> int:
    build, manifest_path, names_path = sys.argv[1:4]
    build = os.path.realpath(build)
    tests = json.load(sys.stdin)["tests"]
    lines, names = [], []
    for test in tests:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        if "static" in (properties.get("LABELS") or []):
            continue
        command = list(test["command"])
        served = len(command) > 3 and os.path.basename(command[1]) == SERVER_WRAPPER
        if served:
            # bash, the wrapper and the Linux build's bin/ run here.
            command = [a.replace("127.0.0.1:@PORT@", f"{HOST_LOOPBACK}:@SERVER_PORT@") for a in command[3:]]
        # The emulator CTest puts first: the guest runs its own Wine.
        if command and os.path.basename(command[0]).startswith("wine"):
            command = command[1:]
        workdir = os.path.realpath(properties.get("WORKING_DIRECTORY", build))
        if os.path.commonpath([workdir, build]) != build:
            sys.exit(f"vm_manifest.py: {test['name']} runs outside the build folder: {workdir}")
        program = os.path.relpath(os.path.realpath(command[0]), workdir)

        def guest(arg: str) -> str:
            # Wine reads an absolute Unix path as one on the drive that maps
            # /, so a path of the build folder becomes the guest's.
            if arg.startswith(build + "/"):
                return GUEST_FOLDER + arg[len(build):]
            return arg

        args = [guest(a) for a in command[1:]]
        if any(c.isspace() for a in [program, *args] for c in a):
            sys.exit(f"vm_manifest.py: {test['name']}: an argument holds a space, which the guest splits on")
        lines.append(f"{os.path.relpath(workdir, build)}\t{' '.join([program, *args])}\n")
        names.append(test["name"] + "\n")
    with open(manifest_path, "w") as f:
        f.writelines(lines)
    with open(names_path, "w") as f:
        f.writelines(names)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Checks the macOS bundle pieces that can be checked without a Mac: the property list that
cmake/apple_bundle.cmake produces, and the icon files.

usage: check_bundle.py <source dir> <cmake>
"""
import pathlib
import plistlib
import struct
import subprocess
import sys
import tempfile

source = pathlib.Path(sys.argv[1])
cmake = sys.argv[2]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


# The property list, filled by the CMake function in a scratch project (configure only).
with tempfile.TemporaryDirectory() as tmp:
    work = pathlib.Path(tmp)
    (work / "src").mkdir()
    (work / "src" / "app").mkdir()
    (work / "src" / "app" / "main.cpp").write_text("int main() { return 0; }\n")
    # The program is defined in a folder of its own and the bundle applied from the top, as in the tree.
    (work / "src" / "app" / "CMakeLists.txt").write_text("add_executable(vistelo-agent main.cpp)\n")
    (work / "src" / "CMakeLists.txt").write_text(
        "cmake_minimum_required(VERSION 3.25)\n"
        # A version of its own: the bundle must take the project's, whatever it is.
        "project(bundle_check VERSION 7.8.9 LANGUAGES CXX)\n"
        f'set(VISTELO_ROOT "{source.as_posix()}")\n'
        'include("${VISTELO_ROOT}/cmake/apple_bundle.cmake")\n'
        "add_subdirectory(app)\n"
        "vistelo_apple_bundle(vistelo-agent)\n"
        'get_target_property(name vistelo-agent OUTPUT_NAME)\n'
        'get_target_property(bundle vistelo-agent MACOSX_BUNDLE)\n'
        'get_source_file_property(where "${VISTELO_ROOT}/packaging/icons/icon.icns" '
        "TARGET_DIRECTORY vistelo-agent MACOSX_PACKAGE_LOCATION)\n"
        'message(STATUS "bundle-check name=${name} bundle=${bundle} icon=${where}")\n')
    run = subprocess.run([cmake, "-S", str(work / "src"), "-B", str(work / "build"), "-G", "Ninja"],
                         capture_output=True, text=True)
    check(run.returncode == 0, "cmake configure failed:\n" + run.stdout + run.stderr)
    check("bundle-check name=Vistelo Agent bundle=TRUE icon=Resources" in run.stdout, "target properties: " + run.stdout)
    plist_path = work / "build" / "vistelo-agent-Info.plist"
    if plist_path.exists():
        text = plist_path.read_text(encoding="utf-8")
        check("@" not in text.replace("@2x", ""), "placeholders left in the property list")
        info = plistlib.loads(text.encode("utf-8"))
        expected = {
            "CFBundleIdentifier": "com.vistelo.agent",
            "CFBundleShortVersionString": "7.8.9",
            "CFBundleVersion": "7.8.9",
            "CFBundleExecutable": "Vistelo Agent",
            "CFBundleName": "Vistelo Agent",
            "CFBundlePackageType": "APPL",
            "CFBundleIconFile": "icon.icns",
            "LSMinimumSystemVersion": "12.0",
            "NSPrincipalClass": "NSApplication",
        }
        for key, value in expected.items():
            check(info.get(key) == value, f"{key} is {info.get(key)!r}, not {value!r}")
        schemes = [s for t in info.get("CFBundleURLTypes", []) for s in t.get("CFBundleURLSchemes", [])]
        check(schemes == ["vistelo"], f"URL schemes {schemes}")
        usage = info.get("NSScreenCaptureUsageDescription", "")
        check(any("\uac00" <= ch <= "\ud7a3" for ch in usage), "screen capture usage text is not Korean")
        # Any peer connection may reach the local network (mDNS candidates): without the text the
        # system's prompt says nothing of why.
        local = info.get("NSLocalNetworkUsageDescription", "")
        check(any("\uac00" <= ch <= "\ud7a3" for ch in local) and local.endswith("필요합니다."),
              f"local network usage text: {local!r}")
    else:
        failures.append("no property list produced")

# The web engine helper's signing entitlements must at least be a valid property list.
entitlements = source / "packaging" / "macos" / "QtWebEngineProcess.entitlements"
try:
    check(plistlib.loads(entitlements.read_bytes()).get("com.apple.security.cs.allow-jit") is True,
          "helper entitlements")
except Exception as error:  # noqa: BLE001 - any parse failure is the finding
    failures.append(f"helper entitlements: {error}")

# Icons: the PNGs at their sizes, and an icns container whose elements are PNGs of the right size.
icons = source / "packaging" / "icons"
for name, size in [("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)]:
    path = icons / name
    check(path.exists() and png_size(path.read_bytes()) == (size, size), f"{name} is not a {size}px PNG")

icns_sizes = {b"icp4": 16, b"icp5": 32, b"ic11": 32, b"ic12": 64, b"ic07": 128, b"ic13": 256, b"ic08": 256,
              b"ic14": 512, b"ic09": 512, b"ic10": 1024}
data = (icons / "icon.icns").read_bytes() if (icons / "icon.icns").exists() else b""
check(data[:4] == b"icns" and len(data) >= 8 and struct.unpack(">I", data[4:8])[0] == len(data),
      "icon.icns header or length")
seen = set()
offset = 8
while offset + 8 <= len(data):
    kind, length = data[offset:offset + 4], struct.unpack(">I", data[offset + 4:offset + 8])[0]
    if length < 8 or offset + length > len(data):
        failures.append(f"icon.icns element {kind!r} overruns the file")
        break
    want = icns_sizes.get(kind)
    check(want is not None and png_size(data[offset + 8:offset + length]) == (want, want),
          f"icon.icns element {kind!r}")
    seen.add(kind)
    offset += length
check(offset == len(data), "icon.icns has trailing bytes")
check(seen == set(icns_sizes), f"icon.icns elements {sorted(seen)}")
ico = (icons / "icon.ico").read_bytes() if (icons / "icon.ico").exists() else b""
check(ico[:4] == b"\x00\x00\x01\x00" and struct.unpack("<H", ico[4:6])[0] >= 1, "icon.ico header")

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)

#!/usr/bin/env python3
"""Runs scripts/sign-macos over a bundle laid out as macdeployqt leaves it, with stand-ins for
codesign and plutil on PATH that record their calls, and checks the order and the flags: each item on
its own, inside out, never --deep, the web engine's helper with its entitlements (read back), the
helper's App Nap setting written before it is signed.

usage: check_signing.py <source dir>
"""
import json
import os
import pathlib
import plistlib
import stat
import subprocess
import sys
import tempfile

source = pathlib.Path(sys.argv[1]).resolve()
script = source / "scripts" / "sign-macos"
helper_entitlements = source / "packaging" / "macos" / "QtWebEngineProcess.entitlements"
identity = "Developer ID Application: Test Team (TEAM123456)"
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


# The deployed bundle: the program, Qt's frameworks (versioned, with their Current links), the web
# engine's helper inside its framework, plug-ins and loose libraries.
FILES = [
    "Contents/Info.plist",
    "Contents/MacOS/Vistelo Agent",
    "Contents/Resources/icon.icns",
    "Contents/Resources/qt.conf",
    "Contents/Frameworks/libturbojpeg.0.dylib",
    "Contents/Frameworks/libbrotlidec.1.dylib",
    "Contents/PlugIns/platforms/libqcocoa.dylib",
    "Contents/PlugIns/imageformats/libqjpeg.dylib",
    "Contents/PlugIns/tls/libqsecuretransportbackend.dylib",
]
FRAMEWORKS = ["QtCore", "QtGui", "QtWidgets", "QtNetwork", "QtWebChannel", "QtWebEngineCore",
              "QtWebEngineWidgets", "QtPositioning", "QtQuick", "QtQml", "QtOpenGL"]
HELPER = "Contents/Frameworks/QtWebEngineCore.framework/Versions/A/Helpers/QtWebEngineProcess.app"


def make_bundle(root, with_helper=True):
    app = root / "Vistelo Agent.app"
    for name in FILES:
        (app / name).parent.mkdir(parents=True, exist_ok=True)
        (app / name).write_bytes(b"\xcf\xfa\xed\xfe")
    os.symlink("libturbojpeg.0.dylib", app / "Contents/Frameworks/libturbojpeg.dylib")
    for name in FRAMEWORKS:
        fw = app / "Contents/Frameworks" / f"{name}.framework"
        (fw / "Versions/A/Resources").mkdir(parents=True)
        (fw / "Versions/A" / name).write_bytes(b"\xcf\xfa\xed\xfe")
        (fw / "Versions/A/Resources/Info.plist").write_bytes(plistlib.dumps({"CFBundleExecutable": name}))
        os.symlink("A", fw / "Versions/Current")
        os.symlink(f"Versions/Current/{name}", fw / name)
        os.symlink("Versions/Current/Resources", fw / "Resources")
    if with_helper:
        helper = app / HELPER
        (helper / "Contents/MacOS").mkdir(parents=True)
        (helper / "Contents/MacOS/QtWebEngineProcess").write_bytes(b"\xcf\xfa\xed\xfe")
        (helper / "Contents/Info.plist").write_bytes(
            plistlib.dumps({"CFBundleExecutable": "QtWebEngineProcess", "CFBundleIdentifier": "org.qt-project.Qt.QtWebEngineCore"}))
        os.symlink("Versions/Current/Helpers", app / "Contents/Frameworks/QtWebEngineCore.framework/Helpers")
    return app


STUB_CODESIGN = r'''#!/usr/bin/env python3
import json, os, sys
log, state = os.environ["STUB_LOG"], os.environ["STUB_STATE"]
args = sys.argv[1:]
with open(log, "a") as f:
    f.write(json.dumps({"tool": "codesign", "args": args}) + "\n")
signed = json.load(open(state)) if os.path.exists(state) else {}
if "--sign" in args:
    target = os.path.realpath(args[-1])
    ent = args[args.index("--entitlements") + 1] if "--entitlements" in args else None
    text = open(ent).read() if ent else ""
    if os.environ.get("STUB_DROP_ENTITLEMENTS"):
        text = ""
    signed[target] = text
    json.dump(signed, open(state, "w"))
elif "-d" in args:
    target = os.path.realpath(args[-1])
    if target not in signed:
        sys.exit("code object is not signed at all")
    sys.stdout.write(signed[target])
'''

STUB_PLUTIL = r'''#!/usr/bin/env python3
import json, os, plistlib, sys
args = sys.argv[1:]
with open(os.environ["STUB_LOG"], "a") as f:
    f.write(json.dumps({"tool": "plutil", "args": args}) + "\n")
if len(args) != 5 or args[0] != "-replace" or args[2] != "-bool":
    sys.exit("stub plutil: unexpected arguments")
path = args[4]
data = plistlib.load(open(path, "rb"))
data[args[1]] = args[3].upper() in ("YES", "TRUE", "1")
plistlib.dump(data, open(path, "wb"))
'''


def run_sign(root, app, env_extra=None):
    tools = root / "bin"
    tools.mkdir(exist_ok=True)
    for name, text in (("codesign", STUB_CODESIGN), ("plutil", STUB_PLUTIL)):
        path = tools / name
        path.write_text(text)
        path.chmod(path.stat().st_mode | stat.S_IXUSR)
    log = root / "calls.log"
    env = dict(os.environ, PATH=f"{tools}:{os.environ['PATH']}", STUB_LOG=str(log), STUB_STATE=str(root / "state.json"))
    env.update(env_extra or {})
    run = subprocess.run([str(script), str(app), identity], capture_output=True, text=True, env=env)
    calls = [json.loads(line) for line in log.read_text().splitlines()] if log.exists() else []
    return run, calls


def rel(app, path):
    return os.path.relpath(os.path.realpath(path), os.path.realpath(app))


# --- a full bundle ---
with tempfile.TemporaryDirectory() as tmp:
    root = pathlib.Path(tmp)
    app = make_bundle(root)
    run, calls = run_sign(root, app)
    check(run.returncode == 0, f"sign-macos failed: {run.stdout}{run.stderr}")
    signing = [c for c in calls if c["tool"] == "codesign" and "--sign" in c["args"]]
    order = [rel(app, c["args"][-1]) for c in signing]

    for c in signing:
        a = c["args"]
        check("--deep" not in a, f"--deep in a signing call: {a}")
        check("--force" in a and "--timestamp" in a, f"--force and --timestamp: {a}")
        check("--options" in a and a[a.index("--options") + 1] == "runtime", f"hardened runtime: {a}")
        check(a[a.index("--sign") + 1] == identity, f"identity: {a}")

    expected = {"."} | {f"Contents/Frameworks/{n}.framework" for n in FRAMEWORKS} | {HELPER} | {
        n for n in FILES if n.endswith(".dylib")}
    check(sorted(order) == sorted(expected), f"signed items: {sorted(order)}\nexpected: {sorted(expected)}")
    check(len(order) == len(set(order)), f"an item signed twice: {order}")
    check(order and order[-1] == ".", f"the application is not signed last: {order}")
    # Inside out: nothing is signed after an item that holds it.
    for i, item in enumerate(order):
        holders = [j for j, other in enumerate(order) if other == "." or item.startswith(other + "/")]
        check(all(j > i for j in holders if order[j] != item), f"{item} signed after what holds it: {order}")

    for c in signing:
        a = c["args"]
        target = rel(app, a[-1])
        if target == HELPER:
            check("--entitlements" in a and pathlib.Path(a[a.index("--entitlements") + 1]).resolve() == helper_entitlements,
                  f"the helper's entitlements: {a}")
        else:
            check("--entitlements" not in a, f"entitlements on {target}: {a}")

    # The helper's App Nap setting before its signature, which covers its Info.plist.
    plutil = [i for i, c in enumerate(calls) if c["tool"] == "plutil"]
    helper_signed = next((i for i, c in enumerate(calls) if c["tool"] == "codesign" and "--sign" in c["args"]
                          and rel(app, c["args"][-1]) == HELPER), None)
    check(len(plutil) == 1 and helper_signed is not None and plutil[0] < helper_signed,
          f"LSAppNapIsDisabled written before the helper is signed: {calls}")
    info = plistlib.loads((app / HELPER / "Contents/Info.plist").read_bytes())
    check(info.get("LSAppNapIsDisabled") is True, f"helper Info.plist: {info}")

    # Read back, then the whole bundle verified, after the last signature.
    last_sign = max(i for i, c in enumerate(calls) if c["tool"] == "codesign" and "--sign" in c["args"])
    shown = [i for i, c in enumerate(calls) if c["tool"] == "codesign" and c["args"][:3] == ["-d", "--entitlements", "-"]]
    check(len(shown) == 1 and shown[0] > last_sign and rel(app, calls[shown[0]]["args"][-1]) == HELPER,
          f"the helper's entitlements read back: {calls}")
    verify = [i for i, c in enumerate(calls) if c["tool"] == "codesign" and "--verify" in c["args"]]
    check(len(verify) == 1 and verify[0] > last_sign and "--strict" in calls[verify[0]]["args"],
          f"verification: {calls}")

# --- the helper's entitlements lost on the way: the script fails ---
with tempfile.TemporaryDirectory() as tmp:
    root = pathlib.Path(tmp)
    app = make_bundle(root)
    run, _ = run_sign(root, app, {"STUB_DROP_ENTITLEMENTS": "1"})
    check(run.returncode != 0 and "allow-jit" in run.stderr, f"lost entitlements not caught: {run.stderr}")

# --- a bundle macdeployqt has not filled: the script fails ---
with tempfile.TemporaryDirectory() as tmp:
    root = pathlib.Path(tmp)
    app = make_bundle(root, with_helper=False)
    run, _ = run_sign(root, app)
    check(run.returncode != 0 and "macdeployqt" in run.stderr, f"missing helper not caught: {run.stderr}")

# --- the guide signs with the script, not with --deep ---
guide = (source / "docs" / "macos.md").read_text(encoding="utf-8")
check("scripts/sign-macos" in guide, "docs/macos.md does not sign with scripts/sign-macos")
check("--deep --options" not in guide and "--force --deep" not in guide, "docs/macos.md signs with --deep")

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)

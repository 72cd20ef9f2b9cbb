#!/usr/bin/env python3
"""Draws the application icon and writes every size the bundles need into this folder, and the
hicolor theme sizes of the Linux package that the bundle files do not already give into hicolor/.

Needs ImageMagick's convert for drawing and scaling; the .icns container is assembled here, since
convert does not write it. Run from anywhere: python3 packaging/icons/make_icons.py
"""
import pathlib
import struct
import subprocess
import tempfile

HERE = pathlib.Path(__file__).resolve().parent

# A rounded blue tile with a white V, drawn once large and scaled down.
MASTER_DRAW = [
    "-size", "1024x1024", "xc:none",
    "-fill", "#1f6feb", "-draw", "roundrectangle 64,64 960,960 190,190",
    "-fill", "#ffffff", "-draw", "polygon 262,286 404,286 512,612 620,286 762,286 580,770 444,770",
]

# icns element types holding PNG data, by pixel size (the @2x types reuse the larger images).
ICNS_TYPES = [
    (b"icp4", 16), (b"icp5", 32), (b"ic11", 32), (b"ic12", 64), (b"ic07", 128), (b"ic13", 256),
    (b"ic08", 256), (b"ic14", 512), (b"ic09", 512), (b"ic10", 1024),
]

# The Linux package installs 32, 128 and 256 from the bundle files above; these are the rest.
HICOLOR_SIZES = [16, 24, 48, 64, 512]


def convert(*args: str) -> None:
    subprocess.run(["convert", *args], check=True)


def scaled(master: pathlib.Path, size: int, out: pathlib.Path) -> None:
    convert(str(master), "-resize", f"{size}x{size}", "-strip", f"PNG32:{out}")


def icns(pngs: dict[int, bytes]) -> bytes:
    body = b"".join(kind + struct.pack(">I", 8 + len(pngs[size])) + pngs[size] for kind, size in ICNS_TYPES)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main() -> None:
    with tempfile.TemporaryDirectory() as tmp:
        work = pathlib.Path(tmp)
        master = work / "master.png"
        convert(*MASTER_DRAW, f"PNG32:{master}")
        sizes = sorted({size for _, size in ICNS_TYPES} | {48} | set(HICOLOR_SIZES))
        for size in sizes:
            scaled(master, size, work / f"{size}.png")
        pngs = {size: (work / f"{size}.png").read_bytes() for size in sizes}

        (HERE / "32x32.png").write_bytes(pngs[32])
        (HERE / "128x128.png").write_bytes(pngs[128])
        (HERE / "128x128@2x.png").write_bytes(pngs[256])
        (HERE / "icon.icns").write_bytes(icns(pngs))
        convert(*[str(work / f"{s}.png") for s in (16, 32, 48, 256)], str(HERE / "icon.ico"))
        (HERE / "hicolor").mkdir(exist_ok=True)
        for size in HICOLOR_SIZES:
            (HERE / "hicolor" / f"{size}x{size}.png").write_bytes(pngs[size])


if __name__ == "__main__":
    main()

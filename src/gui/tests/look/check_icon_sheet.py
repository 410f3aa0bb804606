#!/usr/bin/python3
"""Runs imx_demo under Xvfb and checks its icon sheets: ffmpeg's decoding of
each PNG equals the raw read-back, and flat fills are exactly the palette's
colours. Usage: check_icon_sheet.py <imx_demo> <output folder>."""
import os
import shutil
import subprocess
import sys

W, H = 280, 320
# Palette colours (R, G, B) and points of the demo's layout that are flat.
PALETTES = {
    "dark": {"panel": (37, 37, 38), "window": (44, 44, 45), "text": (214, 214, 214), "selection": (64, 132, 196)},
    "light": {"panel": (248, 249, 251), "window": (255, 255, 255), "text": (35, 36, 40), "selection": (62, 116, 180)},
}
POINTS = [
    ("window", 4, 4), ("window", 270, 20),
    ("panel", 4, 28), ("panel", 275, 150),
    ("text", 82, 52),    # centre of "stop" (second cell)
    ("text", 136, 52),   # centre of "record" (third cell)
    ("selection", 100, 310), ("selection", 5, 318),
]


def main():
    demo, out = sys.argv[1], sys.argv[2]
    if not os.environ.get("QUORVANE_XVFB_DISPLAY"):
        print("no wrapper display: run under tests/support/xvfb_run.sh")
        return 1
    for tool in ("ffmpeg",):
        if shutil.which(tool) is None:
            print(f"{tool} not installed")
            return 77
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    env = dict(os.environ)
    # In a sanitizer build the GL driver's modules, unloaded at exit, leave
    # leaks that cannot be attributed; our own code's leaks are the unit
    # tests' business.
    env["LSAN_OPTIONS"] = "detect_leaks=0"
    run = subprocess.run([demo, out],
                         capture_output=True, text=True, timeout=100, env=env)
    print(run.stdout, run.stderr)
    if run.returncode != 0:
        print(f"imx_demo failed with {run.returncode}")
        return 1
    failures = 0
    for name, colours in PALETTES.items():
        png = os.path.join(out, f"icons-{name}.png")
        raw = open(os.path.join(out, f"icons-{name}.rgba"), "rb").read()
        decoded = subprocess.run(["ffmpeg", "-v", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgba", "-"],
                                 capture_output=True, check=True).stdout
        if len(raw) != W * H * 4:
            print(f"{name}: read-back holds {len(raw)} bytes, want {W * H * 4}")
            failures += 1
            continue
        if decoded != raw:
            diff = sum(1 for a, b in zip(decoded, raw) if a != b)
            print(f"{name}: ffmpeg's decoding differs from the read-back in {diff} bytes (sizes {len(decoded)}, {len(raw)})")
            failures += 1
        for role, x, y in POINTS:
            i = (y * W + x) * 4
            got = tuple(decoded[i:i + 3])
            if got != colours[role]:
                print(f"{name}: pixel ({x}, {y}) is {got}, want the {role} colour {colours[role]}")
                failures += 1
        # The icons are drawn: the text colour covers a fair share of the grid.
        grid = [tuple(decoded[(y * W + x) * 4:(y * W + x) * 4 + 3]) for y in range(32, 300) for x in range(8, W - 6)]
        ink = sum(1 for p in grid if p == colours["text"])
        print(f"{name}: {ink} of {len(grid)} grid pixels in the text colour")
        if ink < 2000:
            failures += 1
    print("ok" if failures == 0 else f"{failures} failures")
    return 0 if failures == 0 else 1


if __name__ == "__main__":
    sys.exit(main())

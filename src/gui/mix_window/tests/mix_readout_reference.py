"""Reference readers of typed levels and pan positions, written from the
rules the strip's readouts follow (not from the C++), run over a fixed table
and a generated corpus. Prints a JSON list of [text, level, pan]; a text that
does not read gives null."""
import json
import math
import random
import re
import sys

import numpy as np

SPACE = {chr(c) for c in [*range(0x09, 0x0E), 0x20, 0x85, 0xA0, 0x1680, *range(0x2000, 0x200B),
                          0x2028, 0x2029, 0x202F, 0x205F, 0x3000]}
NUMBER = re.compile(r"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?\Z")
WORD = re.compile(r"[+-]?(?:inf|infinity|nan)\Z", re.IGNORECASE)


def trim(s):
    i, j = 0, len(s)
    while i < j and s[i] in SPACE:
        i += 1
    while j > i and s[j - 1] in SPACE:
        j -= 1
    return s[i:j]


def lower(s):
    return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in s)


def read(s):
    if NUMBER.match(s) or WORD.match(s):
        with np.errstate(over="ignore"):
            return np.float32(float(s))
    return None


def parse_db(text):
    t = trim(lower(trim(text)).replace("db", "").replace(",", "."))
    if t in ("off", "-inf", "-infinity"):
        return -144.0
    v = read(t)
    if v is None or not math.isfinite(v):
        return None
    return float(min(max(v, np.float32(-144)), np.float32(12)))


def parse_pan(text):
    t = trim(text)
    if not t:
        return None
    t = lower(t).replace(",", ".")
    sign = np.float32(1)
    if t[0] in "<l":
        number = t[1:]
        sign = np.float32(-1)
    elif t[-1] == ">":
        number = t[:-1]
    elif t[0] == "r":
        number = t[1:]
    else:
        number = t
    number = trim(number)
    v = read(number)
    if v is None:
        return None
    v = v * sign
    if not ("." in number and -1 <= v <= 1):
        with np.errstate(invalid="ignore"):
            v = v / np.float32(100)
    if not math.isfinite(v):
        return None
    return float(min(max(v, np.float32(-1)), np.float32(1)))


TABLE = ["-6", " -6 dB ", "-6,5", "+3", "3DB", "1e1", "20", "-200", "off", "OFF", "-inf", "-Inf dB", "-infinity",
         "0", "", "inf", "nan", "\u22126", "\u2212\u221e", "1,5,3", "30", "-30", "L30", "l 30", "<30", "R30", "30>",
         "100", "R100", "150", "0.5", ",5", "L0.25", "1", "1.0", "1.5", "L-30", "C", "L", "30%", "r30>", "12.5",
         "-1000", "0x10", "1_0", "+-3", "++3", "1e", ".", "1.", ".5", "1e-400", "1e400", "-1e39", "nan(1)"]

PIECES = ["", "", "+", "-", "-", "0", "1", "3", "12", "30", "100", "144", ".", ",", "5", "e", "E", "e5", "e-3",
          "inf", "Inf", "infinity", "nan", "off", "db", "DB", "dB", " ", "  ", "\t", "\u00a0", "\u3000", "l", "L",
          "<", "r", "R", ">", "x", "_", "0x", "%", "\u00e9", "\u2212", "\u221e", "-inf", "1e39", "0.25", "\n"]


def corpus(count, seed):
    rng = random.Random(seed)
    return ["".join(rng.choice(PIECES) for _ in range(rng.randint(1, 6))) for _ in range(count)]


def main():
    texts = TABLE + corpus(int(sys.argv[1]) if len(sys.argv) > 1 else 4000, 55)
    json.dump([[t, parse_db(t), parse_pan(t)] for t in texts], sys.stdout)


if __name__ == "__main__":
    main()

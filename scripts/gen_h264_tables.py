#!/usr/bin/env python3
"""Writes the H.264 decoder's numeric tables as C++ from the JSON tables.

Usage: gen_h264_tables.py [--check] [DATA_DIR] [OUT_DIR]
  --check   write nothing; exit 1 when the files in OUT_DIR differ from what would be written
  DATA_DIR  folder holding the JSON tables (default: data/h264 of the checkout)
  OUT_DIR   where tables.h and tables.cpp go (default: src/video/h264 of the checkout)

The output is checked in; run this again whenever the JSON changes (CI runs --check). Nothing here is typed by
hand: every number comes from the JSON files, and code words are converted from their bit strings.
"""
import json
import os
import sys

from gen_output import write_or_check

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def load(data_dir, name):
    with open(os.path.join(data_dir, name + ".json"), encoding="utf-8") as f:
        return json.load(f)


def flat(values):
    out = []
    for v in values:
        if isinstance(v, list):
            out.extend(flat(v))
        else:
            out.append(v)
    return out


def shape_of(values):
    dims = []
    v = values
    while isinstance(v, list):
        dims.append(len(v))
        v = v[0]
    return dims


def check_rect(values, dims, name):
    """Every sub-list must have the declared length (the JSON must be rectangular)."""
    def walk(v, depth):
        if depth == len(dims):
            if isinstance(v, list):
                raise SystemExit(f"{name}: deeper than declared")
            return
        if not isinstance(v, list) or len(v) != dims[depth]:
            raise SystemExit(f"{name}: not rectangular at depth {depth}")
        for x in v:
            walk(x, depth + 1)
    walk(values, 0)


def c_array(ctype, name, values, per_line=16):
    dims = shape_of(values)
    check_rect(values, dims, name)
    dim_text = "".join(f"[{d}]" for d in dims)

    def body(v, indent):
        if not isinstance(v[0], list):
            lines = []
            for i in range(0, len(v), per_line):
                lines.append(indent + ", ".join(str(x) for x in v[i:i + per_line]) + ",")
            return lines
        lines = []
        for sub in v:
            inner = body(sub, indent + "    ")
            if not isinstance(sub[0], list) and len(sub) <= per_line:
                lines.append(indent + "{" + inner[0].strip().rstrip(",") + "},")
            else:
                lines.append(indent + "{")
                lines.extend(inner)
                lines.append(indent + "},")
        return lines

    decl = f"extern const {ctype} {name}{dim_text};"
    defn = f"const {ctype} {name}{dim_text} = {{\n" + "\n".join(body(values, "    ")) + "\n};"
    return decl, defn


def code_value(bits):
    if bits == "":
        return (0, 0)
    if any(c not in "01" for c in bits) or len(bits) > 16:
        raise SystemExit(f"bad code word {bits!r}")
    return (int(bits, 2), len(bits))


def vlc_rows(name, rows, width):
    """Ragged code tables padded to `width` columns; padding has length 0 (no code)."""
    out = []
    for row in rows:
        codes = [code_value(b) for b in row] + [(0, 0)] * (width - len(row))
        out.append(codes)
    items = []
    for row in out:
        items.append("    {" + ", ".join(f"{{{b}, {n}}}" for b, n in row) + "},")
    decl = f"extern const VlcCode {name}[{len(out)}][{width}];"
    defn = f"const VlcCode {name}[{len(out)}][{width}] = {{\n" + "\n".join(items) + "\n};"
    return decl, defn


def main():
    args = sys.argv[1:]
    check = "--check" in args
    args = [a for a in args if a != "--check"]
    data_dir = args[0] if len(args) > 0 else os.path.join(ROOT, "data", "h264")
    out_dir = args[1] if len(args) > 1 else os.path.join(ROOT, "src", "video", "h264")

    decls, defns = [], []

    def add(pair, comment):
        decls.append(f"// {comment}\n{pair[0]}")
        defns.append(pair[1])

    zz4 = load(data_dir, "zigzag_4x4_frame")["values"]
    zz8 = load(data_dir, "zigzag_8x8_frame")["values"]
    for scan, n in ((zz4, 16), (zz8, 64)):
        if sorted(scan) != list(range(n)):
            raise SystemExit("scan table is not a permutation")
    add(c_array("std::uint8_t", "kZigzag4x4", zz4), "Scan index -> raster position (4 * y + x), 4x4 frame zig-zag.")
    add(c_array("std::uint8_t", "kZigzag8x8", zz8), "Scan index -> raster position (8 * y + x), 8x8 frame zig-zag.")
    add(c_array("std::uint8_t", "kField4x4", load(data_dir, "field_4x4")["values"]), "Scan index -> raster position, 4x4 field scan.")
    add(c_array("std::uint8_t", "kField8x8", load(data_dir, "field_8x8")["values"]), "Scan index -> raster position, 8x8 field scan.")

    dsl = load(data_dir, "default_scaling_lists")["values"]
    if [len(p) for p in dsl] != [16, 16, 64, 64]:
        raise SystemExit("default_scaling_lists: unexpected shape")
    add(c_array("std::uint8_t", "kDefault4x4Intra", dsl[0]), "Default_4x4_Intra in scan order.")
    add(c_array("std::uint8_t", "kDefault4x4Inter", dsl[1]), "Default_4x4_Inter in scan order.")
    add(c_array("std::uint8_t", "kDefault8x8Intra", dsl[2]), "Default_8x8_Intra in scan order.")
    add(c_array("std::uint8_t", "kDefault8x8Inter", dsl[3]), "Default_8x8_Inter in scan order.")

    add(c_array("std::uint8_t", "kChromaQp", load(data_dir, "chroma_qp")["values"]), "QPc by qPI 0..51.")
    ab = load(data_dir, "deblock_alpha_beta")["values"]
    add(c_array("std::uint8_t", "kDeblockAlpha", ab[0]), "alpha' by indexA 0..51.")
    add(c_array("std::uint8_t", "kDeblockBeta", ab[1]), "beta' by indexB 0..51.")
    add(c_array("std::uint8_t", "kDeblockTc0", load(data_dir, "deblock_tc0")["values"], 3), "tC0' by [indexA][bS - 1].")

    ls = load(data_dir, "level_scale_norm_adjust")["values"]
    add(c_array("std::uint8_t", "kNormAdjustV4x4", ls[0], 3), "v of normAdjust4x4 by [qP % 6][class].")
    add(c_array("std::uint8_t", "kNormAdjustV8x8", ls[1], 6), "v of normAdjust8x8 by [qP % 6][class].")
    add(c_array("std::uint8_t", "kNormAdjust4x4", ls[2]), "normAdjust4x4 by [qP % 6][raster position].")
    add(c_array("std::uint8_t", "kNormAdjust8x8", ls[3]), "normAdjust8x8 by [qP % 6][raster position].")

    cbp = load(data_dir, "coded_block_pattern_mapping")["values"]
    add(c_array("std::uint8_t", "kCbpIntraChroma", cbp[0]), "codeNum -> coded_block_pattern, ChromaArrayType 1/2, intra.")
    add(c_array("std::uint8_t", "kCbpInterChroma", cbp[1]), "codeNum -> coded_block_pattern, ChromaArrayType 1/2, inter.")
    add(c_array("std::uint8_t", "kCbpIntraMono", cbp[2]), "codeNum -> coded_block_pattern, ChromaArrayType 0/3, intra.")
    add(c_array("std::uint8_t", "kCbpInterMono", cbp[3]), "codeNum -> coded_block_pattern, ChromaArrayType 0/3, inter.")

    add(c_array("std::int8_t", "kCabacInitMn", load(data_dir, "cabac_init_mn")["values"], 16),
        "CABAC (m, n) by [set][ctxIdx][0 = m, 1 = n]; set 0..2 = cabac_init_idc, 3 = I slices.")
    add(c_array("std::uint8_t", "kRangeTabLps", load(data_dir, "range_tab_lps")["values"], 4), "rangeTabLPS by [pStateIdx][qCodIRangeIdx].")
    add(c_array("std::uint8_t", "kTransIdxLps", load(data_dir, "trans_idx_lps")["values"]), "transIdxLPS by pStateIdx.")
    add(c_array("std::uint8_t", "kTransIdxMps", load(data_dir, "trans_idx_mps")["values"]), "transIdxMPS by pStateIdx.")
    add(c_array("std::uint8_t", "kSigCoeffCtx8x8", load(data_dir, "sig_coeff_ctx_8x8")["values"]),
        "8x8 ctxIdxInc by [0 significant frame, 1 significant field, 2 last][levelListIdx].")

    ct = load(data_dir, "coeff_token")["values"]
    rows = []
    for r in ct:
        rows.append("    {" + f"{r['trailing_ones']}, {r['total_coeff']}, {{"
                    + ", ".join("{%d, %d}" % code_value(b) for b in r["codes"]) + "}},")
    decls.append("// coeff_token rows (TrailingOnes, TotalCoeff, code per nC column:\n"
                 "// 0<=nC<2, 2<=nC<4, 4<=nC<8, 8<=nC, nC=-1, nC=-2); length 0 = no code.\n"
                 f"extern const CoeffTokenRow kCoeffToken[{len(ct)}];")
    defns.append(f"const CoeffTokenRow kCoeffToken[{len(ct)}] = {{\n" + "\n".join(rows) + "\n};")

    add(vlc_rows("kTotalZeros4x4", load(data_dir, "total_zeros_4x4")["values"], 16),
        "total_zeros by [tzVlcIndex - 1][total_zeros], 4x4 blocks.")
    add(vlc_rows("kTotalZerosChromaDc2x2", load(data_dir, "total_zeros_chroma_dc_2x2")["values"], 4),
        "total_zeros by [tzVlcIndex - 1][total_zeros], chroma DC 2x2.")
    add(vlc_rows("kTotalZerosChromaDc2x4", load(data_dir, "total_zeros_chroma_dc_2x4")["values"], 8),
        "total_zeros by [tzVlcIndex - 1][total_zeros], chroma DC 2x4.")
    add(vlc_rows("kRunBefore", load(data_dir, "run_before")["values"], 15),
        "run_before by [min(zerosLeft, 7) - 1][run_before].")

    header = (
        "// Generated by scripts/gen_h264_tables.py from the H.264 JSON tables. Do not edit.\n"
        "#pragma once\n#include <cstdint>\n\nnamespace quorvane::video::h264::tables {\n\n"
        "// A code word: `bits` holds the `len` bits, first transmitted bit most significant.\n"
        "struct VlcCode {\n    std::uint16_t bits;\n    std::uint8_t len;\n};\n\n"
        "struct CoeffTokenRow {\n    std::uint8_t trailing_ones;\n    std::uint8_t total_coeff;\n"
        "    VlcCode codes[6];\n};\n\n"
        + "\n\n".join(decls)
        + "\n\n}  // namespace quorvane::video::h264::tables\n"
    )
    source = (
        "// Generated by scripts/gen_h264_tables.py from the H.264 JSON tables. Do not edit.\n"
        "#include \"video/h264/tables.h\"\n\nnamespace quorvane::video::h264::tables {\n\n"
        + "\n\n".join(defns)
        + "\n\n}  // namespace quorvane::video::h264::tables\n"
    )
    write_or_check({"tables.h": header, "tables.cpp": source}, out_dir, data_dir, "gen_h264_tables", check)

if __name__ == "__main__":
    main()

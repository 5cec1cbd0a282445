#!/usr/bin/env python3
"""Turns edid-decode's output (one NAME.txt per EDID) into facts.txt, the expected values the EDID
tests compare our decoder with.

Only the decoder's printed text is read, never the EDID bytes, so that the comparison stays
independent of our own decoding. Run once, with the folder of .txt files:

    tests/data/edid/extract_facts.py /path/to/edid > tests/data/edid/facts.txt

The output format is described in README.md beside this script.
"""

import glob
import os
import re
import sys

DESCRIPTOR_OFFSETS = (54, 72, 90, 108)

DTD_RE = re.compile(
    r"^\s+DTD\s+\d+:\s+(\d+)x(\d+)(i?)\s+[\d.]+ Hz\s+\S+\s+[\d.]+ kHz\s+([\d.]+) MHz(?:\s+\((.*)\))?$")
H_RE = re.compile(
    r"^\s+Hfront\s+(-?\d+) Hsync\s+(-?\d+) Hback\s+(-?\d+) Hpol ([PN])(?: Hborder (\d+))?$")
V_RE = re.compile(
    r"^\s+Vfront\s+(-?\d+) Vsync\s+(-?\d+) Vback\s+(-?\d+) Vpol ([PN])(?: Vborder (\d+))?"
    r"(?: Vfront \+0\.5 Odd Field)?$")
CHECKSUM_RE = re.compile(r"^Checksum: 0x[0-9a-f]{2}( \(should be 0x[0-9a-f]{2}\))?$")
COMPOSITE_WORDS = ("analog composite", "bipolar analog composite", "digital composite")


def hex_bytes(lines):
    """The base block's bytes from the hex dump that heads the output (offsets of descriptors)."""
    data = []
    for line in lines[2:]:
        if not line.strip():
            break
        data.extend(int(tok, 16) for tok in line.split())
    return data


def polarity(flags, pol, panel_vendor):
    """What the driver reports: a polarity only for digital separate sync.

    edid-decode names the sync type in the parenthesis after the size unless it is digital
    separate. In an EDID with the panel vendors' (SPWG) descriptors it names no sync type at all
    (it prints nothing, or "DE timing only"), so there the polarity cannot be known from the
    output: '?'.
    """
    if panel_vendor or "DE timing only" in flags:
        return "?"
    if any(word in flags for word in COMPOSITE_WORDS):
        return "-"
    return pol


def parse_dtd(head, hline, vline, panel_vendor):
    width, height, interlaced, mhz, flags = head.groups()
    flags = flags or ""
    hfront, hsync, hback, hpol, hborder = hline.groups()
    vfront, vsync, vback, vpol, vborder = vline.groups()
    hborder = int(hborder or 0)
    vborder = int(vborder or 0)
    lines = int(height)
    if interlaced:
        # edid-decode prints the frame height; the descriptor holds the lines of one field.
        lines //= 2
    khz = round(float(mhz) * 1000)
    # Blanking as the descriptor stores it: front porch + sync + back porch + a border each side.
    hblank = int(hfront) + int(hsync) + int(hback) + 2 * hborder
    vblank = int(vfront) + int(vsync) + int(vback) + 2 * vborder
    return [khz, int(width), hblank, int(hfront), int(hsync), lines, vblank, int(vfront),
            int(vsync), "i" if interlaced else "p", polarity(flags, hpol, panel_vendor),
            polarity(flags, vpol, panel_vendor)]


def base_block_section(lines):
    start = lines.index("Block 0, Base EDID:")
    for end in range(start, len(lines)):
        if lines[end].startswith("Checksum:"):
            return lines[start:end], lines[end]
    raise ValueError("base block without checksum line")


def cta_audio(lines):
    """1 when block 1 is a CTA-861 extension of revision 3 with an audio data block, else 0."""
    try:
        start = lines.index("Block 1, CTA-861 Extension Block:")
    except ValueError:
        return 0
    section = []
    for line in lines[start + 1:]:
        if line.startswith("Block ") or line.startswith("Checksum:"):
            break
        section.append(line)
    if not section or section[0].strip() != "Revision: 3":
        return 0
    return 1 if "  Audio Data Block:" in section else 0


def facts_of(name, text):
    if not text.strip():
        return f"{name} undecoded"
    lines = text.splitlines()
    section, checksum = base_block_section(lines)
    match = CHECKSUM_RE.match(checksum)
    if not match:
        raise ValueError(f"{name}: unexpected checksum line {checksum!r}")
    verdict = "bad" if match.group(1) else "ok"

    raw = hex_bytes(lines)
    offsets = [o for o in DESCRIPTOR_OFFSETS if raw[o] | raw[o + 1]]
    panel_vendor = any("SPWG" in line for line in section)
    dtds = []
    for i, line in enumerate(section):
        head = DTD_RE.match(line)
        if not head:
            continue
        hline = H_RE.match(section[i + 1])
        vline = V_RE.match(section[i + 2])
        if not hline or not vline:
            raise ValueError(f"{name}: unexpected timing lines after {line!r}")
        dtds.append(parse_dtd(head, hline, vline, panel_vendor))
    if len(dtds) != len(offsets):
        raise ValueError(f"{name}: {len(dtds)} timings printed for {len(offsets)} descriptors")

    fields = [name, verdict, str(cta_audio(lines))]
    for offset, dtd in zip(offsets, dtds):
        fields.append("/".join(str(v) for v in [offset] + dtd))
    return " ".join(fields)


def main():
    folder = sys.argv[1]
    print("# Expected EDID facts, extracted from edid-decode's output by extract_facts.py.")
    print("# NAME CHECKSUM CTA3AUDIO [OFFSET/KHZ/HACT/HBLANK/HFP/HSYNC/VACT/VBLANK/VFP/VSYNC/"
          "SCAN/HPOL/VPOL ...]")
    for path in sorted(glob.glob(os.path.join(folder, "*.txt"))):
        name = os.path.basename(path)[:-4]
        with open(path, encoding="utf-8", errors="replace") as f:
            print(facts_of(name, f.read()))


if __name__ == "__main__":
    main()

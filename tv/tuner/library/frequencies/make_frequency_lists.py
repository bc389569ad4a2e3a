#!/usr/bin/env python3
"""Writes the installation's frequency lists from Debian's scan tables.

usage: make_frequency_lists.py TABLES_FOLDER OUTPUT_FOLDER

TABLES_FOLDER holds the dvbv5-format tables (dvb-t/, dvb-c/, dvb-s/). One
list file per delivery system is written (terrestrial.dvbt, cable.dvbc,
satellite.dvbs), with one source per table file, named after it, and one
entry per transponder that the scanner can tune: "cf" in kHz, "bw" in MHz,
"m" and "p" in the scanner's words, "r" in ks/s. Output is sorted, so the
same tables always give the same bytes.
"""
import os
import sys
from xml.sax.saxutils import quoteattr

MODULATIONS = {"QPSK": "qpsk", "8VSB": "8vsb", "16VSB": "16vsb"}
for n in (16, 32, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 640, 768, 896, 1024):
    MODULATIONS["QAM/%d" % n] = "q%d" % n
POLARISATIONS = {"HORIZONTAL": "H", "VERTICAL": "V", "LEFT": "L", "RIGHT": "R"}

# Per list: the tables' folder, the delivery systems taken, the file written.
LISTS = [
    ("dvb-t", {"DVBT", "DVBT2"}, "terrestrial.dvbt"),
    ("dvb-c", {"DVBC/ANNEX_A", "DVBC/ANNEX_C"}, "cable.dvbc"),
    ("dvb-s", {"DVBS", "DVBS2"}, "satellite.dvbs"),
]


def read_table(path):
    """The [sections] of a dvbv5 table as dictionaries, in file order."""
    sections, current = [], None
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                current = {}
                sections.append(current)
            elif current is not None and "=" in line:
                key, value = line.split("=", 1)
                current[key.strip()] = value.strip()
    return sections


def whole(text, divisor):
    """text / divisor when that is a whole positive number, else None."""
    try:
        value = int(text)
    except (TypeError, ValueError):
        return None
    if value <= 0 or value % divisor:
        return None
    return value // divisor


def entry(folder, section):
    """The attributes of one entry, or None when the scanner could not tune it."""
    attrs = []
    satellite = folder == "dvb-s"
    cf = whole(section.get("FREQUENCY"), 1 if satellite else 1000)
    if cf is None:
        return None
    attrs.append(("cf", cf))
    if folder == "dvb-t":
        bw = whole(section.get("BANDWIDTH_HZ", "8000000"), 1000000)
        if bw is None:
            return None
        attrs.append(("bw", bw))
    if satellite:
        p = POLARISATIONS.get(section.get("POLARIZATION", ""))
        if p is None:
            return None
        attrs.append(("p", p))
    m = MODULATIONS.get(section.get("MODULATION", ""))
    if m is not None:
        attrs.append(("m", m))
    if folder != "dvb-t":
        r = whole(section.get("SYMBOL_RATE"), 1000)
        if r is None:
            return None
        attrs.append(("r", r))
    return attrs


def write_list(tables, folder, systems, out_path):
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<frequencies>"]
    source_folder = os.path.join(tables, folder)
    for name in sorted(os.listdir(source_folder)):
        path = os.path.join(source_folder, name)
        if not os.path.isfile(path):
            continue
        entries = []
        for section in read_table(path):
            if section.get("DELIVERY_SYSTEM") not in systems:
                continue
            attrs = entry(folder, section)
            if attrs is not None and attrs not in entries:
                entries.append(attrs)
        if not entries:
            continue
        lines.append("  <source name=%s>" % quoteattr(name))
        for attrs in entries:
            lines.append("    <f %s/>" % " ".join("%s=%s" % (k, quoteattr(str(v))) for k, v in attrs))
        lines.append("  </source>")
    lines.append("</frequencies>")
    tmp = out_path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, out_path)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[2])
    tables, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    for folder, systems, file_name in LISTS:
        write_list(tables, folder, systems, os.path.join(out, file_name))


if __name__ == "__main__":
    main()

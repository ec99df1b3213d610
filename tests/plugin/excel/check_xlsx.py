"""Reads a device workbook written by the Excel export with the standard
library only (zipfile + XML) and checks sheet names, titles, rounded values
and fill colours. Exit status 0 when everything matches."""
import sys
import zipfile
import xml.etree.ElementTree as ET

NS = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main"}
REL = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}id"


def fail(msg):
    print("check_xlsx:", msg)
    sys.exit(1)


z = zipfile.ZipFile(sys.argv[1])
wb = ET.fromstring(z.read("xl/workbook.xml"))
rels = {r.get("Id"): r.get("Target") for r in ET.fromstring(z.read("xl/_rels/workbook.xml.rels"))}
sheets = [(s.get("name"), "xl/" + rels[s.get(REL)]) for s in wb.find("m:sheets", NS)]
names = [n for n, _ in sheets]
if names != ["Итоговые", "Текущие", "Суточные", "Часовые"]:
    fail("sheet names %r" % names)

strings = ["".join(t.text or "" for t in si.iter("{%s}t" % NS["m"]))
           for si in ET.fromstring(z.read("xl/sharedStrings.xml")).findall("m:si", NS)]
styles = ET.fromstring(z.read("xl/styles.xml"))
fills = []
for f in styles.find("m:fills", NS):
    fg = f.find("m:patternFill/m:fgColor", NS)
    fills.append(fg.get("rgb") if fg is not None else None)
xfs = [int(x.get("fillId")) for x in styles.find("m:cellXfs", NS)]


def cells(member):
    out = {}
    for c in ET.fromstring(z.read(member)).iter("{%s}c" % NS["m"]):
        v = c.find("m:v", NS)
        value = None
        if v is not None:
            value = strings[int(v.text)] if c.get("t") == "s" else float(v.text)
        out[c.get("r")] = (value, fills[xfs[int(c.get("s", "0"))]])
    return out


for name, member in sheets[0:1] + sheets[2:3]:
    got = cells(member)
    expect = {
        "A1": "Время работы, мин.", "B1": "V1, м3", "D1": "НС", "E1": "Примечание",
        "A2": 90.0, "B2": 12.346, "C2": 38791.0, "D2": "флаги 5", "E2": "норма",
    }
    for ref, value in expect.items():
        if got.get(ref, (None,))[0] != value:
            fail("%s!%s = %r, expected %r" % (name, ref, got.get(ref), value))
    colours = {"A2": "FFFFB6C1", "B2": "FFF0E68C", "D2": "FFCCFFCC", "E2": "FFCCFFFF", "C2": None}
    for ref, rgb in colours.items():
        if got[ref][1] != rgb:
            fail("%s!%s fill %r, expected %r" % (name, ref, got[ref][1], rgb))
    if "F1" in got:
        fail("hidden field written")
for _, member in sheets[1:2] + sheets[3:4]:
    if cells(member):
        fail("unexpected data in an unchecked kind")
print("check_xlsx: ok")

#!/usr/bin/env python3
"""Checks exported Word documents with an independent reader.

Usage: check_docx.py DIR

DIR holds NAME.docx files and expected.json ({NAME: {paragraphs, runs, header}}).
Each archive must list the five parts in order, stored, with good checksums; every
part must be well-formed XML; the children of run, paragraph and section properties
must stand in the WordprocessingML schema's order without repeats; and python-docx
must read the paragraphs, run properties and header that the export meant to write.
"""
import json
import sys
import zipfile
from pathlib import Path
from xml.etree import ElementTree

import docx
from docx.shared import Twips

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
PARTS = [
    "[Content_Types].xml",
    "_rels/.rels",
    "word/_rels/document.xml.rels",
    "word/header1.xml",
    "word/document.xml",
]
# Sequences of the schema's property types (the members the export can write, and
# their neighbours), in the order the schema fixes.
ORDER = {
    "rPr": ["rStyle", "rFonts", "b", "bCs", "i", "iCs", "caps", "smallCaps", "strike",
            "dstrike", "outline", "shadow", "emboss", "imprint", "noProof", "snapToGrid",
            "vanish", "webHidden", "color", "spacing", "w", "kern", "position", "sz",
            "szCs", "highlight", "u", "effect", "bdr", "shd", "fitText", "vertAlign",
            "rtl", "cs", "em", "lang", "eastAsianLayout", "specVanish", "oMath"],
    "pPr": ["pStyle", "keepNext", "keepLines", "pageBreakBefore", "framePr",
            "widowControl", "numPr", "suppressLineNumbers", "pBdr", "shd", "tabs",
            "suppressAutoHyphens", "kinsoku", "wordWrap", "overflowPunct", "topLinePunct",
            "autoSpaceDE", "autoSpaceDN", "bidi", "adjustRightInd", "snapToGrid",
            "spacing", "ind", "contextualSpacing", "mirrorIndents", "suppressOverlap",
            "jc", "textDirection", "textAlignment", "textboxTightWrap",
            "outlineLvl", "divId", "cnfStyle", "rPr", "sectPr", "pPrChange"],
    "sectPr": ["headerReference", "footerReference", "footnotePr", "endnotePr", "type",
               "pgSz", "pgMar", "paperSrc", "pgBorders", "lnNumType", "pgNumType",
               "cols", "formProt", "vAlign", "noEndnote", "titlePg", "textDirection",
               "bidi", "rtlGutter", "docGrid", "printerSettings", "sectPrChange"],
}


def local(tag):
    return tag[len(W):] if tag.startswith(W) else tag


def check_order(root, where):
    problems = []
    for name, order in ORDER.items():
        for element in root.iter(W + name):
            children = [local(child.tag) for child in element]
            unknown = [c for c in children if c not in order]
            if unknown:
                problems.append(f"{where}: unexpected {unknown} in {name}")
                continue
            positions = [order.index(c) for c in children]
            if positions != sorted(set(positions)):
                problems.append(f"{where}: {name} children out of order or repeated: {children}")
    # Within a run the properties come first.
    for run in root.iter(W + "r"):
        children = [local(child.tag) for child in run]
        if "rPr" in children and children.index("rPr") != 0:
            problems.append(f"{where}: rPr not first in a run: {children}")
    return problems


def check_file(path, expected):
    problems = []
    with zipfile.ZipFile(path) as archive:
        names = [info.filename for info in archive.infolist()]
        if names != PARTS:
            problems.append(f"parts {names}")
        for info in archive.infolist():
            if info.compress_type != zipfile.ZIP_STORED:
                problems.append(f"{info.filename} is compressed")
        if archive.testzip() is not None:
            problems.append("a checksum does not match")
        for name in names:
            data = archive.read(name)
            if not data.startswith(b'<?xml version="1.0" encoding="UTF-8"?>'):
                problems.append(f"{name}: no XML declaration")
            try:
                root = ElementTree.fromstring(data)
            except ElementTree.ParseError as error:
                problems.append(f"{name}: not well-formed: {error}")
                continue
            problems += check_order(root, name)

    document = docx.Document(str(path))
    paragraphs = [p.text for p in document.paragraphs]
    if paragraphs != expected["paragraphs"]:
        problems.append(f"paragraphs {paragraphs!r} != {expected['paragraphs']!r}")
    runs = [run for p in document.paragraphs for run in p.runs]
    for want in expected["runs"]:
        found = [run for run in runs if run.text == want["text"]]
        if not found:
            problems.append(f"no run {want['text']!r}")
            continue
        run = found[0]
        for key in ("bold", "italic", "underline"):
            if key in want and bool(getattr(run, key)) != want[key]:
                problems.append(f"run {want['text']!r}: {key} is {getattr(run, key)}")
        if "color" in want and str(run.font.color.rgb) != want["color"]:
            problems.append(f"run {want['text']!r}: colour {run.font.color.rgb}")
        if run.font.name != "Times New Roman" or run.font.size.pt != 12:
            problems.append(f"run {want['text']!r}: {run.font.name} {run.font.size}")
    section = document.sections[0]
    if (section.page_width, section.page_height) != (Twips(12240), Twips(15840)):
        problems.append("not a Letter page")
    if section.left_margin != Twips(1080) or section.header_distance != Twips(360):
        problems.append("margins")
    header = [p.text for p in section.header.paragraphs]
    if header != [expected["header"]]:
        problems.append(f"header {header!r}")
    return problems


def main():
    folder = Path(sys.argv[1])
    expected = json.loads((folder / "expected.json").read_text(encoding="utf-8"))
    failures = 0
    for name, want in sorted(expected.items()):
        problems = check_file(folder / f"{name}.docx", want)
        for problem in problems:
            print(f"{name}: {problem}")
        failures += bool(problems)
    print(f"checked {len(expected)} documents, {failures} with problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

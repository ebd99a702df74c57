#!/usr/bin/env python3
"""Settings files made by Python's json module, as a peer for the application's.

export KEY=HEX ...      prints the document {"version": 1, "settings": {"device":
                        {"any": {KEY: VALUE}}}} as json.dumps(indent=2,
                        sort_keys=True, ensure_ascii=False) in UTF-8; each VALUE
                        is given as the hex of its UTF-8 bytes.
encode CODEC OUT        reads a document's text on stdin and writes it to OUT in
                        CODEC with that codec's byte-order mark (utf-8-sig,
                        utf-16-le, utf-16-be, utf-32-le, utf-32-be).
"""
import codecs
import json
import sys

BOMS = {
    "utf-8-sig": b"",  # the codec writes its own mark
    "utf-16-le": codecs.BOM_UTF16_LE,
    "utf-16-be": codecs.BOM_UTF16_BE,
    "utf-32-le": codecs.BOM_UTF32_LE,
    "utf-32-be": codecs.BOM_UTF32_BE,
}


def main():
    if sys.argv[1] == "export":
        section = {}
        for arg in sys.argv[2:]:
            key, value = arg.split("=", 1)
            section[key] = bytes.fromhex(value).decode("utf-8")
        doc = {"version": 1, "settings": {"device": {"any": section}}}
        sys.stdout.buffer.write(json.dumps(doc, indent=2, sort_keys=True, ensure_ascii=False).encode("utf-8"))
    elif sys.argv[1] == "encode":
        codec, out = sys.argv[2], sys.argv[3]
        text = sys.stdin.buffer.read().decode("utf-8")
        with open(out, "wb") as f:
            f.write(BOMS[codec] + text.encode(codec))
    else:
        sys.exit("unknown mode")


if __name__ == "__main__":
    main()

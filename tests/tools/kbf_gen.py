#!/usr/bin/env python3
"""Writes test KBF firmware containers and a JSON manifest describing them.

Built from the container layout alone: CRCs come from binascii.crc_hqx
(CCITT, initial 0xFFFF for the container, 0 for SLIP), never from the
project's code. Payloads are random bytes rich in 0xC0 and 0xDB so that every
packet carrying them needs SLIP escaping.

The manifest holds the header fields, every block with its file offset, and
the bootloader requests a full update is expected to make, in order, for a
receiver with a DEVICE behind its host ("tunnel") and for a plain one.
"""
import argparse
import binascii
import json
import random
import struct
import sys

ESP_RAM, ESP_RAM_DATA, ESP_FLASH = 1, 2, 3
NVCM0, NVCM1, USERCODE = 4, 5, 6
DEVICE_UC, HOST_UC, DEVICE_TI = 7, 8, 9

# (type, part size, whole parts, remainder bytes, image size or None for the data size)
FULL_LAYOUT = [
    (HOST_UC, 128, 3, 0, None),
    (DEVICE_UC, 100, 4, 0, None),
    (DEVICE_TI, 64, 2, 10, None),
    (ESP_RAM, 128, 2, 0, None),
    (ESP_RAM_DATA, 128, 1, 0, None),
    (ESP_FLASH, 200, 3, 0, None),
    (ESP_FLASH, 256, 2, 0, None),
    (NVCM0, 64, 4, 0, None),
    (NVCM1, 64, 2, 0, None),
    (USERCODE, 64, 1, 36, None),
]

VARIANTS = {
    "full", "wrong-hw", "bad-part-crc", "header-crc-high", "block-crc-high", "part-crc-high",
    "truncated", "nvcm1-empty", "nvcm0-tiny", "zero-part-size", "uc-only", "no-blocks",
    "host-only", "no-host", "device-uc-only", "wifi-only", "fpga-only", "no-whole-part",
    "empty-block", "remainders", "no-esp-flash", "no-nvcm1",
    # Containers the update must refuse before it touches the receiver.
    "two-device-uc", "two-ti", "unknown-type", "count-short", "trailing", "zero-version",
    "big-usercode", "unfit-part", "big-parts", "unfit-tunnelled-part", "big-host-part",
}


def crc_kbf(data):
    return binascii.crc_hqx(bytes(data), 0xFFFF)


def payload(rng, n):
    out = bytearray()
    for _ in range(n):
        r = rng.random()
        out.append(0xC0 if r < 0.25 else 0xDB if r < 0.45 else rng.randrange(256))
    return bytes(out)


def version_record(number, text):
    t = text.encode()[:11].ljust(11, b"\0")
    return struct.pack("<I", number) + t + b"\0"


def u32(*values):
    return b"".join(struct.pack("<I", v) for v in values)


def build(args):
    rng = random.Random(args.seed)
    variants = set(args.variant.split(","))
    layout = list(FULL_LAYOUT)
    if args.version < 3:
        layout = [b for b in layout if b[0] != DEVICE_TI]
    if "uc-only" in variants:
        layout = [b for b in layout if b[0] in (HOST_UC, DEVICE_UC)]
    if "host-only" in variants:
        layout = [b for b in layout if b[0] == HOST_UC]
    if "no-host" in variants:
        layout = [b for b in layout if b[0] != HOST_UC]
    if "device-uc-only" in variants:
        layout = [b for b in layout if b[0] == DEVICE_UC]
    if "wifi-only" in variants:
        layout = [b for b in layout if b[0] in (ESP_RAM, ESP_RAM_DATA, ESP_FLASH)]
    if "fpga-only" in variants:
        layout = [b for b in layout if b[0] in (NVCM0, NVCM1, USERCODE)]
    if "no-whole-part" in variants:
        # The DEVICE microcontroller block is shorter than one part.
        layout = [(t, p, 0, 50, i) if t == DEVICE_UC else (t, p, n, r, i) for t, p, n, r, i in layout]
    if "empty-block" in variants:
        # The DEVICE microcontroller block holds no data at all.
        layout = [(t, p, 0, 0, i) if t == DEVICE_UC else (t, p, n, r, i) for t, p, n, r, i in layout]
    if "no-esp-flash" in variants:
        layout = [b for b in layout if b[0] != ESP_FLASH]
    if "no-nvcm1" in variants:
        layout = [b for b in layout if b[0] != NVCM1]
    if "remainders" in variants:
        # Every block that goes out part by part ends in a shorter part.
        layout = [(t, p, n, r or (p // 2 + 1 if t != USERCODE else 0), i) for t, p, n, r, i in layout]
    if "no-blocks" in variants:
        layout = []
    if "two-device-uc" in variants:
        layout.append((DEVICE_UC, 100, 2, 0, None))
    if "two-ti" in variants:
        layout.append((DEVICE_TI, 64, 2, 0, None))
    if "unknown-type" in variants:
        layout.append((12, 64, 1, 0, None))
    if "big-usercode" in variants:
        # One byte past the 16384 the user code is sent from.
        layout = [(t, p, 256, 1, i) if t == USERCODE else (t, p, n, r, i) for t, p, n, r, i in layout]
    if "big-parts" in variants:
        # Parts whose packets are larger than a pseudo-terminal holds.
        layout = [(t, 8192, 2, 0, i) if t == DEVICE_UC else (t, p, n, r, i) for t, p, n, r, i in layout]
    if "big-host-part" in variants:
        # One HOST part whose packet (sent plain) is larger than a pseudo-terminal
        # holds, yet fits what the sender keeps.
        layout = [(t, 13000, 1, 0, i) if t == HOST_UC else (t, p, n, r, i) for t, p, n, r, i in layout]
    if "unfit-tunnelled-part" in variants:
        # Fits one packet once escaped, but not once that packet is escaped again
        # inside the host's tunnel packet to the DEVICE.
        layout = [(t, 12000, 1, 0, i) if t == DEVICE_UC else (t, p, n, r, i) for t, p, n, r, i in layout]
    if "unfit-part" in variants:
        # One part of the largest size: escaped, its packet outgrows what the sender keeps.
        layout = [(t, 16384, 1, 0, i) if t == DEVICE_UC else (t, p, n, r, i) for t, p, n, r, i in layout]

    blocks = []
    for index, (btype, part, parts, rest, image) in enumerate(layout):
        if btype not in (USERCODE, ESP_RAM, ESP_RAM_DATA):
            parts *= args.scale
        data_size = part * parts + rest
        data = payload(rng, data_size)
        image_size = data_size if image is None else image
        if "nvcm1-empty" in variants and btype == NVCM1:
            image_size = 0
        if "nvcm0-tiny" in variants and btype == NVCM0:
            image_size = 15
        blocks.append({
            "index": index, "type": btype, "partSize": part, "dataSize": data_size,
            "imageSize": image_size, "data": data,
            "versionNumber": 10000 * (btype + 1) + 100 * index + 7,
            "versionText": "v%d.%d-%s" % (btype, index, "abcdefghijkl"[index]),
            "paramA": 0x1000 * (index + 1) + 0xA, "paramB": 0x1000 * (index + 1) + 0xB,
            "paramC": 0x1000 * (index + 1) + 0xC, "tag": payload(rng, 16),
        })
    if "zero-part-size" in variants and blocks:
        blocks[0]["partSize"] = 0
    if "zero-version" in variants:
        for b in blocks:
            if b["type"] == DEVICE_UC:
                b["versionNumber"] = 0
    # The block count the header declares.
    declared = 1 if "count-short" in variants else len(blocks)

    product, hardware = args.product, args.hardware
    if "wrong-hw" in variants:
        hardware ^= 0x55
    iv = bytes(range(0xC0, 0xD0))  # opaque; starts with bytes that need escaping

    # Version records of a version 1/2 header, by block type.
    def first(btype):
        return next((b for b in blocks if b["type"] == btype), None)

    def rec_for(*types):
        for t in types:
            b = first(t)
            if b:
                return version_record(b["versionNumber"], b["versionText"])
        return version_record(0, "")

    out = bytearray()
    if args.version == 3:
        head = bytearray(130)
        struct.pack_into("<HH", head, 0, 0x4B42, 3)
        struct.pack_into("<III", head, 82, product, hardware, 0x01020304)
        head[94:98] = struct.pack("<I", 50607)
        head[98:109] = b"rel-3".ljust(11, b"\0")
        head[109] = declared
        head[110:126] = iv
        crc = crc_kbf(head[:126])
        if "header-crc-high" in variants:
            crc |= 0x00010000
        struct.pack_into("<I", head, 126, crc)
        out += head
    else:
        dev_rec = version_record(0, "") if "zero-version" in variants else rec_for(DEVICE_UC)
        fpga_rec = rec_for(NVCM0, NVCM1, USERCODE)
        esp_rec = rec_for(ESP_RAM, ESP_RAM_DATA, ESP_FLASH)
        if args.version == 1:
            out += struct.pack("<HH", 1, 0) + dev_rec + fpga_rec + esp_rec
            out += u32(product, hardware, 0x01020304) + bytes([declared]) + iv
        else:
            host_rec = rec_for(HOST_UC)
            out += struct.pack("<HH", 2, 0) + dev_rec + fpga_rec + esp_rec + host_rec
            out += u32(product, hardware, 0x01020304) + bytes([declared]) + iv
        # Versions come from the header in these formats; record what a reader sees.
        hdr = bytes(out)
        offs = {ESP_RAM: 36, ESP_RAM_DATA: 36, ESP_FLASH: 36, NVCM0: 20, NVCM1: 20,
                USERCODE: 20, DEVICE_UC: 4, HOST_UC: 52}
        for b in blocks:
            at = offs[b["type"]]
            b["versionNumber"] = struct.unpack_from("<I", hdr, at)[0]
            b["versionText"] = hdr[at + 4:at + 15].split(b"\0")[0].decode("latin-1")

    bad_part_done = False
    for b in blocks:
        b["offset"] = len(out)
        if args.version == 3:
            bh = bytearray(63)
            struct.pack_into("<IIIII", bh, 0, b["type"], b["dataSize"], b["partSize"],
                             b["imageSize"], b["versionNumber"])
            bh[20:31] = b["versionText"].encode()[:11].ljust(11, b"\0")
            struct.pack_into("<III", bh, 31, b["paramA"], b["paramB"], b["paramC"])
            bh[43:59] = b["tag"]
            crc = crc_kbf(bh[:59])
            if "block-crc-high" in variants and b["index"] == 0:
                crc |= 0x80000000
            struct.pack_into("<I", bh, 59, crc)
            out += bh
            part = b["partSize"] or len(b["data"]) or 1
            whole = len(b["data"]) // part if b["partSize"] else 0
            for i in range(whole):
                chunk = b["data"][i * part:(i + 1) * part]
                crc = crc_kbf(chunk)
                if "bad-part-crc" in variants and b["type"] == DEVICE_UC and i == 1 and not bad_part_done:
                    crc ^= 0x0001
                    bad_part_done = True
                if "part-crc-high" in variants and b["type"] == DEVICE_UC and i == 0:
                    crc |= 0x00100000
                out += chunk + struct.pack("<I", crc)
            out += b["data"][whole * part:]
        else:
            out += u32(b["type"], b["dataSize"], b["partSize"], b["imageSize"],
                       b["paramA"], b["paramB"], b["paramC"]) + b["tag"]
            out += b["data"]
    if "trailing" in variants:
        out += b"\x00\x01\x02\x03\x04"
    if len(out) < 136:
        # Readers probe 136 bytes for the header; a container without blocks needs padding.
        out += bytes(136 - len(out))
    if "truncated" in variants:
        # Cut inside the data of the second block from the end: the last block lies past the end.
        cut = blocks[-2]["offset"] + 70 if len(blocks) >= 2 else len(out) // 2
        out = out[:cut]
    return bytes(out), blocks, iv, product, hardware


def parts_of(b):
    """Data packets of a block: every whole part, then a shorter rest as the last one."""
    p = b["partSize"]
    n = (len(b["data"]) + p - 1) // p
    return [struct.pack("<I", i) + b["data"][i * p:(i + 1) * p] for i in range(n)]


def expected_requests(blocks, iv, tunnel):
    """Requests of a full update, in wire order, as (target, command, payload)."""
    reqs = []
    def first(t):
        return next((b for b in blocks if b["type"] == t), None)
    has = lambda *ts: all(first(t) for t in ts)

    def uc(b, cmds, to):
        reqs.append((to, cmds[0], u32(b["imageSize"])))
        reqs.extend((to, cmds[1], p) for p in parts_of(b))
        reqs.append((to, cmds[2], b""))

    reqs.append(("host", 0, b""))
    reqs.append(("host", 1, iv))
    to = "host"
    if tunnel:
        # Without a HOST block the host's hello says nothing about the DEVICE's
        # components, so nothing is programmed; with only a HOST block the run
        # never enters the DEVICE's bootloader.
        if not first(HOST_UC):
            return finish(reqs)
        uc(first(HOST_UC), (48, 49, 50), "host")
        count = sum([bool(first(DEVICE_UC)), bool(first(DEVICE_TI)),
                     has(ESP_RAM, ESP_RAM_DATA, ESP_FLASH), has(NVCM0, NVCM1, USERCODE)])
        if count == 0:
            return finish(reqs)
        reqs.append(("host", 8, u32(1)))
        to = "device"
        reqs.append((to, 0, b""))
        reqs.append((to, 1, iv))
    # The DEVICE's components, on the host itself or through the tunnel.
    if first(DEVICE_UC):
        uc(first(DEVICE_UC), (48, 49, 50), to)
    if first(DEVICE_TI):
        uc(first(DEVICE_TI), (64, 65, 66), to)
    if has(ESP_RAM, ESP_RAM_DATA, ESP_FLASH):
        reqs.append((to, 16, b""))
        def head(b, flash):
            return u32(1 if flash else 0, b["paramB"], b["paramA"], b["imageSize"]) + b["tag"]
        ram, ram_data = first(ESP_RAM), first(ESP_RAM_DATA)
        reqs.append((to, 17, head(ram, False)))
        reqs.extend((to, 18, p) for p in parts_of(ram))
        reqs.append((to, 17, head(ram_data, False)))
        reqs.extend((to, 18, p) for p in parts_of(ram_data))
        reqs.append((to, 19, u32(ram_data["paramC"])))
        flash = [b for b in blocks if b["type"] == ESP_FLASH]
        for b in flash:
            reqs.append((to, 17, head(b, True)))
            reqs.extend((to, 18, p) for p in parts_of(b))
        reqs.append((to, 19, u32(flash[-1]["paramC"])))
    if has(NVCM0, NVCM1, USERCODE):
        n0, n1, user = first(NVCM0), first(NVCM1), first(USERCODE)
        reqs.append((to, 32, b""))
        reqs.append((to, 33, u32(0, 1, n0["imageSize"] // 16)))
        reqs.extend((to, 34, p) for p in parts_of(n0))
        reqs.append((to, 35, user["data"]))
        reqs.append((to, 33, u32(0, 0, n0["imageSize"] // 16)))
        reqs.extend((to, 34, p) for p in parts_of(n0))
        if n1["imageSize"] // 16:
            reqs.append((to, 33, u32(1, 1, n1["imageSize"] // 16)))
            reqs.extend((to, 34, p) for p in parts_of(n1))
            reqs.append((to, 33, u32(1, 0, n1["imageSize"] // 16)))
            reqs.extend((to, 34, p) for p in parts_of(n1))
        reqs.append((to, 36, b""))
    if to == "device":
        reqs.append(("host", 8, u32(0)))
    return finish(reqs)


def finish(reqs):
    return [{"to": t, "cmd": c, "payload": p.hex()} for t, c, p in reqs]


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--version", type=int, choices=(1, 2, 3), default=3)
    ap.add_argument("--variant", default="full", help="one or more of %s, comma-separated" % ", ".join(sorted(VARIANTS)))
    ap.add_argument("--product", type=lambda s: int(s, 0), default=7)
    ap.add_argument("--hardware", type=lambda s: int(s, 0), default=0x0203)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--scale", type=int, default=1, help="multiplies the whole parts of most blocks")
    ap.add_argument("--out", required=True)
    ap.add_argument("--manifest")
    args = ap.parse_args(argv)
    unknown = set(args.variant.split(",")) - VARIANTS
    if unknown:
        ap.error("unknown variant: " + ", ".join(sorted(unknown)))

    image, blocks, iv, product, hardware = build(args)
    with open(args.out, "wb") as f:
        f.write(image)
    if args.manifest:
        whole = "zero-part-size" not in args.variant.split(",")
        doc = {
            "version": args.version, "variant": args.variant, "size": len(image),
            "productId": product, "hardwareId": hardware, "iv": iv.hex(),
            "blocks": [{k: (v.hex() if isinstance(v, bytes) else v) for k, v in b.items()}
                       for b in blocks],
        }
        if whole:
            doc["transcriptTunnel"] = expected_requests(blocks, iv, True)
            doc["transcriptPlain"] = expected_requests(blocks, iv, False)
        with open(args.manifest, "w") as f:
            json.dump(doc, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

"""Turns each JSON line of tessera-dump back into the bytes of its packet, as a reader of the
JSON would, with Python's own json module and struct, and compares them with the bytes that were
sent. Standard input: lines of "HEX<tab>JSON". Exit status 1 and a line per mismatch if any
differs."""
import json
import struct
import sys


def osc_string(data):
    return data + b"\0" * (4 - len(data) % 4)


def text_bytes(value):
    if isinstance(value, dict):
        return bytes.fromhex(value["hex"])
    return value.encode("utf-8")


def float_bits(value, width):
    """A JSON float value: a number, or a string for the values JSON has no number for."""
    mantissa_bits, exponent_all_ones = (23, 0xFF) if width == 4 else (52, 0x7FF)
    if not isinstance(value, str):
        return struct.pack(">f" if width == 4 else ">d", value)
    negative = value.startswith("-")
    body = value[1:] if negative else value
    if body == "inf":
        payload = 0
    elif body == "nan":
        payload = 1 << (mantissa_bits - 1)
    else:
        assert body.startswith("nan(0x") and body.endswith(")"), value
        payload = int(body[6:-1], 16)
    bits = (int(negative) << (width * 8 - 1)) | (exponent_all_ones << mantissa_bits) | payload
    return bits.to_bytes(width, "big")


def arguments(tags, values):
    out = b""
    stack = [iter(values)]
    for tag in tags:
        if tag == "[":
            stack.append(iter(next(stack[-1])))
            continue
        if tag == "]":
            stack.pop()
            continue
        if tag in "TFNI":
            next(stack[-1])
            continue
        value = next(stack[-1])
        if tag == "i":
            out += struct.pack(">i", value)
        elif tag == "h":
            out += struct.pack(">q", int(value))
        elif tag == "f":
            out += float_bits(value, 4)
        elif tag == "d":
            out += float_bits(value, 8)
        elif tag in "sS":
            out += osc_string(text_bytes(value))
        elif tag == "b":
            blob = bytes.fromhex(value)
            out += struct.pack(">i", len(blob)) + blob + b"\0" * (-len(blob) % 4)
        elif tag in "rm":
            out += bytes(value)
        elif tag == "c":
            out += struct.pack(">I", value)
        elif tag == "t":
            out += struct.pack(">Q", int(value, 16))
        else:
            raise ValueError("tag " + tag)
    return out


def packet(obj):
    if "elements" in obj:
        out = b"#bundle\0" + struct.pack(">Q", int(obj["timetag"], 16))
        for element in obj["elements"]:
            inner = packet(element)
            out += struct.pack(">i", len(inner)) + inner
        return out
    out = osc_string(text_bytes(obj["address"]))
    if obj["types"]:
        out += osc_string(obj["types"].encode("ascii"))
    return out + arguments(obj["types"][1:], obj["args"])


failures = 0
for line in sys.stdin:
    expected, text = line.rstrip("\n").split("\t", 1)
    made = packet(json.loads(text)).hex()
    if made != expected:
        failures += 1
        print("sent   " + expected + "\nmade   " + made + "\nfrom   " + text)
sys.exit(1 if failures else 0)

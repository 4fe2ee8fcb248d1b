#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: fuzz/encoder_corpus, fuzz/decoder_corpus,
fuzz/command_corpus and fuzz/pattern_corpus.

Each seed is one small message or command line from the tool's documented examples; the input
layout of each target is described at the top of its source file. Run it again after changing
a layout: it rewrites every directory. The decoder's seeds are whole packets: rows of the
encoder's tables, a message with every tag the views read, and one packet per refusal.
"""

import pathlib
import shutil
import struct

HERE = pathlib.Path(__file__).resolve().parent

# Kind numbers of the encoder target, in the order of its Kind enum.
NONE, TEXT, INT32, INT64, WORD, FLOAT32, FLOAT64, BLOB, BOOLEAN, COLOR = range(10)


def tag(text):
    data = text.encode("latin-1")
    if data == b"":
        return b"\x00"
    if len(data) == 2:
        return b"\x01" + data
    assert len(data) == 1 and data not in (b"\x00", b"\x01")
    return data


def arg(type_text, kind, value=None):
    payload = {
        NONE: lambda: b"",
        TEXT: lambda: bytes([len(value)]) + value,
        INT32: lambda: struct.pack(">i", value),
        INT64: lambda: struct.pack(">q", value),
        WORD: lambda: struct.pack(">q", value),
        FLOAT32: lambda: struct.pack(">f", value),
        FLOAT64: lambda: struct.pack(">d", value),
        BLOB: lambda: struct.pack(">H", len(value)) + value,
        BOOLEAN: lambda: bytes([1 if value else 0]),
        COLOR: lambda: bytes(value),
    }[kind]()
    return tag(type_text) + bytes([kind]) + payload


def message(address, *args):
    return bytes([len(address)]) + address + b"".join(args)


ENCODER_SEEDS = {
    "int32_and_text": message(b"/test", arg("i", INT32, 1), arg("s", TEXT, b"hi")),
    "synth_freq_float": message(b"/synth/freq", arg("f", FLOAT32, 440.0)),
    "slash_alone": message(b"/"),
    "four_letter_address": message(b"/abc"),
    "reserved_characters": message(b"/a*b?[c]{d,e}#"),
    "empty_address": message(b""),
    "no_leading_slash": message(b"a"),
    "empty_tag": message(b"/x", arg("", INT32, 1)),
    "two_letter_tag": message(b"/x", arg("ii", INT32, 1)),
    "unknown_tag": message(b"/x", arg("t", NONE)),
    "int64_under_i": message(b"/x", arg("i", INT64, 1)),
    "word_under_i": message(b"/x", arg("i", WORD, 0x1_0000_0002)),
    "int32_under_h": message(b"/x", arg("h", INT32, -1)),
    "int64_and_word_under_h": message(b"/x", arg("h", INT64, -(2**63)), arg("h", WORD, 7)),
    "double_under_f": message(b"/x", arg("f", FLOAT64, 0.1)),
    "huge_double_under_f": message(b"/x", arg("f", FLOAT64, 1e300), arg("f", FLOAT64, -1e39)),
    # Around the top of the float range: the largest float, halfway to 2^128 (rounds to the
    # infinity), and just below halfway (rounds to the largest float).
    "float_range_border_under_f": message(
        b"/x", arg("f", FLOAT64, float.fromhex("0x1.fffffep127")),
        arg("f", FLOAT64, float.fromhex("0x1.ffffffp127")),
        arg("f", FLOAT64, -float.fromhex("0x1.fffffefffffffp127")),
        arg("f", FLOAT64, float.fromhex("0x1.0p-150"))),
    "float_under_d": message(b"/x", arg("d", FLOAT32, 0.5)),
    "integers_under_f_and_d": message(
        b"/x", arg("f", INT64, 2**62 + 1), arg("d", WORD, -3), arg("d", INT32, 5)),
    "empty_blob": message(b"/x", arg("b", BLOB, b"")),
    "five_byte_blob": message(b"/x", arg("b", BLOB, bytes([1, 2, 3, 4, 5]))),
    "colour": message(b"/x", arg("r", COLOR, [1, 2, 3, 4])),
    "text_under_r": message(b"/x", arg("r", TEXT, b"red")),
    "flags_any_value": message(
        b"/x", arg("T", BOOLEAN, False), arg("F", TEXT, b"x"), arg("N", INT32, 9),
        arg("I", COLOR, [0, 0, 0, 0])),
    "text_with_nul": message(b"/x", arg("s", TEXT, b"a\x00b")),
    "address_with_nul": message(b"/a\x00b"),
    "text_lengths": message(
        b"/x", *[arg("s", TEXT, b"abcdefgh"[:n]) for n in range(9)]),
    "bad_second_argument": message(b"/x", arg("i", INT32, 1), arg("s", INT32, 2)),
    "none_under_s": message(b"/x", arg("s", NONE)),
    "eight_kinds": message(
        b"/all", arg("i", INT32, -2), arg("h", INT64, 2**40), arg("f", FLOAT32, 1.5),
        arg("d", FLOAT64, -0.0), arg("s", TEXT, b"text"), arg("b", BLOB, b"\xc0\xdb"),
        arg("r", COLOR, [255, 0, 128, 64]), arg("T", NONE)),
    # The tags the writer writes beyond ToBytes's table, and its refusals of them.
    "writer_new_tags": message(
        b"/n", arg("t", INT64, 2**62), arg("c", TEXT, b"a"), arg("c", INT32, 255),
        arg("m", BLOB, b"\x00\x90\x3c\x64"), arg("S", TEXT, b"sym"), arg("[", NONE),
        arg("i", INT32, 1), arg("[", NONE), arg("]", FLOAT32, 0.5), arg("]", NONE)),
    "writer_character_code_256": message(b"/n", arg("c", INT32, 256)),
    "writer_midi_of_three_bytes": message(b"/n", arg("m", BLOB, b"\x01\x02\x03")),
    "writer_array_closed_unopened": message(b"/n", arg("i", INT32, 1), arg("]", NONE)),
    "writer_array_left_open": message(b"/n", arg("[", NONE), arg("S", TEXT, b"x")),
}

# Words as they follow the program path.
COMMAND_SEEDS = {
    "no_words": [],
    "address_only": ["--address", "/a"],
    "synth_freq_slip": ["--address", "/synth/freq", "--arg", "440", "--type", "f", "--slip"],
    "one_dash_inline": ["-address=/a", "-arg=1", "-type=i"],
    "comma_lists": ["--address", "/a", "--arg", "1,2", "--type", "i,i"],
    "repeated_lists": ["--address", "/a", "--arg", "1", "--arg", "2", "--type", "i", "--type", "i"],
    "empty_pieces": ["--address", "/a", "--arg", "a,,b"],
    "space_after_comma": ["--address", "/a", "--type", "i,i", "--arg", "1, 2"],
    "trimmed_inline_value": ["--address=/a "],
    "negative_value": ["--address", "/a", "--arg", "-5", "--type", "i"],
    "dash_digit_stops": ["--address", "/a", "-5", "--slip"],
    "dash_stops": ["--address", "/a", "-", "--slip"],
    "double_dash_stops": ["--address", "/a", "--", "--slip"],
    "slip_false_positional": ["--address", "/a", "--slip", "false"],
    "slip_inline_false": ["--address", "/a", "--slip=false"],
    "slip_bad_value": ["--address", "/a", "--slip=yes"],
    "last_address_wins": ["--address", "/a", "--address", "/b"],
    "empty_address": ["--address="],
    "address_needs_value": ["--address"],
    "undefined_flag": ["--address", "/a", "--frob"],
    "letter_case_counts": ["--address", "/a", "--Address", "/b"],
    "no_version": ["--address", "/a", "--version"],
    "positional_then_address": ["extra", "--address", "/a"],
    "arg_without_address": ["--arg", "1", "extra"],
    "typed_list_with_more_args_than_types": ["--address", "/a", "--arg", "1,2.5,hi,0aff", "--type", "i,f"],
    "type_n_ignores_text": ["--address", "/a", "--arg", "x", "--type", "N"],
    "lower_case_t": ["--address", "/a", "--arg", "1", "--type", "t"],
    "int32_out_of_range": ["--address", "/a", "--arg", "3000000000", "--type", "i"],
    "int64_accepts": ["--address", "/a", "--arg", "3000000000", "--type", "h"],
    "float32_out_of_range": ["--address", "/a", "--arg", "1e39", "--type", "f"],
    "hex_float": ["--address", "/a", "--arg", "0x1.8p3,inf,-NaN", "--type", "d,f,d"],
    "odd_hex": ["--address", "/a", "--arg", "abc", "--type", "b"],
    "blob_slip_escapes": ["--address", "/a", "--arg", "c0db", "--type", "b", "--slip"],
    "extra_types": ["--address", "/a", "--type", "zz"],
    "no_slash": ["--address", "a"],
    "help_option": ["--help"],
    "help_short": ["-h"],
    "help_false": ["--help=false", "--address", "/a"],
    "usage_error_beats_help": ["--address", "/a", "--help", "--frob"],
    "help_command": ["help"],
    "help_help": ["h", "help"],
    "help_unknown_topic": ["help", "foo"],
    "help_after_address": ["--address", "/a", "--", "help"],
    "arg_named_help": ["--address", "/a", "--arg", "help"],
    "unicode_space": ["\u00a0--address\u3000", "/a\u2003", "--arg", "\u00e9", "--type", "s"],
    "invalid_utf8": [b"--address", b"/\xff\xfe", b"--\xc3"],
}


# The same input read as a bundle (see the Bundles part of encoder_fuzzer.cpp): a time-tag choice,
# then elements, each a message, a nested bundle or the end of the bundle.
IMMEDIATELY, ONE_EARLIER, SAME, ONE_LATER = range(4)
NOON = b"\xff" + struct.pack(">Q", 0xEED225A0_80000000)  # 2026-12-20 10:00:00.5 UTC


def bundle(time_tag, *elements):
    choice = bytes([time_tag]) if isinstance(time_tag, int) else time_tag
    return choice + b"".join(elements) + bytes([200])


def element_message(address, *args):
    return bytes([0, len(address)]) + address + bytes([len(args)]) + b"".join(args)


def element_bundle(nested):
    return bytes([100]) + nested


BUNDLE_SEEDS = {
    "bundle_of_two_messages": bundle(
        IMMEDIATELY, element_message(b"/synth/freq", arg("f", FLOAT32, 440.0)),
        element_message(b"/test", arg("i", INT32, 1), arg("s", TEXT, b"hi"))),
    "bundle_nested_two_levels": bundle(
        NOON, element_message(b"/a"),
        element_bundle(bundle(ONE_LATER, element_bundle(bundle(SAME, element_message(b"/b"))))),
        element_message(b"/c", arg("b", BLOB, bytes([1, 2, 3])))),
    "bundle_nested_earlier": bundle(NOON, element_bundle(bundle(ONE_EARLIER, element_message(b"/a")))),
    "bundle_failing_deep_inside": bundle(
        IMMEDIATELY, element_bundle(bundle(SAME, element_bundle(bundle(
            ONE_LATER, element_message(b"/x", arg("i", TEXT, b"no"))))))),
}


def osc_string(text):
    data = text + b"\x00"
    return data + b"\x00" * (-len(data) % 4)


def packet_bundle(tag, *elements):
    return b"#bundle\x00" + struct.pack(">Q", tag) + b"".join(
        struct.pack(">i", len(e)) + e for e in elements)


A = osc_string(b"/a") + osc_string(b",")
EVERY_TAG = (osc_string(b"/all") + osc_string(b",ihfdsbrTFNItcmS[i[s]]") + struct.pack(">i", -2)
             + struct.pack(">q", -3) + struct.pack(">f", 1.5) + struct.pack(">d", -0.25)
             + osc_string(b"hi") + struct.pack(">i", 3) + b"\x01\x02\x03\x00" + b"\x10\x20\x30\x40"
             + struct.pack(">Q", 0xEED225A080000000) + struct.pack(">i", 0x78) + b"\x01\x90\x3c\x64"
             + osc_string(b"symb") + struct.pack(">i", 7) + osc_string(b""))
DECODER_SEEDS = {
    "message_a": A,
    "message_without_type_tags": osc_string(b"/a"),
    "int32_and_text": osc_string(b"/test") + osc_string(b",is") + struct.pack(">i", 1)
    + osc_string(b"hi"),
    "every_encoder_tag": osc_string(b"/k") + osc_string(b",ihfdsbrTFNI") + struct.pack(">i", 7)
    + struct.pack(">q", 8) + struct.pack(">f", 0.5) + struct.pack(">d", 2.5) + osc_string(b"abcd")
    + struct.pack(">i", 4) + b"\xff\x00\x01\x02" + b"\x01\x02\x03\x04",
    "every_view_tag": EVERY_TAG,
    "bundle_empty": packet_bundle(1),
    "bundle_nested": packet_bundle(0xEED225A080000000, A, packet_bundle(0xEED225A080000001, A), A),
    "bundle_zero_in_immediately": packet_bundle(1, packet_bundle(0, A)),
    "bundle_nested_earlier": packet_bundle(5, packet_bundle(4)),
    "blob_negative": osc_string(b"/a") + osc_string(b",b") + b"\x80\x00\x00\x00",
    "blob_beyond": osc_string(b"/a") + osc_string(b",b") + b"\x00\x00\x00\x05\x01\x02\x03\x04",
    "text_without_nul": osc_string(b"/a") + osc_string(b",s") + b"abcd",
    "array_not_closed": osc_string(b"/a") + osc_string(b",[[]"),
    "element_beyond": b"#bundle\x00" + struct.pack(">Q", 1) + struct.pack(">i", 12) + A,
}


# Pattern target: (pattern, address, "//" wildcard on).
PATTERN_SEEDS = {
    "star_in_part": (b"/mixer/*/volume", b"/mixer/3/volume", False),
    "star_across_slash": (b"/foo/*", b"/foo/bar/baz", False),
    "set_range": (b"/voice/[1-4]/note", b"/voice/5/note", False),
    "negated_set_dash": (b"/[!a-][-z]", b"/b-", False),
    "braces": (b"/{start,stop}", b"/stop", False),
    "braces_empty_choices": (b"/{a,}{,b}{}c", b"/abc", False),
    "braces_prefixes": (b"/{ab,a}{c,bc}", b"/abc", False),
    "many_stars": (b"/*a*a*a*b", b"/aaaaaaaaaaaaaaaaaaaaaaab", False),
    "double_slash_on": (b"/a//b", b"/a/x/y/b", True),
    "double_slash_off": (b"/a//b", b"/a//b", False),
    "leading_double_slash": (b"//*/c", b"/x/y/c", True),
    "empty_part": (b"/a/*/b", b"/a//b", False),
    "specials": (b"/a+b.c$(d)\\*", b"/a+b.c$(d)\\xyz", False),
    "high_bytes": (b"/[\x80-\xff]?", b"/\xc3\xa9", False),
    "reversed_range": (b"/[z-a]", b"/a", False),
    "unclosed_set": (b"/[ab/c]", b"/a", False),
    "nested_brace": (b"/{a,{b}}", b"/a", False),
    "wildcard_in_braces": (b"/{a*,b}", b"/a", False),
}


def pattern_bytes(pattern, address, double_slash):
    return bytes([1 if double_slash else 0, len(pattern)]) + pattern + address


def write(directory, seeds):
    shutil.rmtree(directory, ignore_errors=True)
    directory.mkdir()
    for name, data in seeds.items():
        (directory / name).write_bytes(data)


def command_bytes(words):
    return b"\x00".join(w if isinstance(w, bytes) else w.encode() for w in words)


def main():
    write(HERE / "encoder_corpus", {**ENCODER_SEEDS, **BUNDLE_SEEDS})
    write(HERE / "decoder_corpus", DECODER_SEEDS)
    write(HERE / "command_corpus", {n: command_bytes(w) for n, w in COMMAND_SEEDS.items()})
    write(HERE / "pattern_corpus", {n: pattern_bytes(*s) for n, s in PATTERN_SEEDS.items()})


if __name__ == "__main__":
    main()

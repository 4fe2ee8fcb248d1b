// Writes one OSC packet with osc.js (writePacket) and prints its raw bytes on standard output.
// The packet comes as JSON on standard input, in a form that loses nothing:
//   {"message": {"address": "/a", "args": [arg, ...]}}
//   {"bundle": {"time": [seconds, fraction], "elements": [packet, ...]}}
// where each arg is {"type": tag, "value": v} with v by tag:
//   i, c: decimal integer (c: the character's code)   h: decimal string (all 64 bits)
//   f, d: hex of the IEEE 754 binary64 bits            s, S: the text
//   b, m: hex of the bytes                              r: hex of r, g, b, a (a 00 or ff)
//   t: [seconds, fraction]                              T, F, N, I: no value
// and an array is {"array": [arg, ...]}.
// Fails with a line on standard error and exit status 1 when osc.js cannot write the packet.
"use strict";

const osc = require("osc");
const Long = require("long");

function fail(message) {
    process.stderr.write(message + "\n");
    process.exit(1);
}

function argOf(given) {
    if (given.array !== undefined) {
        return given.array.map(argOf);
    }
    const value = given.value;
    switch (given.type) {
    case "i": return {type: "i", value: value};
    case "c": return {type: "c", value: String.fromCharCode(value)};
    case "h": return {type: "h", value: Long.fromString(value)};
    case "f":
    case "d": return {type: given.type, value: Buffer.from(value, "hex").readDoubleBE(0)};
    case "s":
    case "S": return {type: given.type, value: value};
    case "b":
    case "m": return {type: given.type, value: new Uint8Array(Buffer.from(value, "hex"))};
    case "r": {
        const bytes = Buffer.from(value, "hex");
        return {type: "r", value: {r: bytes[0], g: bytes[1], b: bytes[2], a: bytes[3] / 255}};
    }
    case "t": return {type: "t", value: {raw: value}};
    case "T": return {type: "T", value: true};
    case "F": return {type: "F", value: false};
    case "N": return {type: "N", value: null};
    case "I": return {type: "I", value: Infinity};
    default: fail("oscjs_write.js: no writer for tag " + given.type);
    }
    return undefined;
}

function packetOf(given) {
    if (given.bundle !== undefined) {
        return {timeTag: {raw: given.bundle.time}, packets: given.bundle.elements.map(packetOf)};
    }
    return {address: given.message.address, args: given.message.args.map(argOf)};
}

const chunks = [];
process.stdin.on("data", (chunk) => chunks.push(chunk));
process.stdin.on("end", () => {
    try {
        const packet = packetOf(JSON.parse(Buffer.concat(chunks).toString("utf8")));
        process.stdout.write(Buffer.from(osc.writePacket(packet, {metadata: true})));
    } catch (error) {
        fail("osc.js: " + error.message);
    }
});

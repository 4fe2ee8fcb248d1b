// Decodes the one OSC message on standard input with osc.js, raw ("raw") or SLIP-framed
// ("slip", through the slip package that osc.js uses for its own serial and TCP ports), and
// prints what osc.js read, one item a line, in a form that loses nothing:
//   address <hex of the UTF-8 bytes of the address>
//   arg <tag> <value>   i: decimal; h: decimal; f, d: hex of the IEEE 754 binary64 bits;
//                       s: hex of the UTF-8 bytes; b: hex; T, F: true/false; N: null
// With "packet", the raw bytes are one message or one bundle, read with osc.readPacket, and each
// bundle and message is printed in order, a bundle before its elements:
//   bundle <seconds> <fraction> <element count>   the time tag's two fields, decimal
//   message <hex of the address> <argument count>, then its arg lines as above
// Fails with a line on standard error and exit status 1 when osc.js cannot read the bytes.
"use strict";

const osc = require("osc");
const slip = require("slip");

function fail(message) {
    process.stderr.write(message + "\n");
    process.exit(1);
}

function hexOfNumber(number) {
    const bytes = Buffer.alloc(8);
    bytes.writeDoubleBE(number);
    return bytes.toString("hex");
}

function valueText(arg) {
    const value = arg.value;
    switch (arg.type) {
    case "i": return String(value);
    case "h": return value.toString();  // a Long: exact in all 64 bits
    case "f":
    case "d": return hexOfNumber(value);
    case "s": return Buffer.from(value, "utf8").toString("hex");
    case "b": return Buffer.from(value).toString("hex");
    case "T":
    case "F":
    case "N": return String(value);
    default: fail("osc.js read an unexpected tag " + arg.type);
    }
    return "";
}

function packetLines(packet, lines) {
    if (packet.packets !== undefined) {
        const [seconds, fraction] = packet.timeTag.raw;
        lines.push("bundle " + seconds + " " + fraction + " " + packet.packets.length);
        for (const element of packet.packets) {
            packetLines(element, lines);
        }
        return;
    }
    lines.push("message " + Buffer.from(packet.address, "utf8").toString("hex") + " " +
               packet.args.length);
    for (const arg of packet.args) {
        lines.push("arg " + arg.type + " " + valueText(arg));
    }
}

function decode(input, mode) {
    if (mode === "packet") {
        const lines = [];
        packetLines(osc.readPacket(input, {metadata: true}), lines);
        process.stdout.write(lines.join("\n") + "\n");
        return;
    }
    let packets = [input];
    if (mode === "slip") {
        packets = [];
        const decoder = new slip.Decoder({
            onMessage: (frame) => packets.push(frame),
            onError: (_, reason) => fail("slip: " + reason)
        });
        decoder.decode(input);
    } else if (mode !== "raw") {
        fail("usage: oscjs_decode.js raw|slip|packet");
    }
    if (packets.length !== 1) {
        fail("expected one SLIP frame, decoded " + packets.length);
    }
    // osc.js reads a blob at an offset into the underlying ArrayBuffer, ignoring the view's own
    // offset, so it must get bytes that start their own buffer.
    const message = osc.readMessage(new Uint8Array(packets[0]), {metadata: true});
    const lines = ["address " + Buffer.from(message.address, "utf8").toString("hex")];
    for (const arg of message.args) {
        lines.push("arg " + arg.type + " " + valueText(arg));
    }
    process.stdout.write(lines.join("\n") + "\n");
}

const chunks = [];
process.stdin.on("data", (chunk) => chunks.push(chunk));
process.stdin.on("end", () => {
    try {
        decode(new Uint8Array(Buffer.concat(chunks)), process.argv[2]);
    } catch (error) {
        fail("osc.js: " + error.message);
    }
});

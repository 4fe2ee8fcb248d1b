// Reads one OSC packet from standard input with osc.js (readPacket, keeping each argument's
// tag) and writes what it read back out with writePacket, so that a test can see that osc.js
// read every tag and value: the bytes come back unchanged.
// Fails with a line on standard error and exit status 1 when osc.js cannot read the bytes.
"use strict";

const osc = require("osc");

const chunks = [];
process.stdin.on("data", (chunk) => chunks.push(chunk));
process.stdin.on("end", () => {
    try {
        const read = osc.readPacket(new Uint8Array(Buffer.concat(chunks)), {metadata: true});
        process.stdout.write(Buffer.from(osc.writePacket(read, {metadata: true})));
    } catch (error) {
        process.stderr.write("osc.js: " + error.message + "\n");
        process.exit(1);
    }
});

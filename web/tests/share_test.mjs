// The share link's decoder (web/src/share.js) under node, fed fragments as anyone may write
// them: random, cut short, grown, not base64, deflate bombs. Each must end, within a few
// seconds, in a source within the bound or in one of the page's refusals: never a throw.
import assert from "node:assert/strict";
import { test } from "node:test";
import zlib from "node:zlib";

import { kMaxSourceBytes, kTooLarge, kUnreadable, linkFor, sourceFrom } from "../src/share.js";

// ZELK_SHARE_INPUTS gives a longer run by hand.
const kRandomInputs = Number(process.env.ZELK_SHARE_INPUTS ?? 3000);
const kTimeoutMs = 5000;

// A small deterministic generator: a failing input can be made again from its seed.
function random(seed) {
  let state = seed >>> 0 || 1;
  return () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return (state >>> 0) / 2 ** 32;
  };
}

const fragment = (bytes) => "#source=" + Buffer.from(bytes).toString("base64url");

// The decoder's answer for `hash`, checked: a source within the bound, or a refusal.
async function decoded(hash) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no answer in ${kTimeoutMs} ms`)), kTimeoutMs);
  });
  try {
    const answer = await Promise.race([sourceFrom(hash), late]);
    if (answer.source !== undefined) {
      assert.equal(typeof answer.source, "string");
      assert.ok(Buffer.byteLength(answer.source) <= kMaxSourceBytes, "a source over the bound");
    } else {
      assert.ok([kTooLarge, kUnreadable].includes(answer.refused), `answer ${answer.refused}`);
    }
    return answer;
  } finally {
    clearTimeout(timer);
  }
}

test("a link made for a source brings it back, up to the bound", async () => {
  for (const source of ["", "mov 1, [10]\nexit [10]\n", "; ÄÖÜ €\n".repeat(1000),
                        "a".repeat(kMaxSourceBytes)]) {
    const link = await linkFor(source, "http://x/#old");
    assert.deepEqual(await decoded(link.slice(link.indexOf("#"))), { source });
  }
  assert.equal(await sourceFrom(""), null);
  assert.equal(await sourceFrom("#other"), null);
});

test("a link can carry a run: the lines typed, the breakpoints and a step", async () => {
  const source = "readint [10]\nexit [10]\n";
  const rows = [
    [{ input: ["42", "", "ÄÖÜ x"], breakpoints: [2, 10], step: 1234 },
     { input: ["42", "", "ÄÖÜ x"], breakpoints: [2, 10], step: 1234 }],
    [{ step: 0 }, { step: 0 }],
    [{ input: [], breakpoints: [], step: -1 }, {}],
  ];
  for (const [run, expected] of rows) {
    const link = await linkFor(source, "http://x/", run);
    assert.deepEqual(await decoded(link.slice(link.indexOf("#"))), { source, ...expected });
  }
  // Malformed parts are left out; the source still comes.
  const base = (await linkFor(source, "http://x/")).slice("http://x/".length);
  const bomb = zlib.deflateSync(Buffer.alloc(kMaxSourceBytes + 1, 32)).toString("base64url");
  for (const extra of ["&step=1e9", "&step=-3", "&step=9999999999999999", "&breakpoints=2..3",
                       "&input=!!", `&input=${bomb}`, "&nosuch=1", "&"]) {
    assert.deepEqual(await decoded(base + extra), { source }, extra);
  }
});

test("a deflate bomb is refused once it passes the bound, without inflating the rest", async () => {
  // 300 MB of lines from a 0.4 MB fragment; and the bound's byte over it.
  const line = Buffer.from(";" + " ".repeat(65534) + "\n");
  const bomb = zlib.deflateSync(Buffer.concat(Array(4578).fill(line)), { level: 9 });
  const hash = fragment(bomb);
  assert.ok(hash.length < 410000, `${hash.length} characters`);
  const before = process.memoryUsage().rss;
  const started = performance.now();
  assert.deepEqual(await decoded(hash), { refused: kTooLarge });
  assert.ok(performance.now() - started < 2000, "the whole bomb was inflated");
  assert.ok(process.memoryUsage().rss - before < 64 * 1024 * 1024, "the whole bomb was kept");
  const over = zlib.deflateSync(Buffer.alloc(kMaxSourceBytes + 1, 0x61));
  assert.deepEqual(await decoded(fragment(over)), { refused: kTooLarge });
  // Longer than any link the page makes for a source within the bound.
  assert.deepEqual(await decoded("#source=" + "A".repeat(2 * kMaxSourceBytes)),
                   { refused: kTooLarge });
});

test("a cut, damaged or foreign fragment is refused", async () => {
  const good = zlib.deflateSync(Buffer.from("mov 1, [10]\nexit [10]\n".repeat(50)));
  const cases = [
    "#source=", "#source=A", "#source=!!!!", "#source=ab cd", "#source=%41%42",
    "#source=" + "+/+/", "#source=" + "=".repeat(8),
    fragment(good.subarray(0, good.length - 5)),             // cut short
    fragment(good.subarray(0, 2)),                            // the header alone
    fragment(zlib.gzipSync(Buffer.from("exit 1\n"))),         // another wrapping
    fragment(zlib.deflateRawSync(Buffer.from("exit 1\n"))),
    fragment(zlib.deflateSync(Buffer.from([0x66, 0xff, 0xfe, 0x0a]))),  // no UTF-8
  ];
  for (const hash of cases) {
    const answer = await decoded(hash);
    assert.equal(answer.source, undefined, `${hash.slice(0, 40)} gave a source`);
  }
});

test(`${kRandomInputs} random and mutated fragments each end in a source or a refusal`, async () => {
  const next = random(20270104);
  const byte = () => Math.floor(next() * 256);
  const seeds = [
    zlib.deflateSync(Buffer.from("loop: add [10], 1\njmp loop, backward\n".repeat(40))),
    zlib.deflateSync(Buffer.alloc(kMaxSourceBytes + 4096, 0x20), { level: 9 }),
    zlib.deflateSync(Buffer.from("; ÄÖÜ\n.string [100], \"x\"\nprintln [100]\n")),
  ];
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_+/=%#. ";
  for (let i = 0; i < kRandomInputs; ++i) {
    let hash;
    const kind = i % 4;
    if (kind === 0) {  // random bytes, as base64url
      hash = fragment(Array.from({ length: Math.floor(next() * 600) }, byte));
    } else if (kind === 1) {  // random text over base64's alphabet and beyond it
      hash = "#source=" + Array.from({ length: Math.floor(next() * 300) },
                                     () => alphabet[Math.floor(next() * alphabet.length)]).join("");
    } else {  // a real stream, its bytes changed, cut or grown (what follows its end may be read
      // past by one platform and refused by another: either answer holds)
      const bytes = Buffer.from(seeds[Math.floor(next() * seeds.length)]);
      for (let n = Math.floor(next() * 4); n >= 0; --n) {
        bytes[Math.floor(next() * bytes.length)] = byte();
      }
      const cut = kind === 2 ? Math.floor(next() * bytes.length) : bytes.length;
      const grown = kind === 3 ? Buffer.from(Array.from({ length: Math.floor(next() * 16) }, byte))
                               : Buffer.alloc(0);
      hash = fragment(Buffer.concat([bytes.subarray(0, cut), grown]));
    }
    try {
      await decoded(hash);
    } catch (error) {
      error.message += ` (input ${i}: ${hash.slice(0, 80)})`;
      throw error;
    }
  }
});

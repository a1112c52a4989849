// The source in the link's fragment: deflated, then base64url, behind "#source=". A link brings
// back at most kMaxSourceBytes of text: it is inflated a piece at a time and given up at the
// bound, so that a small fragment that would inflate to hundreds of MB costs no more than that.
// After it, a run can follow: "&input=" the lines typed (packed as the source, and bound alike),
// "&breakpoints=" their lines (3.7.12) and "&step=" the step of the run to open paused at.
const kPrefix = "#source=";
export const kMaxSourceBytes = 1024 * 1024;
// Deflate's stored blocks add a few bytes in 64 KiB and base64 a third: no link the page makes
// for a source within the bound is longer.
const kMaxFragmentChars = Math.ceil(((kMaxSourceBytes * 1.01 + 64) * 4) / 3);

export const kTooLarge = "The link's source is over 1 MB (1,048,576 bytes), more than a link " +
                         "may bring: it was not loaded.";
export const kUnreadable = "The link's source could not be read (the link is cut short or " +
                           "damaged): it was not loaded.";

async function pipe(bytes, transform) {
  const stream = new Blob([bytes]).stream().pipeThrough(transform);
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

function toBase64Url(bytes) {
  let text = "";
  for (const b of bytes) text += String.fromCharCode(b);
  return btoa(text).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

// null for a text that is not base64url.
function fromBase64Url(text) {
  if (!/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1) return null;
  const plain = atob(text.replace(/-/g, "+").replace(/_/g, "/"));
  return Uint8Array.from(plain, (c) => c.charCodeAt(0));
}

// The inflated bytes, or null once they pass `limit` (the rest is never inflated).
async function inflateWithin(bytes, limit) {
  const reader = new Blob([bytes]).stream().pipeThrough(new DecompressionStream("deflate"))
                   .getReader();
  const pieces = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.length;
    if (size > limit) {
      await reader.cancel().catch(() => {});
      return null;
    }
    pieces.push(value);
  }
  const all = new Uint8Array(size);
  let at = 0;
  for (const piece of pieces) {
    all.set(piece, at);
    at += piece.length;
  }
  return all;
}

async function pack(text) {
  return toBase64Url(await pipe(new TextEncoder().encode(text), new CompressionStream("deflate")));
}

// The text packed in `field`, or null once it is over the bound or no UTF-8.
async function unpack(field) {
  if (field.length > kMaxFragmentChars) return null;
  const packed = fromBase64Url(field);
  if (packed === null) return null;
  const bytes = await inflateWithin(packed, kMaxSourceBytes);
  if (bytes === null) return null;
  return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
}

// `run`, where given: {input: the lines typed, breakpoints: their lines, step: a step number}.
export async function linkFor(source, base, run = {}) {
  let link = base.split("#")[0] + kPrefix + await pack(source);
  if (run.input?.length) link += "&input=" + await pack(run.input.join("\n"));
  if (run.breakpoints?.length) link += "&breakpoints=" + run.breakpoints.join(".");
  if (Number.isSafeInteger(run.step) && run.step >= 0) link += "&step=" + run.step;
  return link;
}

// The run's parts of a fragment, as linkFor writes them; what is malformed is left out.
async function runFrom(fields) {
  const run = {};
  for (const field of fields) {
    const [name, value = ""] = field.split("=", 2);
    if (name === "input") {
      const text = await unpack(value).catch(() => null);
      if (text !== null) run.input = text.split("\n");
    } else if (name === "breakpoints" && /^\d+(\.\d+)*$/.test(value)) {
      run.breakpoints = value.split(".").map(Number).filter((line) => line >= 1);
    } else if (name === "step" && /^\d{1,15}$/.test(value)) {
      run.step = Number(value);
    }
  }
  return run;
}

// What a fragment carries: null when it carries no source, {source} for one within the bound
// (with input, breakpoints and step where the link has them), {refused} (the page's message) for
// one over it or one that does not unpack as UTF-8 text.
export async function sourceFrom(hash) {
  if (!hash.startsWith(kPrefix)) return null;
  const [text, ...fields] = hash.slice(kPrefix.length).split("&");
  if (text.length > kMaxFragmentChars) return { refused: kTooLarge };
  try {
    const packed = fromBase64Url(text);
    if (packed === null) return { refused: kUnreadable };
    const bytes = await inflateWithin(packed, kMaxSourceBytes);
    if (bytes === null) return { refused: kTooLarge };
    const source = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
    return { source, ...await runFrom(fields) };
  } catch {
    return { refused: kUnreadable };
  }
}

// The source in the link's fragment: deflated, then base64url, behind "#source=". A link brings
// back at most kMaxSourceBytes of text: it is inflated a piece at a time and given up at the
// bound, so that a small fragment that would inflate to hundreds of MB costs no more than that.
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

export async function linkFor(source, base) {
  const packed = await pipe(new TextEncoder().encode(source), new CompressionStream("deflate"));
  return base.split("#")[0] + kPrefix + toBase64Url(packed);
}

// What a fragment carries: null when it carries no source, {source} for one within the bound,
// {refused} (the page's message) for one over it or one that does not unpack as UTF-8 text.
export async function sourceFrom(hash) {
  if (!hash.startsWith(kPrefix)) return null;
  const text = hash.slice(kPrefix.length);
  if (text.length > kMaxFragmentChars) return { refused: kTooLarge };
  try {
    const packed = fromBase64Url(text);
    if (packed === null) return { refused: kUnreadable };
    const bytes = await inflateWithin(packed, kMaxSourceBytes);
    if (bytes === null) return { refused: kTooLarge };
    return { source: new TextDecoder("utf-8", { fatal: true }).decode(bytes) };
  } catch {
    return { refused: kUnreadable };
  }
}

// The source in the link's fragment: deflated, then base64url, behind "#source=".
const kPrefix = "#source=";

async function pipe(bytes, transform) {
  const stream = new Blob([bytes]).stream().pipeThrough(transform);
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

function toBase64Url(bytes) {
  let text = "";
  for (const b of bytes) text += String.fromCharCode(b);
  return btoa(text).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

function fromBase64Url(text) {
  const plain = atob(text.replace(/-/g, "+").replace(/_/g, "/"));
  return Uint8Array.from(plain, (c) => c.charCodeAt(0));
}

export async function linkFor(source, base) {
  const packed = await pipe(new TextEncoder().encode(source), new CompressionStream("deflate"));
  return base.split("#")[0] + kPrefix + toBase64Url(packed);
}

// The source a fragment carries, or null when it carries none (or one that does not unpack).
export async function sourceFrom(hash) {
  if (!hash.startsWith(kPrefix)) return null;
  try {
    const bytes = await pipe(fromBase64Url(hash.slice(kPrefix.length)),
                             new DecompressionStream("deflate"));
    return new TextDecoder().decode(bytes);
  } catch {
    return null;
  }
}

// What the page's workers tell of a failure: `failure(error)` is the text an answer's `failed`
// gives. Importing this also has what fails outside a call (the loader gives up on the module)
// posted as {failed} the same way, and not left uncaught.
export function failure(error) {
  if (typeof WebAssembly.Exception === "function" && error instanceof WebAssembly.Exception) {
    return "an exception the module did not handle";
  }
  // The loader's advice on its own build is no use to the page's reader.
  return String(error?.message ?? error).replace(/\.?\s*Build with -s ASSERTIONS=1.*$/s, "");
}

self.addEventListener("error", (event) => {
  event.preventDefault();
  self.postMessage({ failed: failure(event.error ?? event.message) });
});
self.addEventListener("unhandledrejection", (event) => {
  event.preventDefault();
  self.postMessage({ failed: failure(event.reason) });
});

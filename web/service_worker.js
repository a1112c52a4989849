// The site kept for use offline: each answer of the network is kept as it comes, and a request
// the network cannot answer gets the one kept. The network comes first, so that a new build is
// seen at the next load; the whole site is fetched at the first visit, the help's and the tests'
// module and the reference with it, so that every part of the page works offline after it.
const kCache = "zelk-playground";
const kSite = ["./", "index.html", "style.css", "playground.js", "worker.js", "zelk-playground.js",
               "zelk-playground.wasm", "help_worker.js", "tests_worker.js",
               "zelk-tools.js", "zelk-tools.wasm", "examples.json", "reference.html", "favicon.ico", "LICENSE"];

self.addEventListener("install", (event) => {
  event.waitUntil(caches.open(kCache).then((cache) => cache.addAll(kSite)));
  self.skipWaiting();
});

self.addEventListener("activate", (event) => {
  event.waitUntil(self.clients.claim());
});

self.addEventListener("fetch", (event) => {
  const request = event.request;
  if (request.method !== "GET" || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith((async () => {
    const cache = await caches.open(kCache);
    try {
      const response = await fetch(request);
      if (response.ok) await cache.put(request, response.clone());
      return response;
    } catch (error) {
      // A page's query (?embed) is the same page.
      const kept = await cache.match(request, { ignoreSearch: request.mode === "navigate" });
      if (kept) return kept;
      throw error;
    }
  })());
});

// The help's worker: the language features' module (help_module.js) behind messages
// {id, method, args} answered {id, result} or {id, failed}. It holds the last analysis of the
// editor's document.
import { Help } from "./help_module.js";

const loaded = (async () => {
  self.importScripts("zelk-tools.js");
  return Help.load();
})();

self.onmessage = async (event) => {
  const { id, method, args } = event.data;
  try {
    const help = await loaded;
    self.postMessage({ id, result: help[method](...args) });
  } catch (error) {
    self.postMessage({ id, failed: String(error?.message ?? error) });
  }
};

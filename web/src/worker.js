// The page's worker: the machine, behind messages {id, method, args} answered {id, result} or
// {id, error}. A call runs to its end before the next is taken.
import { Machine } from "./machine.js";

self.importScripts("zelk-playground.js");
const loaded = Machine.load();

self.onmessage = async (event) => {
  const { id, method, args } = event.data;
  const machine = await loaded;
  try {
    self.postMessage({ id, result: machine[method](...args) });
  } catch (error) {
    self.postMessage({ id, error: String(error) });
  }
};

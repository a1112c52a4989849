// The tests panel's worker: zelk-test's grader (zelk-tools.js, the module the help's worker
// loads too, taken with this worker the first time the panel is used), behind messages
// {id, method, args} answered {id, result} or {id, failed}. A suite's grading may take a while; the page goes on meanwhile.
import { Grader } from "./tests_grader.js";
import { failure } from "./worker_failure.js";

const loaded = (async () => {
  self.importScripts("zelk-tools.js");
  return Grader.load();
})();

self.onmessage = async (event) => {
  const { id, method, args } = event.data;
  let answer;
  try {
    const grader = await loaded;
    answer = { id, result: grader[method](...args) };
  } catch (error) {
    answer = { id, failed: failure(error) };
  }
  self.postMessage(answer);
};

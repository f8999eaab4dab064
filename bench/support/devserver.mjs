// Starts quillnook-devserver for a benchmark over a prepared data folder and a built page, and
// answers once it listens.
import { spawn } from "node:child_process";

export function startDevserver(devserver, dataDir, pageDir, env = process.env) {
  const child = spawn(devserver, ["--data-dir", dataDir, "--port", "0", "--ui", pageDir], {
    stdio: ["ignore", "pipe", "inherit"],
    env,
  });
  return new Promise((done, fail) => {
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const line = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
      if (line) done({ url: line[1], child });
    });
    child.once("exit", (code) => fail(new Error(`devserver exited with ${code}`)));
  });
}

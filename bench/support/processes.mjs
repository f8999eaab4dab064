// The processes a bench started and their memory, read from /proc.
import { readdirSync, readFileSync } from "node:fs";

/** Every descendant of `of` (this process by default) by pid, `of` itself left out. */
export function descendants(of = process.pid) {
  const parents = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      parents.set(
        Number(name),
        Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]),
      );
    } catch {
      // gone meanwhile
    }
  }
  const mine = new Set([of]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, parent] of parents)
      if (!mine.has(pid) && mine.has(parent)) (mine.add(pid), (grew = true));
  }
  mine.delete(of);
  return mine;
}

/** A process's memory figure from /proc/<pid>/status in bytes (VmRSS, or VmHWM, ...); 0 when gone. */
export function residentOf(pid, field = "VmRSS") {
  try {
    const line = readFileSync(`/proc/${pid}/status`, "utf8").match(
      new RegExp(`${field}:\\s+(\\d+) kB`),
    );
    return line ? Number(line[1]) * 1024 : 0;
  } catch {
    return 0;
  }
}

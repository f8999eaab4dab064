// Main-thread blocking, measured from inside a page where no Long Tasks API exists (WebKitGTK):
// a 10 ms interval records each tick that came over 50 ms late, and animation frames record each
// gap over 50 ms. Loaded as it is into Chromium and the real window, so both count alike.
// window.__blocking.between(from, to) sums up what started in [from, to) of performance.now().
(() => {
  if (window.__blocking) return;
  const TICK = 10;
  const OVER = 50;
  const blocks = [];
  const gaps = [];
  let last = performance.now();
  setInterval(() => {
    const now = performance.now();
    const late = now - last - TICK;
    if (late > OVER) blocks.push({ at: last, late });
    last = now;
  }, TICK);
  let frame = performance.now();
  const onFrame = (now) => {
    if (now - frame > OVER) gaps.push({ at: frame, gap: now - frame });
    frame = now;
    requestAnimationFrame(onFrame);
  };
  requestAnimationFrame(onFrame);
  const within = (list, from, to) =>
    list.filter((entry) => entry.at >= from && entry.at < to);
  window.__blocking = {
    between(from, to) {
      const late = within(blocks, from, to).map((entry) => entry.late);
      const gap = within(gaps, from, to).map((entry) => entry.gap);
      return {
        blocks: late.length,
        longest: late.length ? Math.max(...late) : 0,
        frameGaps: gap.length,
        longestGap: gap.length ? Math.max(...gap) : 0,
      };
    },
    // Blocks over 50 ms in each `step` ms from `from`.
    perStep(from, to, step) {
      const counts = Array.from(
        { length: Math.ceil((to - from) / step) },
        () => 0,
      );
      for (const entry of within(blocks, from, to))
        counts[Math.floor((entry.at - from) / step)] += 1;
      return counts;
    },
  };
})();

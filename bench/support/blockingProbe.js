// Main-thread blocking, measured from inside a page where no Long Tasks API exists (WebKitGTK):
// a 10 ms interval records each tick that came over 50 ms late, and animation frames record each
// gap over 50 ms. Loaded as it is into Chromium and the real window, so both count alike.
// window.__blocking.between(from, to) sums up what started in [from, to) of performance.now().
// The page's test build records spans of its own work into window.__qnStages once it exists
// (ui/src/stageTiming.ts); attribute(from, to) sums, over the blocks, the time each stage held
// within them, and marks the blocks in which the page drew a frame (style, layout and paint).
(() => {
  if (window.__blocking) return;
  const TICK = 10;
  const OVER = 50;
  const blocks = [];
  const gaps = [];
  const frames = [];
  const afterFrame = new MessageChannel();
  window.__qnStages = [];
  let last = performance.now();
  setInterval(() => {
    const now = performance.now();
    const late = now - last - TICK;
    if (late > OVER) blocks.push({ at: last, late, end: now });
    last = now;
  }, TICK);
  let frame = performance.now();
  const onFrame = (now) => {
    if (now - frame > OVER) gaps.push({ at: frame, gap: now - frame });
    frame = now;
    frames.push(performance.now());
    // From the frame's callbacks to the next task: mostly the engine's style, layout and paint.
    const drawn = performance.now();
    afterFrame.port2.onmessage = () => window.__qnStages.push({ stage: "frame", start: drawn, end: performance.now() });
    afterFrame.port1.postMessage(0);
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
    // The late ticks begun in [from, to).
    entries(from, to) {
      return within(blocks, from, to);
    },
    // Per stage, the ms of blocks it held and the blocks it was in; the rest is the engine's.
    attribute(from, to) {
      const list = within(blocks, from, to);
      const stages = {};
      let blockMs = 0;
      let ours = 0;
      let withFrame = 0;
      let without = 0;
      const longest = [];
      for (const block of list) {
        const start = block.at;
        blockMs += block.end - start;
        let held = 0;
        const names = {};
        for (const span of window.__qnStages) {
          const overlap = Math.min(span.end, block.end) - Math.max(span.start, start);
          if (overlap <= 0) continue;
          if (span.stage !== "frame") held += overlap;
          names[span.stage] = (names[span.stage] ?? 0) + overlap;
        }
        for (const [name, ms] of Object.entries(names)) {
          const entry = (stages[name] ??= { ms: 0, blocks: 0 });
          entry.ms += ms;
          entry.blocks += 1;
        }
        ours += Math.min(held, block.end - start);
        if (held === 0) without += 1;
        const drew = frames.some((at) => at >= start && at <= block.end);
        if (drew) withFrame += 1;
        longest.push({ at: Math.round(start - from), ms: Math.round(block.end - start), drew, stages: Object.fromEntries(Object.entries(names).map(([k, v]) => [k, Math.round(v)])) });
      }
      longest.sort((a, b) => b.ms - a.ms);
      for (const entry of Object.values(stages)) entry.ms = Math.round(entry.ms);
      return { blocks: list.length, blockMs: Math.round(blockMs), oursMs: Math.round(ours), withoutStage: without, withFrame, stages, longest: longest.slice(0, 12) };
    },
    // Per stage, its spans begun in [from, to): how many, and their ms in all.
    totals(from, to) {
      const sums = {};
      for (const span of window.__qnStages) {
        if (span.start < from || span.start >= to) continue;
        const entry = (sums[span.stage] ??= { count: 0, ms: 0 });
        entry.count += 1;
        entry.ms += span.end - span.start;
      }
      for (const entry of Object.values(sums)) entry.ms = Math.round(entry.ms);
      return sums;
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

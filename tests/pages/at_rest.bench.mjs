// What a main window left open costs while nothing happens: the renderer's busy time per
// second on each page, from Chromium's own task accounting, with the fake guard answering the
// same status every second. Not a test; run by hand:
//
//   sh tests/pages/netns.sh node tests/pages/at_rest.bench.mjs [seconds]
//
// DORV_BIN_DIR picks the build whose page table is measured.

import { HOUR, MIN, STEAM, T, openMain, snapshot, startMain } from "./lib/main.mjs";

const seconds = Number(process.argv[2] ?? 10);

const states = [
  ["today", "1", snapshot({
    bankMs: 45 * MIN, sealed: [STEAM, { name: "Discord", exes: ["discord.exe"] }],
    todayLog: [{ from: T - 2 * HOUR, to: T - HOUR, list: "work", app: "VS Code" },
      { from: T - HOUR, to: T - 30 * MIN, list: "sealed", app: "Steam" }],
  })],
  ["apps", "2", snapshot({ removals: [{ app: "Steam", at: T + 9 * MIN }], sealedSites: ["reddit.com"], workSites: ["github.com"] })],
  ["rules", "3", snapshot()],
  ["lock", "4", snapshot({ lockedNow: true, lockUntil: T + 3 * HOUR, lockKind: "time", schedule: [{ days: 31, fromMin: 540, toMin: 1020 }] })],
];

const world = await startMain();
try {
  for (const [name, key, state] of states) {
    world.snapshot = state;
    const page = await openMain(world, { at: T });
    await page.keyboard.press(key);
    await page.waitForTimeout(2000);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Performance.enable");
    const busy = async () => {
      const { metrics } = await cdp.send("Performance.getMetrics");
      const get = (n) => metrics.find((m) => m.name === n)?.value ?? 0;
      return { task: get("TaskDuration"), script: get("ScriptDuration"), layout: get("LayoutDuration"), style: get("RecalcStyleDuration") };
    };
    const a = await busy();
    await page.waitForTimeout(seconds * 1000);
    const b = await busy();
    const per = (k) => (((b[k] - a[k]) / seconds) * 1000).toFixed(2);
    console.log(`${name.padEnd(6)} task ${per("task")} ms/s  script ${per("script")}  style ${per("style")}  layout ${per("layout")}`);
    await page.close();
  }
} finally {
  await world.close();
}

// The seal screen as a user meets it: an error that only said the guard was away goes once it
// answers again.

import assert from "node:assert/strict";
import { test } from "node:test";

import { MIN, sealSuite, snapshot, view } from "./lib/seal.mjs";

const suite = sealSuite();
const { guardState, openSeal, redraw, click } = suite;

const BANK_EMPTY = "The bank is empty. Work earns play: 25 minutes of work buys 10 minutes.";

test("an error that only said the guard was away goes once it answers again; a refusal stays", async () => {
  guardState.snapshot = snapshot({ bankMs: 45 * MIN });
  const page = await openSeal("app=Steam&ended=0&card=0");
  await suite.stopGuard();
  await click(page, "#open");
  assert.equal((await view(page)).error, "guard-not-running");
  await redraw(page);
  await suite.startGuard();
  await redraw(page);
  assert.equal((await view(page)).error, "");

  guardState.on.open = { ok: false, error: BANK_EMPTY };
  await click(page, "#open");
  await suite.stopGuard();
  await redraw(page);
  await suite.startGuard();
  await redraw(page);
  assert.equal((await view(page)).error, BANK_EMPTY);
});

// The demo app's script (tools/demo-runtime) in Chromium: what it does when the station's answer
// cannot be read. A page that throws while it starts is sent back to the Player's error view.
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, expect, it } from "vitest";
import { launchChromium, startServer, type TestServer } from "./harness";

const APP_JS = readFileSync(
  path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../tools/demo-runtime/app/assets/app.js"),
  "utf8",
);
const STATE = {
  pump: { setpoint: 40, running: true, changedAt: null },
  settings: { stationLabel: "North", alarmThreshold: 80, mode: "auto", schedule: "weekly", alarmEmail: false },
};

let browser: Browser;
let server: TestServer;

beforeAll(async () => {
  [browser, server] = await Promise.all([launchChromium(), startServer()]);
  server.html(
    "/",
    '<span id="link-status">Connecting…</span><span data-bind="pump.status"></span>' +
      '<script src="/assets/app.js"></script>',
  );
  server.route("/assets/app.js", (_req, res) => {
    res.writeHead(200, { "content-type": "text/javascript" });
    res.end(APP_JS);
  });
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

async function linkStatusWith(answer: "whole" | "cut short"): Promise<{ status: string | null; errors: string[] }> {
  server.route("/api/state", (_req, res) => {
    const body = JSON.stringify(STATE);
    res.writeHead(200, { "content-type": "application/json", "content-length": String(body.length) });
    if (answer === "whole") return void res.end(body);
    // Half the promised body, then the connection goes away.
    res.write(body.slice(0, body.length / 2), () => res.destroy());
  });
  const page = await browser.newPage();
  const errors: string[] = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(server.origin + "/");
  await expect.poll(() => page.locator("#link-status").textContent()).not.toBe("Connecting…");
  const status = await page.locator("#link-status").textContent();
  await page.close();
  return { status, errors };
}

it.each([
  ["whole", "Online"],
  ["cut short", "Offline"],
] as const)("an answer %s shows the link %s and throws nothing", async (answer, shown) => {
  expect(await linkStatusWith(answer)).toEqual({ status: shown, errors: [] });
});

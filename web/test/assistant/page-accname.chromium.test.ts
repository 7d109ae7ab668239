// The role and name computation against cases written from the W3C Accessible
// Name and HTML-AAM documents (fixtures/page/accname.html), and the snapshot's
// quick names against the library's on every shown element of the fixtures.
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, expect, it } from "vitest";
import { launchChromium, startServer, type TestServer } from "../harness";
import { runBundle } from "../run-bundles.mjs";
import { openWithTools, serveFixtures, serveTools } from "./fixtures/page/support";

let browser: Browser;
let server: TestServer;
let bundle: string;

beforeAll(async () => {
  [browser, server, bundle] = await Promise.all([launchChromium(), startServer(), runBundle("page-tools")]);
  serveFixtures(server, ["accname.html", "names.html", "snapshot.html", "actions.html"]);
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

// Cases where the library's answer differs from the documents, as measured.
const KNOWN_DIFFERENCES: string[] = [];

it("agrees with the documented names except for the known differences", async () => {
  const page = await browser.newPage();
  await openWithTools(page, `${server.origin}/fixtures/accname.html`, serveTools(server, bundle));
  const cases: { name: string; expected: string; actual: string; inSnapshot: string }[] = await page.evaluate(() =>
    (window as any).__page.accnameCases(document),
  );
  const differing = cases.filter((c) => c.expected !== c.actual || c.inSnapshot !== c.actual);
  console.log(`accessible names: ${cases.length - differing.length} of ${cases.length} cases agree`);
  for (const c of differing)
    console.log(
      `  ${c.name}: expected ${JSON.stringify(c.expected)}, got ${JSON.stringify(c.actual)} (snapshot ${JSON.stringify(c.inSnapshot)})`,
    );
  expect(differing.map((c) => c.name)).toEqual(KNOWN_DIFFERENCES);
});

it.each(["names.html", "accname.html", "snapshot.html", "actions.html"])(
  "names every shown element of %s as the library does",
  async (fixture) => {
    const page = await browser.newPage();
    await openWithTools(page, `${server.origin}/fixtures/${fixture}`, serveTools(server, bundle));
    const { checked, differing } = await page.evaluate(() => (window as any).__page.nameDisagreements(document));
    expect(checked).toBeGreaterThan(10);
    expect(differing).toEqual([]);
  },
);

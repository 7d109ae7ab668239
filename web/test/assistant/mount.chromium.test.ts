import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { PART_LOAD_LIMIT_MS } from "../../runtime-ai/lazy/load";
import { DEPLOYMENT_LOOKUP_LIMIT_MS } from "../../runtime-ai/mount/deployment";
import { distFile, launchChromium, startServer, type TestServer } from "../harness";
import { openPage } from "./assistant-harness";

// Test-only: keeps the closed shadow root reachable, and counts bridge calls by handler.
const SPY = `
(() => {
  const attach = Element.prototype.attachShadow;
  Element.prototype.attachShadow = function (init) {
    const root = attach.call(this, init);
    if (this.hasAttribute("data-player-ai")) window.__shadow = root;
    return root;
  };
})();
`;

const SNAPSHOT = {
  kind: "quinlet-player",
  language: "en",
  theme: "light",
  ai: null,
};

let browser: Browser;
let server: TestServer;
let script: string;
// The parts the Player hands over to the assistant's part loader. The fake bridge fetches each from
// the test server when it is asked for: its text (2 MB) in every page's init script cost about a
// second per page.
const PARTS = ["react-runtime", "assistant-panel", "assistant-markdown"];
let parts: Record<string, string>;

beforeAll(async () => {
  [browser, server] = await Promise.all([launchChromium(), startServer()]);
  script = distFile("runtime-ai/player-ai.js");
  parts = Object.fromEntries(PARTS.map((name) => [name, distFile(`runtime-ai/parts/${name}.js`)]));
  for (const name of PARTS) {
    server.route(`/__parts/${name}`, (_req, res) => {
      res.writeHead(200, { "content-type": "text/javascript; charset=utf-8" });
      res.end(parts[name]);
    });
  }
  for (const path of ["/", "/pages/report/", "/pages/report/detail", "/settings"]) server.html(path, "<p>app</p>");
  server.html("/pages/framed", `<iframe src="/pages/report/"></iframe>`);
  server.route("/api/deployment", async (_req, res) => {
    await deploymentHeld;
    res.writeHead(deploymentStatus, { "content-type": "application/json" });
    res.end(deploymentBody);
  });
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

let deploymentStatus = 200;
let deploymentHeld: Promise<void> = Promise.resolve();
let deploymentBody = JSON.stringify({ deployment: { currentKey: "key-7" } });

async function open(
  path: string,
  options: { bridge?: boolean; answer?: unknown; holdParts?: boolean; clock?: boolean } = {},
): Promise<Page> {
  const { page } = await openPage(browser, { bridge: options.bridge });
  // The page's timers under the test's hand, for limits of a minute and more.
  if (options.clock) await page.clock.install();
  await page.addInitScript(SPY);
  if (options.answer !== null) {
    await page.addInitScript(
      ([answer, names]) => {
        // Taken before the page's own scripts run.
        const get = window.fetch.bind(window);
        (window as any).__autoAnswer = {
          quinletPlayerGetAiConfig: [true, answer],
          quinletPlayerOpenSettings: [true, null],
          ...(names === null
            ? {}
            : {
                // Like the Player: the part's text is evaluated into the page, then the call answers.
                quinletPlayerAssistantPart: (name: string) =>
                  names.includes(name)
                    ? [
                        true,
                        get(`/__parts/${name}`)
                          .then((response) => response.text())
                          .then((text) => {
                            (0, eval)(text);
                            return null;
                          }),
                      ]
                    : [false, new Error("Unknown assistant part.")],
              }),
        };
      },
      [options.answer ?? SNAPSHOT, options.holdParts ? null : PARTS] as const,
    );
  }
  await page.goto(server.origin + path);
  return page;
}

const evaluate = (page: Page) => page.evaluate((text) => (0, eval)(text), script);
const hosts = (page: Page) => page.evaluate(() => document.querySelectorAll("[data-player-ai]").length);
const configCalls = (page: Page) =>
  page.evaluate(
    () => ((window as any).__calls ?? []).filter((c: any) => c.handlerName === "quinletPlayerGetAiConfig").length,
  );
const launcherName = (page: Page) =>
  page.evaluate(() => (window as any).__shadow?.querySelector(".player-launcher")?.getAttribute("aria-label") ?? null);
const partCalls = (page: Page) =>
  page.evaluate(() =>
    ((window as any).__calls ?? [])
      .filter((c: any) => c.handlerName === "quinletPlayerAssistantPart")
      .map((c: any) => ({ id: c.id, name: c.args[0] })),
  );
const panelShown = (page: Page) =>
  page.evaluate(() => (window as any).__shadow?.querySelector("section.player-panel") != null);
// The panel's code comes on the first click: wait for the panel itself.
async function openPanel(page: Page): Promise<void> {
  await page.evaluate(() => (window as any).__shadow.querySelector(".player-launcher").click());
  await expect.poll(() => panelShown(page)).toBe(true);
}

describe("the mount", () => {
  it("mounts once under html with a closed shadow root holding the container and the cursor, its sheets adopted", async () => {
    const page = await open("/pages/report/");
    await evaluate(page);
    await evaluate(page);
    await expect.poll(() => launcherName(page)).toBe("Open app assistant");
    const shape = await page.evaluate(() => {
      const host = document.querySelector("[data-player-ai]")!;
      const root = (window as any).__shadow as ShadowRoot;
      return {
        parent: host.parentElement === document.documentElement,
        shadowRoot: host.shadowRoot,
        children: Array.from(root.children, (c) => c.tagName.toLowerCase() + (c.className ? "." + c.className : "")),
        // The launcher's sheet, then the cursor's; no style element, which a page policy may refuse.
        sheets: root.adoptedStyleSheets.map((sheet) => {
          const text = Array.from(sheet.cssRules, (rule) => rule.cssText).join("\n");
          return [text.includes(".player-launcher"), text.includes(".player-cursor")];
        }),
        flag: (window as any).__playerAiMounted,
      };
    });
    expect(shape).toEqual({
      parent: true,
      shadowRoot: null,
      children: ["div", "div.player-cursor"],
      sheets: [
        [true, false],
        [false, true],
      ],
      flag: true,
    });
    expect(await hosts(page)).toBe(1);
    expect(await configCalls(page)).toBe(1);
    expect(await partCalls(page)).toEqual([]);
    await page.context().close();
  });

  it("styles the launcher with its own sheet, and the panel's sheet comes with the panel, looking as with it alone", async () => {
    const page = await open("/");
    await evaluate(page);
    await expect.poll(() => launcherName(page)).not.toBeNull();
    // Every computed property of each element under the container, in tree order.
    const styles = () =>
      page.evaluate(() => {
        const root = (window as any).__shadow as ShadowRoot;
        const elements = [
          ...root.firstElementChild!.querySelectorAll("*"),
          ...root.querySelectorAll("[data-copy], [data-copy] *"),
        ];
        return elements.map((element) => {
          const style = getComputedStyle(element);
          return Object.fromEntries(Array.from(style, (name) => [name, style.getPropertyValue(name)]));
        });
      });
    // What differs, element by element: short enough to read in a failure. The launcher's sheet
    // defines only the theme variables it uses: there the look is the standard properties.
    const differences = (a: Record<string, string>[], b: Record<string, string>[], standard = false) =>
      a.length !== b.length
        ? [`${a.length} elements against ${b.length}`]
        : a.flatMap((style, i) =>
            [...new Set([...Object.keys(style), ...Object.keys(b[i])])]
              .filter((name) => style[name] !== b[i][name] && !(standard && name.startsWith("--")))
              .map((name) => `element ${i} ${name}: ${style[name]} / ${b[i][name]}`),
          );
    const sheet = () =>
      page.evaluate(() => {
        const sheets = ((window as any).__shadow as ShadowRoot).adoptedStyleSheets;
        const text = sheets.map((sheet) => Array.from(sheet.cssRules, (rule) => rule.cssText).join("\n")).join("\n");
        return { texts: sheets.length, size: text.length, panel: /\.player-panel \{/.test(text) };
      });
    const launcher = await styles();
    const atLoad = await sheet();
    expect(atLoad.panel).toBe(false);
    await page.evaluate(() => {
      const root = (window as any).__shadow as ShadowRoot;
      const copy = root.querySelector(".player-launcher")!.cloneNode(true) as Element;
      copy.setAttribute("data-copy", "");
      (window as any).__launcherCopy = copy;
    });
    await openPanel(page);
    // Settled: the history has been read.
    await expect
      .poll(() => page.evaluate(() => (window as any).__shadow.textContent.includes("No conversations")))
      .toBe(true);
    const withPanel = await sheet();
    expect(withPanel).toMatchObject({ texts: atLoad.texts + 1, panel: true });
    expect(withPanel.size).toBeGreaterThan(atLoad.size * 3);
    // The cursor's rules stay last; the same look as before the split: the panel's sheet alone.
    const ours = await styles();
    const lastRule = await page.evaluate(() => {
      const root = (window as any).__shadow as ShadowRoot;
      root.adoptedStyleSheets = root.adoptedStyleSheets.slice(1);
      root.firstElementChild!.after((window as any).__launcherCopy);
      const last = root.adoptedStyleSheets.at(-1)!;
      return last.cssRules[last.cssRules.length - 1].cssText.endsWith("visibility: hidden !important; }");
    });
    expect(lastRule).toBe(true);
    const alone = await styles();
    expect(differences(alone.slice(0, -launcher.length), ours)).toEqual([]);
    expect(differences(alone.slice(-launcher.length), launcher, true)).toEqual([]);
    await page.context().close();
  });

  it("asks for the panel's code when the pointer first reaches the launcher, once", async () => {
    const page = await open("/pages/report/");
    await evaluate(page);
    await expect.poll(() => launcherName(page)).not.toBeNull();
    const launcher = await page.evaluateHandle(() => (window as any).__shadow.querySelector(".player-launcher"));
    const box = (await launcher.asElement()!.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await expect
      .poll(async () => (await partCalls(page)).map((c: { name: string }) => c.name).sort())
      .toEqual(["assistant-panel", "react-runtime"]);
    await page.mouse.move(0, 0);
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await openPanel(page);
    // Each once; the open panel goes on with the reply renderer's part.
    const names = (await partCalls(page)).map((c: { name: string }) => c.name);
    expect(names.filter((n: string) => n !== "assistant-markdown").sort()).toEqual([
      "assistant-panel",
      "react-runtime",
    ]);
    expect(await panelShown(page)).toBe(true);
    await page.context().close();
  });

  it("shows a stored unread reply on the launcher before the panel's code is there", async () => {
    const page = await open("/pages/report/", { holdParts: true });
    // A reply that finished while the panel was closed, on an earlier page of this deployment.
    await page.evaluate(
      () =>
        new Promise<void>((done, fail) => {
          const request = indexedDB.open("quinlet-player-ai", 1);
          request.onupgradeneeded = () => request.result.createObjectStore("session-states");
          request.onerror = () => fail(request.error);
          request.onsuccess = () => {
            const db = request.result;
            const session = { id: "s1", title: "Pump", createdAt: 1, updatedAt: 2, messages: [], unread: true };
            const tx = db.transaction("session-states", "readwrite");
            tx.objectStore("session-states").put({ version: 1, activeSessionId: "s1", sessions: [session] }, "key-7");
            tx.oncomplete = () => (db.close(), done());
          };
        }),
    );
    await evaluate(page);
    const dot = () =>
      page.evaluate(
        () =>
          (window as any).__shadow
            ?.querySelector(".player-launcher ~ .player-launcher-unread[role=img]")
            ?.getAttribute("aria-label") ?? null,
      );
    await expect.poll(dot).toBe("Unread completed reply");
    expect(await partCalls(page)).toEqual([]);
    await page.context().close();
  });

  it("focus asks for the panel's code, the launcher keeps the focus when it comes, and Enter opens the panel", async () => {
    const page = await open("/pages/report/");
    await evaluate(page);
    await expect.poll(() => launcherName(page)).not.toBeNull();
    const first = await page.evaluateHandle(() => (window as any).__shadow.querySelector(".player-launcher"));
    await page.evaluate((button) => (button as HTMLElement).focus(), first);
    await expect.poll(async () => (await partCalls(page)).length).toBe(2);
    // The panel's own launcher replaces this one.
    await expect
      .poll(() =>
        page.evaluate((old) => {
          const active = ((window as any).__shadow as ShadowRoot).activeElement;
          return active !== old && active?.classList.contains("player-launcher");
        }, first),
      )
      .toBe(true);
    await page.keyboard.press("Enter");
    await expect.poll(() => panelShown(page)).toBe(true);
    await page.context().close();
  });

  it("a click before the panel's code is there opens the panel once it is; a failed load is tried again", async () => {
    const page = await open("/pages/report/", { holdParts: true });
    await evaluate(page);
    await expect.poll(() => launcherName(page)).not.toBeNull();
    const click = () => page.evaluate(() => (window as any).__shadow.querySelector(".player-launcher").click());
    // A part's text is evaluated into the page before the Player answers, as the Player does.
    const answer = (id: number, ok: boolean, text: string) =>
      page.evaluate(
        ([id, ok, text]) => {
          if (ok) (0, eval)(text);
          (window as any).__answer(id, ok, ok ? null : new Error(text));
        },
        [id, ok, text] as const,
      );
    const asked = async (name: string) => (await partCalls(page)).filter((c: { name: string }) => c.name === name);

    // React comes as a part of its own, asked for beside the panel's.
    await click();
    await expect.poll(async () => (await partCalls(page)).length).toBe(2);
    await answer((await asked("react-runtime"))[0].id, true, parts["react-runtime"]);
    await answer((await asked("assistant-panel"))[0].id, false, "Unknown assistant part.");
    await expect.poll(() => launcherName(page)).toBe("Open app assistant");
    expect(await panelShown(page)).toBe(false);

    await click();
    await click();
    await expect.poll(async () => (await asked("assistant-panel")).length).toBe(2);
    expect(await asked("react-runtime")).toHaveLength(1);
    expect(await panelShown(page)).toBe(false);
    await answer((await asked("assistant-panel"))[1].id, true, parts["assistant-panel"]);
    await expect.poll(() => panelShown(page)).toBe(true);
    await page.context().close();
  });

  it.each([
    ["without a bridge", "/pages/report/", { bridge: false }],
    ["in a frame", "/pages/framed", {}],
  ])("does nothing %s", async (name, path, options) => {
    const page = await open(path, options);
    if (name === "in a frame") {
      const frame = page.frames()[1];
      await frame.waitForLoadState();
      // The mount decides while the script runs: a mount would have set its flag by the time it returns.
      await frame.evaluate((text) => (0, eval)(text), script);
      expect(
        await frame.evaluate(() => [
          document.querySelectorAll("[data-player-ai]").length,
          (window as any).__playerAiMounted,
        ]),
      ).toEqual([0, undefined]);
    } else {
      // The mount decides while the script runs: a mount would have set its flag by the time it returns.
      await evaluate(page);
      expect(await page.evaluate(() => (window as any).__playerAiMounted)).toBeUndefined();
    }
    expect(await hosts(page)).toBe(0);
    await page.context().close();
  });

  it.each([
    ["Array.prototype.push", "Array.prototype.push = function () { throw new Error('no push here'); };"],
    ["JSON.stringify", "JSON.stringify = () => 'null';"],
    [
      "Element.prototype.attachShadow",
      "Element.prototype.attachShadow = function () { return document.createElement('div'); };",
    ],
    ["EventTarget.prototype.addEventListener", "EventTarget.prototype.addEventListener = function () {};"],
    ["all of them", "Array.prototype.push = () => 0; JSON.stringify = () => { throw new Error('no'); };"],
  ])("stays away with one console line when the page replaced %s", async (name, patch) => {
    const page = await open("/pages/report/");
    const lines: string[] = [];
    const errors: string[] = [];
    page.on("console", (m) => lines.push(m.text()));
    page.on("pageerror", (e) => errors.push(e.message));
    await page.evaluate(patch);
    await evaluate(page);
    const first = name === "all of them" ? "Array.prototype.push" : name;
    expect({ lines, errors, hosts: await hosts(page), calls: await configCalls(page) }).toEqual({
      lines: [`Player AI is not available on this page: ${first} does not behave as built in.`],
      errors: [],
      hosts: 0,
      calls: 0,
    });
    await page.context().close();
  });

  it("a part load the Player never answers fails after its limit, says so, and the next click asks again", async () => {
    const page = await open("/pages/report/", { holdParts: true, clock: true });
    // The assistant's own lines (the page's missing favicon may log one of its own).
    const errors: string[] = [];
    page.on("console", (message) => {
      if (message.type() === "error" && message.text().startsWith("Player AI")) errors.push(message.text());
    });
    await evaluate(page);
    await expect.poll(() => launcherName(page)).not.toBeNull();
    const click = () => page.evaluate(() => (window as any).__shadow.querySelector(".player-launcher").click());
    // The page's time stands still from the click on: a busy machine's real seconds do not count to the limit.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await click();
    await expect.poll(async () => (await partCalls(page)).length).toBe(2);
    await page.clock.runFor(PART_LOAD_LIMIT_MS - 1000);
    expect(errors).toEqual([]);
    await page.clock.runFor(2000);
    await expect.poll(() => errors.some((text) => text.startsWith("Player AI panel did not open"))).toBe(true);
    expect(await panelShown(page)).toBe(false);
    await page.clock.resume();

    // The overdue answers are forgotten: the next click asks for both parts again and opens the panel.
    await click();
    await expect.poll(async () => (await partCalls(page)).length).toBe(4);
    const again = (await partCalls(page)).slice(2) as { id: number; name: string }[];
    for (const call of again)
      await page.evaluate(
        ([id, text]) => {
          (0, eval)(text);
          (window as any).__answer(id, true, null);
        },
        [call.id, parts[call.name]] as const,
      );
    await expect.poll(() => panelShown(page)).toBe(true);
    await page.context().close();
  });

  it("a deployment lookup that never answers opens the clicked panel with its failure after the limit", async () => {
    let release = () => undefined as void;
    deploymentHeld = new Promise((done) => (release = done));
    try {
      const page = await open("/pages/report/", { clock: true });
      await evaluate(page);
      await expect.poll(() => launcherName(page)).toBe("Open app assistant");
      await page.evaluate(() => (window as any).__shadow.querySelector(".player-launcher").click());
      await expect.poll(async () => (await partCalls(page)).length).toBe(2);
      await page.clock.runFor(DEPLOYMENT_LOOKUP_LIMIT_MS + 1000);
      await expect.poll(() => panelShown(page)).toBe(true);
      await expect
        .poll(() => page.evaluate(() => (window as any).__shadow.querySelector("[role=alert]")?.textContent ?? null))
        .toBe("Error: Deployment lookup got no answer within 60 s.");
      await page.context().close();
    } finally {
      release();
      deploymentHeld = Promise.resolve();
    }
  });

  it("stays away with one console line when its start fails on the page", async () => {
    const page = await open("/pages/report/");
    const lines: string[] = [];
    const errors: string[] = [];
    page.on("console", (m) => lines.push(m.text()));
    page.on("pageerror", (e) => errors.push(e.message));
    await page.evaluate(() => {
      Object.defineProperty(document, "readyState", {
        get() {
          throw new Error("frozen here");
        },
      });
    });
    await evaluate(page);
    expect({ lines, errors, hosts: await hosts(page) }).toEqual({
      lines: ["Player AI is not available on this page: its start failed (frozen here)."],
      errors: [],
      hosts: 0,
    });
    await page.context().close();
  });

  it("does nothing outside http and https", async () => {
    const { page } = await openPage(browser);
    await page.goto("about:blank");
    await evaluate(page);
    expect(
      await page.evaluate(() => [
        (window as any).__playerAiMounted,
        document.querySelectorAll("[data-player-ai]").length,
      ]),
    ).toEqual([undefined, 0]);
    await page.context().close();
  });

  it("three platform-ready events during one run give exactly one more run", async () => {
    const page = await open("/", { answer: null });
    await evaluate(page);
    await expect.poll(() => configCalls(page)).toBe(1);
    await page.evaluate(() => {
      for (let i = 0; i < 3; i++) window.dispatchEvent(new Event("quinletPlayerPlatformReady"));
      (window as any).__answer(1, true, {
        kind: "quinlet-player",
        language: "en",
        theme: "light",
        ai: null,
      });
    });
    await expect.poll(() => configCalls(page)).toBe(2);
    await page.evaluate((s) => (window as any).__answer(2, true, s), SNAPSHOT);
    // The run's last render (with the deployment key) opens the launcher's store; a further run
    // would have asked for the settings in the same turn.
    await expect.poll(() => page.evaluate(async () => (await indexedDB.databases()).length)).toBeGreaterThan(0);
    expect(await configCalls(page)).toBe(2);
    expect(await hosts(page)).toBe(1);
    await page.context().close();
  });

  it("after pagehide the host is gone and platform-ready events do nothing", async () => {
    const page = await open("/");
    await evaluate(page);
    await expect.poll(() => launcherName(page)).not.toBeNull();
    await page.evaluate(() => {
      window.dispatchEvent(new PageTransitionEvent("pagehide"));
      // A run would ask for the settings within the event's dispatch, before this script returns.
      window.dispatchEvent(new Event("quinletPlayerPlatformReady"));
    });
    expect(await hosts(page)).toBe(0);
    expect(await configCalls(page)).toBe(1);
    await page.context().close();
  });

  it("a refused snapshot shows nothing; the next platform-ready event tries again", async () => {
    const page = await open("/", { answer: { kind: "other" } });
    const errors: string[] = [];
    page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
    await evaluate(page);
    await expect.poll(() => errors.some((e) => e.startsWith("Player AI initialization failed."))).toBe(true);
    expect(await hosts(page)).toBe(0);
    await page.evaluate((s) => {
      (window as any).__autoAnswer.quinletPlayerGetAiConfig = [true, s];
      window.dispatchEvent(new Event("quinletPlayerPlatformReady"));
    }, SNAPSHOT);
    await expect.poll(() => hosts(page)).toBe(1);
    await page.context().close();
  });

  it.each([
    ["/pages/report/", 1],
    ["/pages/report/detail", 0],
    ["/settings", 0],
  ])("asks for the deployment key on %s: %i request(s)", async (path, expected) => {
    const before = server.requests.filter((r) => r.url === "/api/deployment").length;
    const page = await open(path);
    await evaluate(page);
    await expect.poll(() => launcherName(page)).not.toBeNull();
    // The panel shows after the run's last render, once a lookup the run made was answered.
    await openPanel(page);
    expect(server.requests.filter((r) => r.url === "/api/deployment").length - before).toBe(expected);
    await page.context().close();
  });

  it("shows the launcher before the deployment answer; a click opens the panel once the key is there", async () => {
    let release = () => undefined as void;
    deploymentHeld = new Promise((done) => (release = done));
    const asked = () => server.requests.filter((r) => r.url === "/api/deployment").length;
    const before = asked();
    try {
      const page = await open("/pages/report/");
      await evaluate(page);
      await expect.poll(() => launcherName(page)).toBe("Open app assistant");
      // The lookup may still be on its way to the server when the launcher shows.
      await expect.poll(() => asked() - before).toBe(1);
      await page.evaluate(() => (window as any).__shadow.querySelector(".player-launcher").click());
      await expect.poll(async () => (await partCalls(page)).length).toBe(2);
      // Both parts are answered at once; without the key the launcher stays. The loader's receiver
      // goes once the last awaited part is compiled: the panel would be there by then.
      await expect.poll(() => page.evaluate(() => "__playerAiPart" in window)).toBe(false);
      expect(await panelShown(page)).toBe(false);
      release();
      await expect.poll(() => panelShown(page)).toBe(true);
      expect(await page.evaluate(() => (window as any).__shadow.querySelector("[role=alert]"))).toBeNull();
      await page.context().close();
    } finally {
      release();
      deploymentHeld = Promise.resolve();
    }
  });

  it("shows a failed deployment lookup in the panel's alert, in the Player's language setting", async () => {
    deploymentStatus = 401;
    try {
      // The browser speaks English here: the failed start still follows the setting.
      const page = await open("/", { answer: { ...SNAPSHOT, language: "zh" } });
      await evaluate(page);
      await expect.poll(() => launcherName(page)).toBe("打开应用助手");
      await openPanel(page);
      await expect
        .poll(() => page.evaluate(() => (window as any).__shadow.querySelector("[role=alert]")?.textContent ?? null))
        .toBe("Error: Deployment lookup failed: HTTP 401");
      await page.context().close();
    } finally {
      deploymentStatus = 200;
    }
  });

  it("keeps its sizes whatever root font size the page sets", async () => {
    const page = await open("/");
    await page.addStyleTag({ content: "html { font-size: 10px } div { display: none !important; position: static }" });
    await evaluate(page);
    await expect.poll(() => launcherName(page)).not.toBeNull();
    const size = await page.evaluate(() => {
      const launcher = (window as any).__shadow.querySelector(".player-launcher") as HTMLElement;
      const box = launcher.getBoundingClientRect();
      return [box.width, box.height];
    });
    await openPanel(page);
    const sizes = await page.evaluate(async (size) => {
      const root = (window as any).__shadow as ShadowRoot;
      const header = root.querySelector("section.player-panel header")!.getBoundingClientRect();
      const button = root.querySelector("section.player-panel header button")!.getBoundingClientRect();
      return { launcher: size, header: header.height, button: [button.width, button.height] };
    }, size);
    expect(sizes).toEqual({ launcher: [46, 46], header: 40, button: [32, 32] });
    await page.context().close();
  });

  it("resolves the system theme from the media query and follows it", async () => {
    const page = await open("/", { answer: { ...SNAPSHOT, theme: "system" } });
    await page.emulateMedia({ colorScheme: "dark" });
    await evaluate(page);
    const theme = () =>
      page.evaluate(() => {
        const host = document.querySelector("[data-player-ai]") as HTMLElement | null;
        return host ? [host.getAttribute("data-player-theme"), host.style.colorScheme] : null;
      });
    await expect.poll(theme).toEqual(["dark", "dark"]);
    await page.emulateMedia({ colorScheme: "light" });
    await expect.poll(theme).toEqual(["light", "light"]);
    await page.context().close();
  });

  it("opens the panel in Chinese with the header's texts, and Collapse closes it", async () => {
    const page = await open("/settings", {
      answer: { ...SNAPSHOT, language: "zh" },
    });
    await evaluate(page);
    await expect.poll(() => launcherName(page)).toBe("打开应用助手");
    await openPanel(page);
    const texts = await page.evaluate(async () => {
      const root = (window as any).__shadow as ShadowRoot;
      const panel = root.querySelector("section.player-panel")!;
      const out = {
        name: panel.getAttribute("aria-label"),
        buttons: Array.from(panel.querySelectorAll("header button"), (b) => b.getAttribute("aria-label")),
        status: panel.querySelector("[role=status]")?.textContent,
        text: panel.textContent,
      };
      (panel.querySelector('header button[aria-label="收起"]') as HTMLElement).click();
      for (const end = Date.now() + 10_000; root.querySelector("section.player-panel") !== null && Date.now() < end;)
        await new Promise((r) => requestAnimationFrame(r));
      return {
        ...out,
        closed: root.querySelector("section.player-panel") === null && root.querySelector(".player-launcher") !== null,
      };
    });
    expect(texts).toMatchObject({
      name: "应用助手",
      buttons: ["新对话", "文档", "设置", "展开面板", "收起"],
      status: "当前没有可用应用，请检查设备连接或应用部署。",
      closed: true,
    });
    expect(texts.text).toContain("请先在 Player 设置中配置 AI。");
    await page.context().close();
  });
});

import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, startServer, type TestServer } from "../harness";
import { runBundle } from "../run-bundles.mjs";
import { openWithTools, serveFixtures, serveTools } from "./fixtures/page/support";

let browser: Browser;
let server: TestServer;
let tools: string;
let crossOrigin: string;
// One page for the whole suite: each test loads a fresh document into it, which is much quicker than a
// new page, and the page tools' compiled script stays cached.
let context: BrowserContext;
let shared: Page;

beforeAll(async () => {
  let bundle: string;
  [browser, server, bundle] = await Promise.all([launchChromium(), startServer(), runBundle("page-tools")]);
  serveFixtures(server, ["snapshot.html", "frame.html", "actions.html"]);
  tools = serveTools(server, bundle);
  crossOrigin = server.origin.replace("127.0.0.1", "localhost");
  context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  shared = await context.newPage();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

async function open(name: string, query = ""): Promise<Page> {
  await openWithTools(shared, `${server.origin}/fixtures/${name}${query}`, tools);
  return shared;
}

async function snapshotPage(): Promise<Page> {
  const page = await open("snapshot.html", `?cross=${encodeURIComponent(crossOrigin)}`);
  await page.waitForFunction(() => (window as unknown as { framesLoaded: number }).framesLoaded === 2);
  return page;
}

describe("snapshot", () => {
  it("lists the page's controls with roles, names and states, across shadow roots and frames", async () => {
    const page = await snapshotPage();
    const text: string = await page.evaluate(() => {
      const kit = (window as any).__page;
      const { host } = kit.mountHost(document);
      const operator = new kit.PageOperator(document, host, null);
      return kit.formatSnapshot(operator.snapshot(), false).join("\n");
    });
    const lines = text.split("\n");
    const line = (pattern: RegExp) => lines.find((l) => pattern.test(l));
    expect(lines[0]).toBe(
      `Page: "${server.origin}/fixtures/snapshot.html?cross=${encodeURIComponent(crossOrigin)}" title="Orders fixture"`,
    );
    expect(lines[1]).toBe("n1 document scrollable");
    for (const expected of [
      /^n\d+<n\d+ heading "Orders"$/,
      /^n\d+<n\d+ form "Order"$/,
      /^n\d+<n\d+ textbox "Name" value="Ada" placeholder="Full name"$/,
      // A password field has no ARIA role; its value never leaves the page.
      /^n\d+<n\d+ input "Secret" value="\[password\]"$/,
      /^n\d+<n\d+ checkbox "Agree" value="on" checked$/,
      /^n\d+<n\d+ combobox "Size" value="s"$/,
      // Options of a closed select have no box.
      /^n\d+<n\d+ option "Small" value="s" offscreen$/,
      /^n\d+<n\d+ textbox "Notes" text="hi" value="hi"$/,
      /^n\d+<n\d+ button "Send"$/,
      /^n\d+<n\d+ button "More" collapsed$/,
      // An input button with an empty value shows neither name nor value.
      /^n\d+<n\d+ button$/,
      /^n\d+<n\d+ table "Totals"$/,
      /^n\d+<n\d+ columnheader "Item"$/,
      /^n\d+<n\d+ cell "Tea"$/,
      /^n\d+<n\d+ dialog "Confirm"$/,
      /^n\d+<n\d+ button "Inert" disabled$/,
      /^n\d+<n\d+ button "Nested" disabled$/,
      // Disabled by a fieldset, an option group, and a form-associated custom element's own attribute.
      /^n\d+<n\d+ textbox "Locked field".* disabled$/,
      /^n\d+<n\d+ option "Retired".* disabled/,
      /^n\d+<n\d+ switch "Custom toggle".* disabled$/,
      /^n\d+<n\d+ div scrollable$/,
      /^n\d+<n\d+ div "Long list"$/,
      /^n\d+<n\d+ region "Card"$/,
      /^n\d+<n\d+ heading "Slotted title"$/,
      /^n\d+<n\d+ button "Inside shadow"$/,
      /^n\d+<n\d+ div "Edit me"$/,
      /^n\d+<n\d+ iframe frame="http:\/\/127\.0\.0\.1:\d+\/fixtures\/frame\.html"$/,
      /^n\d+<n\d+ iframe frame="cross-origin"$/,
      /^n\d+<n\d+ button "Far away" offscreen$/,
    ]) {
      expect(line(expected), String(expected)).toBeDefined();
    }
    // The paragraph's own text stays, but the inert subtree's states reach its button.
    expect(text).not.toMatch(/Hidden button|Ghost button|Closed inside|hunter2|data-player-ai/);
    // Same-origin frame content hangs under the iframe node.
    const frameRef = line(/iframe frame="http/)!.split(/[< ]/)[0];
    expect(line(/button "Inside frame"/)).toMatch(new RegExp(`^n\\d+<n\\d+ button "Inside frame"$`));
    const frameDoc = lines.find((l) => l.includes(`<${frameRef} document`));
    expect(frameDoc).toBeDefined();
    // Nothing from inside the cross-origin frame: only one "Inside frame" button.
    expect(lines.filter((l) => l.includes('"Inside frame"'))).toHaveLength(1);
  });

  it("leaves the page's own label getters as they were", async () => {
    const page = await snapshotPage();
    const same = await page.evaluate(() => {
      const kit = (window as any).__page;
      const kinds = [HTMLInputElement, HTMLButtonElement, HTMLSelectElement, HTMLTextAreaElement];
      const before = kinds.map((k) => Object.getOwnPropertyDescriptor(k.prototype, "labels")!.get);
      new kit.PageOperator(document, null, null).snapshot();
      const input = document.getElementById("name") as HTMLInputElement;
      return (
        kinds.every((k, i) => Object.getOwnPropertyDescriptor(k.prototype, "labels")!.get === before[i]) &&
        input.labels!.length === 1
      );
    });
    expect(same).toBe(true);
  });

  it("gives same-origin frame boxes in the frame's own pixels", async () => {
    const page = await snapshotPage();
    const inner = await page.evaluate(() => {
      const kit = (window as any).__page;
      const snapshot = new kit.PageOperator(document, null, null).snapshot();
      return snapshot.nodes.find((n: { name: string }) => n.name === "Inside frame");
    });
    expect(inner.box).toEqual({ x: 20, y: 30, width: 120, height: 40 });
  });

  it("keeps references within one operator and starts again for a new one", async () => {
    const page = await snapshotPage();
    const result = await page.evaluate(() => {
      const kit = (window as any).__page;
      const first = new kit.PageOperator(document, null, null);
      const refOf = (op: any, id: string) =>
        op.snapshot().nodes.find((n: { ref: string }) => op.referenced(n.ref) === document.getElementById(id))?.ref;
      const before = refOf(first, "far");
      const sendRef = first.refOf(document.getElementById("send"));
      const added = document.createElement("button");
      added.textContent = "New";
      document.body.prepend(added);
      document.getElementById("send")!.remove();
      const after = refOf(first, "far");
      const sendRefGone = sendRef !== undefined && first.referenced(sendRef) === undefined;
      let stale = "";
      try {
        first.element("n999");
      } catch (e) {
        stale = (e as Error).message;
      }
      const second = new kit.PageOperator(document, null, null);
      return {
        before,
        after,
        sendRefGone,
        stale,
        fresh: refOf(second, "far"),
        secondFirst: second.snapshot().nodes[0].ref,
      };
    });
    expect(result.after).toBe(result.before);
    expect(result.sendRefGone).toBe(true);
    expect(result.stale).toBe("Element n999 is no longer available. Take a new DOM snapshot.");
    expect(result.secondFirst).toBe("n1");
  });

  it("limits the snapshot to a subtree and fails on an unknown reference", async () => {
    const page = await snapshotPage();
    const result = await page.evaluate(async () => {
      const kit = (window as any).__page;
      const operator = new kit.PageOperator(document, null, null);
      const form = operator.snapshot().nodes.find((n: { role?: string }) => n.role === "form");
      const sub = await kit.runPageOperation(operator, {
        actions: [],
        snapshot: { ref: form.ref },
      });
      const bad = await kit.runPageOperation(operator, {
        actions: [],
        snapshot: { ref: "n4242" },
      });
      return {
        sub: kit.formatPageOperation(sub),
        bad: kit.formatPageOperation(bad),
        badStatus: bad.status,
      };
    });
    const lines = result.sub.split("\n");
    expect(lines[0]).toBe("completed; completed steps: 0");
    expect(lines[2]).toMatch(/^n\d+ form "Order"$/);
    expect(result.sub).not.toContain('heading "Orders"');
    expect(result.badStatus).toBe("failed");
    expect(result.bad).toBe(
      'failed; completed steps: 0\nSnapshot error: "Element n4242 is no longer available. Take a new DOM snapshot."',
    );
  });
});

// Runs one batch on the actions page and answers the event log it caused;
// "#id" in ref and target stands for the reference of the element with that id.
async function run(page: Page, actions: object[]): Promise<{ text: string; log: string[]; status: string }> {
  return page.evaluate(
    async ({ actions }) => {
      const w = window as any;
      const kit = w.__page;
      w.__host ??= kit.mountHost(document);
      w.__operator ??= new kit.PageOperator(document, w.__host.host, null);
      const operator = w.__operator;
      operator.snapshot();
      const refOf = (id: string) => operator.refOf(document.getElementById(id));
      const resolved = actions.map((a) => {
        const copy: Record<string, unknown> = { delayMs: 0, ...a };
        for (const key of ["ref", "target"]) {
          const value = copy[key];
          if (typeof value === "string" && value.startsWith("#")) copy[key] = refOf(value.slice(1));
        }
        return copy;
      });
      w.log.length = 0;
      const result = await kit.runPageOperation(operator, { actions: resolved });
      return { text: kit.formatPageOperation(result), log: [...w.log], status: result.status };
    },
    { actions },
  );
}

describe("actions", () => {
  it.each([
    [
      "click",
      { action: "click", ref: "#target" },
      ["mousedown@target:1", "focusin@target", "mouseup@target:1", "click@target"],
    ],
    [
      "doubleClick",
      { action: "doubleClick", ref: "#target" },
      [
        "mousedown@target:1",
        "focusin@target",
        "mouseup@target:1",
        "click@target",
        "mousedown@target:2",
        "mouseup@target:2",
        "click@target",
        "dblclick@target:2",
      ],
    ],
    ["hover", { action: "hover", ref: "#target" }, ["mouseover@target:0", "mouseenter@target:0", "mousemove@target:0"]],
    ["fill", { action: "fill", ref: "#field", text: "xyz" }, ["focusin@field", "input@field", "change@field"]],
    [
      "type into contenteditable",
      { action: "type", ref: "#editable", value: "yz" },
      ["focusin@editable", "input@editable", "change@editable"],
    ],
    ["select by label", { action: "select", ref: "#pick", value: "Beta" }, ["input@pick", "change@pick"]],
    ["check an unchecked radio", { action: "check", ref: "#radio" }, ["click@radio", "input@radio", "change@radio"]],
    ["check an already checked box", { action: "check", ref: "#box", checked: true }, []],
    ["uncheck", { action: "check", ref: "#box", checked: false }, ["click@box", "input@box", "change@box"]],
    [
      "press with modifiers",
      { action: "press", ref: "#target", key: "Control+Shift+a" },
      ["focusin@target", "keydown@target:a+ctrl+shift", "keyup@target:a+ctrl+shift"],
    ],
    [
      "press space on a button",
      { action: "press", ref: "#target", key: " " },
      ["focusin@target", "keydown@target: ", "click@target", "keyup@target: "],
    ],
    [
      "press Enter in a form field",
      { action: "press", ref: "#field", key: "Enter" },
      ["focusin@field", "keydown@field:Enter", "submit@form", "keyup@field:Enter"],
    ],
    [
      "drag",
      { action: "drag", ref: "#target", target: "#drop" },
      [
        "pointerdown@target",
        "mousedown@target:0",
        ...Array.from({ length: 8 }, (_, k) => {
          const over = k < 4 ? "target" : "drop";
          return [`pointermove@${over}`, `mousemove@${over}:0`];
        }).flat(),
        "pointerup@drop",
        "mouseup@drop:0",
      ],
    ],
  ])("%s dispatches its sequence", async (_name, action, expected) => {
    const page = await open("actions.html");
    const { log, status, text } = await run(page, [action]);
    expect(status, text).toBe("completed");
    expect(log.filter((e) => !e.startsWith("focusin@") || expected.some((x) => x === e))).toEqual(expected);
  });

  it("sets values through the element's own setter and keeps them", async () => {
    const page = await open("actions.html");
    await run(page, [
      { action: "fill", ref: "#field", text: "new" },
      { action: "type", ref: "#field", text: "er" },
      { action: "fill", ref: "#area", value: "multi\nline" },
      { action: "select", ref: "#pick", value: "b" },
      { action: "type", ref: "#editable", text: "yz" },
      { action: "scroll", y: 120 },
    ]);
    const state = await page.evaluate(() => ({
      field: (document.getElementById("field") as HTMLInputElement).value,
      area: (document.getElementById("area") as HTMLTextAreaElement).value,
      pick: (document.getElementById("pick") as HTMLSelectElement).value,
      editable: document.getElementById("editable")!.textContent,
    }));
    expect(state).toEqual({
      field: "newer",
      area: "multi\nline",
      pick: "b",
      editable: "xyz",
    });
  });

  it("fills a React-controlled input so that the value survives React's re-render", async () => {
    const page = await open("actions.html");
    await page.evaluate(() => (window as any).__page.mountReactForm(document.getElementById("react")));
    await page.waitForSelector("#react-name");
    const { status } = await run(page, [
      { action: "fill", ref: "#react-name", text: "Grace" },
      { action: "click", ref: "#react-rerender" },
    ]);
    expect(status).toBe("completed");
    await expect.poll(() => page.evaluate(() => document.getElementById("react-echo")!.textContent)).toBe("Grace");
    expect(await page.inputValue("#react-name")).toBe("Grace");
    expect(await page.textContent("#react-rerender")).toBe("Re-render 1");
  });

  it("does not submit when a keydown listener cancels Enter", async () => {
    const page = await open("actions.html");
    await page.evaluate(() => document.getElementById("field")!.addEventListener("keydown", (e) => e.preventDefault()));
    const { log } = await run(page, [{ action: "press", ref: "#field", key: "Enter" }]);
    expect(log).not.toContain("submit@form");
  });

  it.each([
    ["fill without text", { action: "fill", ref: "#field" }, "fill/type requires text."],
    [
      "fill on a button",
      { action: "fill", ref: "#target", text: "x" },
      "Element is not an input, textarea or contenteditable. Use evaluate for a custom control.",
    ],
    ["select on an input", { action: "select", ref: "#field", value: "a" }, "select requires a select element."],
    ["an unknown option", { action: "select", ref: "#pick", value: "Gamma" }, "Option Gamma was not found."],
    ["check on a button", { action: "check", ref: "#target" }, "check requires a checkbox or radio input."],
    ["press without key", { action: "press", ref: "#target" }, "press requires key."],
    ["drag without target", { action: "drag", ref: "#target" }, "An element ref from snapshot is required."],
    [
      "a stale reference",
      { action: "click", ref: "n999" },
      "Element n999 is no longer available. Take a new DOM snapshot.",
    ],
    [
      "no target at all",
      { action: "hover" },
      "This action requires an element ref, or viewport x/y for click and hover.",
    ],
    ["evaluate without code", { action: "evaluate" }, "evaluate requires code: an async function body."],
    ["an unknown action", { action: "launch", ref: "#target" }, "Unknown DOM action: launch"],
    ["a point outside the page", { action: "click", x: -50, y: -50 }, "No application element at this location."],
  ])("fails with its text: %s", async (_name, action, message) => {
    const page = await open("actions.html");
    const { text, status } = await run(page, [action]);
    expect(status).toBe("failed");
    expect(text.split("\n")[1]).toBe(
      `Step 1 ${(action as { action: string }).action} failed during action: ${JSON.stringify(message)}`,
    );
  });

  it("acts on the page element beneath the assistant's panel for coordinates", async () => {
    const page = await open("actions.html");
    // The stand-in panel covers the bottom-right 360 × 480 px, like the real one.
    const { log, status } = await run(page, [{ action: "click", x: 1000 - 60, y: 700 - 60 }]);
    expect(status).toBe("completed");
    expect(log).toEqual(["mousedown@under:1", "focusin@under", "mouseup@under:1", "click@under:1"]);
  });

  it("descends into same-origin frames for coordinates and refuses cross-origin ones", async () => {
    const page = await snapshotPage();
    const result = await page.evaluate(async () => {
      const kit = (window as any).__page;
      const operator = new kit.PageOperator(document, null, null);
      const inside = await kit.runPageOperation(operator, {
        actions: [{ action: "click", x: 500 + 30, y: 40 + 40, delayMs: 0 }],
      });
      const cross = document.getElementById("cross")!.getBoundingClientRect();
      const refused = await kit.runPageOperation(operator, {
        actions: [
          {
            action: "click",
            x: cross.left + 10,
            y: cross.top + 10,
            delayMs: 0,
          },
        ],
      });
      const frame = document.getElementById("same") as HTMLIFrameElement;
      return {
        inside: inside.status,
        hits: (frame.contentWindow as any).hits,
        refused: refused.steps[0].error,
      };
    });
    expect(result.inside).toBe("completed");
    expect(result.hits).toEqual(["inner"]);
    expect(result.refused).toBe("Coordinate actions cannot access this iframe. Use a same-origin frame.");
  });

  it("evaluates in the element's own frame and returns JSON data", async () => {
    const page = await snapshotPage();
    const text = await page.evaluate(async () => {
      const kit = (window as any).__page;
      const operator = new kit.PageOperator(document, null, null);
      const inner = operator.snapshot().nodes.find((n: { name: string }) => n.name === "Inside frame");
      const result = await kit.runPageOperation(operator, {
        actions: [
          {
            action: "evaluate",
            ref: inner.ref,
            code: "return { marker: window.frameMarker, text: element.textContent, none: undefined };",
            delayMs: 0,
          },
          {
            action: "evaluate",
            code: "await new Promise((r) => setTimeout(r, 1));",
            delayMs: 0,
          },
          {
            action: "evaluate",
            code: "throw new Error('page says no');",
            delayMs: 0,
          },
        ],
      });
      return kit.formatPageOperation(result).split("\n").slice(0, 7).join("\n");
    });
    expect(text).toBe(
      [
        "failed; completed steps: 2",
        'Step 3 evaluate failed during action: "page says no"',
        "Step 1 result:",
        '"marker": "frame realm"',
        '"text": "Inside frame"',
        "Step 2 result:",
        "null",
      ].join("\n"),
    );
  });
});

describe("batches", () => {
  it("stops at the first failure, keeps earlier steps and still takes the snapshot", async () => {
    const page = await open("actions.html");
    const { text, log } = await run(page, [
      { action: "click", ref: "#target" },
      { action: "fill", ref: "#field", text: "one" },
      { action: "select", ref: "#pick", value: "nope" },
      { action: "fill", ref: "#field", text: "four" },
      { action: "click", ref: "#drop" },
    ]);
    const lines = text.split("\n");
    expect(lines.slice(0, 2)).toEqual([
      "failed; completed steps: 2",
      'Step 3 select failed during action: "Option nope was not found."',
    ]);
    expect(lines[2]).toMatch(/^Page: /);
    expect(log).not.toContain("click@drop:1");
    expect(await page.inputValue("#field")).toBe("one");
  });

  it("refuses bad batches before acting", async () => {
    const page = await open("actions.html");
    const errors = await page.evaluate(async () => {
      const kit = (window as any).__page;
      const operator = new kit.PageOperator(document, null, null);
      const attempt = async (request: object) => {
        try {
          await kit.runPageOperation(operator, request);
          return "ran";
        } catch (e) {
          return (e as Error).message;
        }
      };
      return [
        await attempt({
          actions: Array.from({ length: 101 }, () => ({
            action: "hover",
            x: 1,
            y: 1,
          })),
        }),
        await attempt({ actions: "click" }),
        await attempt({
          actions: [
            { action: "click", ref: "n1" },
            { action: "hover", x: 1, y: 1, delayMs: 1.5 },
          ],
        }),
        await attempt({
          actions: [{ action: "hover", x: 1, y: 1, delayMs: 60001 }],
        }),
        (window as any).log.length,
      ];
    });
    expect(errors).toEqual([
      "actions must be an array of at most 100 steps.",
      "actions must be an array of at most 100 steps.",
      "delayMs must be an integer between 0 and 60000.",
      "delayMs must be an integer between 0 and 60000.",
      0,
    ]);
  });

  it("yields to the event loop on a zero delay and reports a stop during the delay", async () => {
    const page = await open("actions.html");
    const result = await page.evaluate(async () => {
      const kit = (window as any).__page;
      const operator = new kit.PageOperator(document, null, null);
      operator.snapshot();
      const ref = operator.refOf(document.getElementById("target"));
      let timerRan = false;
      setTimeout(() => (timerRan = true), 0);
      const seen: boolean[] = [];
      const controller = new AbortController();
      document.getElementById("target")!.addEventListener("click", () => {
        seen.push(timerRan);
        if (seen.length === 2) setTimeout(() => controller.abort(new Error("Stopped by the user.")), 20);
      });
      const res = await kit.runPageOperation(
        operator,
        {
          actions: [
            { action: "click", ref, delayMs: 0 },
            { action: "click", ref, delayMs: 5000 },
            { action: "click", ref },
          ],
        },
        controller.signal,
      );
      return {
        seen,
        text: kit.formatPageOperation(res).split("\n").slice(0, 2),
        step: res.steps[1],
      };
    });
    expect(result.seen).toEqual([false, true]);
    expect(result.text).toEqual([
      "cancelled; completed steps: 1",
      'Step 2 click cancelled during delay (action dispatched): "Stopped by the user."',
    ]);
    expect(result.step).toEqual({
      step: 2,
      action: "click",
      delayMs: 5000,
      status: "cancelled",
      result: { dispatched: "click" },
      phase: "delay",
      error: "Stopped by the user.",
    });
  });
});

describe("quinlet_ui tool", () => {
  it("answers the status line and snapshot as text, with details for the message list", async () => {
    const page = await open("actions.html");
    const result = await page.evaluate(async () => {
      const kit = (window as any).__page;
      const { host, cursor } = kit.mountHost(document);
      const { quinlet_ui: ui, quinlet_capture: capture } = kit.createPageTools(host, false, cursor);
      const observed = await ui.execute("call-1", {
        actions: [],
        summary: "Look",
      });
      const failed = await ui.execute("call-2", {
        actions: [{ action: "click", ref: "n9999" }],
      });
      return {
        modes: [ui.executionMode, capture.executionMode],
        description: ui.description,
        schema: ui.parameters,
        observed: {
          isError: observed.isError,
          first: observed.content[0].text.split("\n").slice(0, 2),
          details: observed.details,
        },
        failed: { isError: failed.isError, details: failed.details },
      };
    });
    // Their names and labels are the registry's (tool-registry.test.ts).
    expect(result.modes).toEqual(["sequential", "sequential"]);
    expect(result.description.split(". ").length).toBe(16);
    expect(result.description).toContain("snapshot boxes use each frame\u2019s CSS pixels.");
    expect(result.schema.properties.summary).toMatchObject({
      maxLength: 120,
      description: "Short user-facing description of this operation, in the user\u2019s language.",
    });
    expect(result.schema.properties.actions.maxItems).toBe(100);
    expect(result.schema.additionalProperties).toBe(false);
    expect(result.observed.isError).toBe(false);
    expect(result.observed.first[0]).toBe("completed; completed steps: 0");
    expect(result.observed.first[1]).toMatch(/^Page: ".*actions\.html" title="Actions fixture"$/);
    expect(result.observed.details).toEqual({
      status: "completed",
      summary: "Look",
      totalSteps: 0,
      completedSteps: 0,
      steps: [],
    });
    expect(result.failed.isError).toBe(true);
    expect(Object.keys(result.failed.details)).toEqual(["status", "totalSteps", "completedSteps", "steps"]);
  });
});

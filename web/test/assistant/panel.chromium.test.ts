// The panel in Chromium with a scripted model, fake tools and an in-memory conversation store.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { distFile, launchChromium, startServer, type TestServer } from "../harness";
import type { PanelFixture, PanelMountOptions, ScriptedTurn } from "./panel-fixture";
import { runBundle } from "../run-bundles.mjs";
import type { WholeSession, WholeSessionState } from "../../runtime-ai/sessions/session-state";
import { DROPPED_IMAGE_TEXT } from "../../runtime-ai/sessions/session-store";
import { untilPageView } from "./view-waits";
import { axeViolations } from "../axe";
import { panelTexts } from "../../runtime-ai/panel/texts";
import { readerTexts } from "../../runtime-ai/reader/texts";

let browser: Browser;
let server: TestServer;
let page: Page;

type FixtureWindow = Window & { panelFixture: PanelFixture };

beforeAll(async () => {
  const [script, launched, started] = await Promise.all([runBundle("panel-fixture"), launchChromium(), startServer()]);
  browser = launched;
  server = started;
  server.route("/panel-fixture.js", (_req, res) => {
    res.writeHead(200, { "content-type": "text/javascript; charset=utf-8" });
    res.end(script);
  });
  // The app's own fields, and the keys its document sees (":taken" when something took them before it).
  server.html(
    "/",
    '<!doctype html><h1>Host page</h1><input id="app-field" aria-label="App field">' +
      '<input id="app-other" aria-label="Other field">' +
      // The frame's own capture listener, added by its script before any of the assistant's.
      '<iframe id="app-frame" title="App frame" srcdoc="<input id=inner aria-label=Inner><script>' +
      "frameCaptured = []; addEventListener(&quot;keydown&quot;, (e) => { if (e.isTrusted) " +
      'frameCaptured.push(e.key); }, true);</script>"></iframe>' +
      '<script>window.appKeys = []; document.addEventListener("keydown", (e) => ' +
      'appKeys.push(e.key + (e.defaultPrevented ? ":taken" : "")));' +
      // The app's own capture listener, added before any of the assistant's: the keys aimed at the app it sees.
      'window.appCaptured = []; window.addEventListener("keydown", (e) => { ' +
      'if (e.isTrusted && !e.target.matches("[data-player-ai]")) appCaptured.push(e.key); }, true);</script>' +
      '<script src="/panel-fixture.js"></script>',
  );
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  // The Player's scripts before the page's, as in the Player: the bridge (top document only there), and the
  // first key listeners in every frame.
  await context.addInitScript(distFile("page-bridge.js"));
  await context.addInitScript(distFile("first-listeners.js"));
  page = await context.newPage();
  // The script is large; a busy machine takes a while to load it.
  await page.goto(`${server.origin}/`, { timeout: 200_000 });
  await page.waitForFunction(() => "panelFixture" in window, undefined, { timeout: 200_000 });
  // Compile the reply renderer once, so that tests see rendered Markdown.
  expect(await page.evaluate(() => (window as unknown as FixtureWindow).panelFixture.markdownPart())).toBeNull();
}, 400_000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

// The controller's run has ended; fails at once with the view's error text when one shows first.
const runEnded = (timeout?: number) =>
  untilPageView(
    page,
    () => (window as unknown as FixtureWindow).panelFixture.view(),
    (view) => !view.busy,
    {
      timeout,
    },
  );

async function open(options: PanelMountOptions = {}, ...turns: ScriptedTurn[]) {
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.evaluate(
    ([options, turns]) => {
      const fixture = (window as unknown as FixtureWindow).panelFixture;
      fixture.mount(options);
      fixture.script(...turns);
    },
    [options, turns] as const,
  );
  await page.getByRole("button", { name: options.language === "zh" ? "打开应用助手" : "Open app assistant" }).click();
}

const fixture = <T>(run: (f: PanelFixture) => T) =>
  page.evaluate(`(${run.toString()})(window.panelFixture)`) as Promise<Awaited<T>>;
const composer = () => page.getByRole("textbox", { name: "Message the app assistant" });
// The accessible label, or else the text, of what has the focus inside the panel.
const focusedName = () =>
  page.evaluate(() => {
    const focused = document.querySelector("[data-player-ai]")?.shadowRoot?.activeElement;
    return focused?.getAttribute("aria-label") ?? focused?.textContent ?? null;
  });
const log = () => page.getByRole("log");

async function send(text: string) {
  await composer().fill(text);
  await composer().press("Enter");
}

const session = (id: string, title: string, updatedAt: number, extra: object = {}): WholeSession => ({
  id,
  title,
  createdAt: updatedAt,
  updatedAt,
  messages: [
    { role: "user", content: `question ${title}`, timestamp: updatedAt },
    {
      role: "assistant",
      content: [{ type: "text", text: `answer ${title}` }],
      stopReason: "stop",
      timestamp: updatedAt,
    },
  ],
  unread: false,
  ...extra,
});

describe("runs", { timeout: 120_000 }, () => {
  it("sends on Enter, streams the reply, folds the tool work and stores the conversation", async () => {
    await open(
      {},
      { chunks: ["Checking."], toolCalls: [{ id: "c1", name: "quinlet_ui", arguments: { summary: "Fill form" } }] },
      { chunks: ["The form ", "is **saved**."], delayMs: 20 },
    );
    await send("  Fill the form  ");
    await runEnded(30_000);
    await expect(page.locator("[data-player-message=user]").textContent()).resolves.toBe("  Fill the form  ".trim());
    await page.getByText("saved", { exact: true }).waitFor();
    const weight = await page.getByText("saved", { exact: true }).evaluate((el) => getComputedStyle(el).fontWeight);
    expect(Number(weight)).toBeGreaterThanOrEqual(600);
    // The work folds away under "Work details"; opened, the result line shows.
    await page.getByRole("button", { name: "Work details" }).click();
    await page.getByText("Page operation · Completed").waitFor();
    expect(await composer().inputValue()).toBe("");
    const stored = await fixture((f) => f.stored());
    expect(stored?.sessions).toHaveLength(1);
    expect(stored?.sessions[0].messages.map((m) => m.role)).toEqual(["user", "assistant", "toolResult", "assistant"]);
    // Nothing of the assistant lands in the page's head.
    expect(await fixture((f) => f.headChildren())).toEqual([]);
  });

  it("updates the running answer's earlier entries: a pending operation's line goes once its result is in", async () => {
    await open(
      {},
      { chunks: ["Checking."], toolCalls: [{ id: "c1", name: "quinlet_ui", arguments: { summary: "Fill form" } }] },
      { hold: true, chunks: ["Done."] },
    );
    await send("fill");
    const first = page.locator("[data-player-message=assistant]").first();
    await page.locator("[data-player-message=toolResult]").waitFor();
    // The next model turn is held: the run goes on, and the first reply is no longer the one being written.
    await expect.poll(() => first.textContent(), { timeout: 30_000 }).toBe("Checking.");
    expect(await fixture((f) => f.busy())).toBe(true);
    await fixture((f) => f.release());
    await runEnded(30_000);
    await page.getByText("Done.", { exact: true }).waitFor();
  });

  it("shows replies nested 10,000 deep as text, leaving the other messages, the launcher and later sends", async () => {
    const deep = [
      "> ".repeat(10_000) + "deep-quote",
      "- ".repeat(10_000) + "deep-list",
      "<div>".repeat(10_000) + "deep-div",
    ];
    const errors: string[] = [];
    const onError = (error: Error) => errors.push(error.message);
    page.on("pageerror", onError);
    try {
      await open(
        {},
        ...deep.map((text) => ({ chunks: ["Before **bold**.\n\n", text.slice(0, 7000), text.slice(7000)] })),
      );
      for (const [i, text] of deep.entries()) {
        await send(`deep ${i}`);
        await runEnded(60_000);
        const reply = page.locator("[data-player-message=assistant]").nth(i);
        await expect.poll(() => reply.textContent(), { timeout: 30_000 }).toContain(text.slice(-12));
        await reply.locator("[data-streamdown=strong]", { hasText: "bold" }).waitFor();
      }
      await fixture((f) => f.script({ chunks: ["All **well**."] }));
      await send("after");
      await page.locator("[data-player-message=assistant] [data-streamdown=strong]", { hasText: "well" }).waitFor();
      await page.getByRole("button", { name: "Collapse" }).click();
      await page.getByRole("button", { name: "Open app assistant" }).waitFor();
      expect(errors).toEqual([]);
    } finally {
      page.off("pageerror", onError);
    }
  });

  // The stop is stored in the transport's English words; the user reads it in the panel's language.
  it.each([
    ["en", "Request was aborted."],
    ["zh", "请求已停止。"],
  ] as const)("stops with the button; the stopped reply shows its error (%s)", async (language, stopped) => {
    const t = panelTexts[language];
    await open({ language }, { hold: true });
    await page.getByRole("textbox", { name: t.message }).fill("wait");
    await page.getByRole("textbox", { name: t.message }).press("Enter");
    await page.getByRole("button", { name: t.stop }).click();
    await runEnded(30_000);
    await expect.poll(() => page.getByRole("alert").allTextContents()).toEqual([stopped]);
    await page.getByRole("button", { name: t.send }).waitFor();
  });

  it("stops on the second Escape within two seconds, and arms again after them", async () => {
    await open({}, { hold: true });
    await send("wait");
    await page.getByRole("button", { name: "Stop" }).waitFor();
    await composer().press("Escape");
    const hint = page.getByText("Press Esc again to stop");
    await hint.waitFor();
    // The hint goes away by itself after two seconds; the run goes on.
    await hint.waitFor({ state: "detached", timeout: 10_000 });
    expect(await fixture((f) => f.busy())).toBe(true);
    await composer().press("Escape");
    await hint.waitFor();
    await composer().press("Escape");
    await runEnded(30_000);
    expect(await hint.count()).toBe(0);
  });

  it("does not send on Enter during a composition, nor a blank text; Shift+Enter adds a line", async () => {
    await open({}, { chunks: ["ok"] });
    await composer().fill("你好");
    await composer().dispatchEvent("compositionstart");
    await composer().press("Enter");
    expect(await fixture((f) => f.stored())).toBeNull();
    await composer().dispatchEvent("compositionend");
    await composer().fill("   ");
    await composer().press("Enter");
    expect(await composer().inputValue()).toBe("   ");
    await composer().fill("a");
    await composer().press("Shift+Enter");
    await composer().pressSequentially("b");
    expect(await composer().inputValue()).toBe("a\nb");
    await composer().press("Enter");
    await page.locator("[data-player-message=user]").filter({ hasText: "a\nb" }).waitFor();
  });

  it("stops following when scrolled up during streaming; the jump button follows again", async () => {
    const chunks = Array.from({ length: 120 }, (_, i) => `Line ${i} of a long answer.\n\n`);
    await open({}, { chunks, delayMs: 40 });
    await send("long");
    const jump = page.getByRole("button", { name: "Jump to latest message" });
    await expect
      .poll(() => log().evaluate((el) => el.scrollHeight > el.clientHeight * 2), { timeout: 30_000 })
      .toBe(true);
    // The user's own wheel: only the user's input takes the log away from its end.
    await log().hover();
    await page.mouse.wheel(0, -200);
    await jump.waitFor();
    const top = await log().evaluate((el) => el.scrollTop);
    await expect
      .poll(() => log().evaluate((el) => el.scrollHeight - el.clientHeight - el.scrollTop))
      .toBeGreaterThan(400);
    expect(await log().evaluate((el) => el.scrollTop)).toBeCloseTo(top, 0);
    await jump.click();
    await jump.waitFor({ state: "detached" });
    await runEnded(60_000);
    // The run's last commit may grow the log after the frame that pinned it: the next frame follows.
    await expect
      .poll(() => log().evaluate((el) => el.scrollHeight - el.clientHeight - el.scrollTop))
      .toBeLessThanOrEqual(8);
  });

  it("shows the capture result with its camera icon and image, and a failed operation's line", async () => {
    const png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
    await open(
      {
        toolResults: [
          { content: [{ type: "image", data: png, mimeType: "image/png" }], details: {} },
          {
            content: [{ type: "text", text: "step 4 failed" }],
            details: { summary: "Fill form", totalSteps: 5, completedSteps: 3, status: "failed" },
          },
        ],
      },
      {
        toolCalls: [
          { id: "c1", name: "quinlet_capture", arguments: {} },
          { id: "c2", name: "quinlet_ui", arguments: {} },
          { id: "c3", name: "quinlet_manual", arguments: {} },
        ],
      },
      { error: "Player AI request failed: model stream timed out" },
    );
    await send("look");
    await runEnded(30_000);
    await page.getByRole("alert").filter({ hasText: "model stream timed out" }).waitFor();
    // The error is the final reply: the tool work folds above it.
    await page.getByRole("button", { name: "Work details" }).click();
    const capture = page.locator("[data-player-message=toolResult]").first();
    // The capture tool's camera; every other tool's pointer.
    expect(
      await page
        .locator("[data-player-message=toolResult] [data-player-icon]")
        .evaluateAll((icons) => icons.map((icon) => icon.getAttribute("data-player-icon"))),
    ).toEqual(["camera", "pointer", "pointer"]);
    await capture.getByRole("button").click();
    expect(await capture.getByRole("img", { name: "Screenshot" }).getAttribute("src")).toBe(
      `data:image/png;base64,${png}`,
    );
    await page.getByText("Fill form · 3/5 steps · Failed").waitFor();

    // Work that failed with no reply after it reads "Operation incomplete".
    const now = Date.now();
    const call = { type: "toolCall", id: "c9", name: "quinlet_ui", arguments: {} };
    await open({
      state: {
        version: 1,
        activeSessionId: "x",
        sessions: [
          {
            ...session("x", "Broken", now),
            messages: [
              { role: "user", content: "go", timestamp: now },
              { role: "assistant", content: [call], stopReason: "toolUse", timestamp: now },
              {
                role: "toolResult",
                toolCallId: "c9",
                toolName: "quinlet_ui",
                content: [],
                isError: true,
                timestamp: now,
              },
            ],
          },
        ],
      },
    });
    await page.getByRole("button", { name: "Operation incomplete" }).waitFor();
  });

  it.each([
    ["en", "Work details", "(A screenshot was here; its image is no longer stored.)"],
    ["zh", "处理过程", "（此处原有一张截图，图像已不再保存。）"],
  ] as const)(
    "shows a screenshot whose image was dropped in the panel's language (%s)",
    async (language, work, line) => {
      const now = Date.now();
      const call = { type: "toolCall", id: "c1", name: "quinlet_capture", arguments: {} };
      await open({
        language,
        state: {
          version: 1,
          activeSessionId: "x",
          sessions: [
            {
              ...session("x", "Dropped", now),
              messages: [
                { role: "user", content: "look", timestamp: now },
                { role: "assistant", content: [call], stopReason: "toolUse", timestamp: now },
                {
                  role: "toolResult",
                  toolCallId: "c1",
                  toolName: "quinlet_capture",
                  content: [
                    { type: "text", text: "Screenshot taken." },
                    { type: "text", text: DROPPED_IMAGE_TEXT },
                  ],
                  isError: false,
                  timestamp: now,
                },
                { role: "assistant", content: [{ type: "text", text: "Seen." }], stopReason: "stop", timestamp: now },
              ],
            },
          ],
        },
      });
      await page.getByRole("button", { name: work }).click();
      const result = page.locator("[data-player-message=toolResult]");
      await result.getByRole("button").click();
      await expect.poll(() => result.locator("pre").allTextContents()).toEqual(["Screenshot taken.", line]);
    },
  );

  it("copies without a clipboard: the error's string form shows below the reply", async () => {
    await open({}, { chunks: ["copy me"] });
    await page.evaluate(() => Object.defineProperty(navigator, "clipboard", { value: undefined, configurable: true }));
    await send("hi");
    await page.getByRole("button", { name: "Copy reply" }).click();
    await page
      .getByRole("alert")
      .filter({ hasText: "Error: Clipboard access is unavailable. Select the text to copy it." })
      .waitFor();
  });

  it("says it reads the conversations while they come, then shows the open one, never an empty history", async () => {
    const now = Date.now();
    const stored = {
      ...session("s", "Pump check", now),
      messages: [
        { role: "user", content: "pump?", timestamp: now },
        { role: "assistant", content: [{ type: "text", text: "It runs." }], stopReason: "stop", timestamp: now },
      ],
    };
    await open({ holdRead: true, state: { version: 1, activeSessionId: "s", sessions: [stored] } });
    await page.getByRole("status").filter({ hasText: "Reading conversations…" }).waitFor();
    expect(await page.getByRole("heading", { name: "Chat history" }).count()).toBe(0);
    await fixture((f) => f.releaseRead());
    await page.getByText("It runs.", { exact: true }).waitFor();
    expect(await page.getByRole("status").filter({ hasText: "Reading conversations…" }).count()).toBe(0);
  });

  it("puts the unread dot on the launcher when a run completes while the panel is closed", async () => {
    await open({}, { hold: true, chunks: ["done"] });
    await send("later");
    await page.getByRole("button", { name: "Collapse" }).click();
    const launcher = page.getByRole("button", { name: "Open app assistant" });
    expect(await launcher.locator(".animate-spin").count()).toBe(1);
    await fixture((f) => f.release());
    // Beside the launcher, where the accessibility tree has it.
    await page.getByRole("img", { name: "Unread completed reply" }).waitFor();
    // Opening shows the reply, which marks it read.
    await launcher.click();
    await page.getByText("done", { exact: true }).waitFor();
    await expect.poll(() => fixture((f) => f.stored()?.sessions[0].unread)).toBe(false);
  });
});

describe("long replies", { timeout: 300_000 }, () => {
  // The reply renderer alone, fed `chunk` characters at a time.
  const streamReply = (text: string, chunk: number) =>
    page.evaluate(([text, chunk]) => (window as unknown as FixtureWindow).panelFixture.streamReply(text, chunk), [
      text,
      chunk,
    ] as const);
  const section = (n: number) =>
    `## Step ${n}\n\nThe pump **P-${n}** runs; see \`setpoint\`.\n\n- one\n- two\n\n` +
    "```ts\nconst dose = 1;\n```\n\n";

  it("renders a settled block once: a growing reply never replaces it", async () => {
    const text = Array.from({ length: 40 }, (_, n) => section(n)).join("") + "The end.";
    const out = await streamReply(text, 97);
    expect(out.blocks).toBeGreaterThan(100);
    expect(out.replaced).toBe(0);
    expect(out.codeBlocks).toBe(40);
  });

  it("adds blocks and sections before a fixed last child: a settled section is never restyled whole", async () => {
    // The engine restyles all of a box that stops being its parent's last child.
    const text = Array.from({ length: 400 }, (_, n) => section(n)).join("") + "The end.";
    const out = await streamReply(text, 2048);
    expect(out.sections).toBeGreaterThan(2);
    expect(out.lastChildChanges).toBe(0);
  });

  it("shows a huge code block and a huge line in pieces whose text is the reply's", async () => {
    const code = "```ts\n" + "const dose = (ml: number) => pump.start({ ml });\n".repeat(6000) + "```\n";
    const line = "the pump keeps the tank full ".repeat(12_000);
    for (const text of [code, line]) {
      const out = await streamReply(text, 4096);
      expect(out.plainPieces).toBeGreaterThan(30);
      expect(out.text).toBe(text);
    }
  });

  it("sets a long reply's far sections aside and keeps its text, its copy and its end followed", async () => {
    const text = Array.from({ length: 1000 }, (_, n) => section(n)).join("") + "The end.";
    const chunks = Array.from({ length: Math.ceil(text.length / 4096) }, (_, i) =>
      text.slice(i * 4096, (i + 1) * 4096),
    );
    await open({}, { chunks, delayMs: 10 });
    await page.evaluate(() =>
      Object.defineProperty(navigator, "clipboard", {
        value: { writeText: async (t: string) => void ((window as unknown as { copied: string }).copied = t) },
        configurable: true,
      }),
    );
    const errors: string[] = [];
    page.on("pageerror", (error) => errors.push(error.message));
    await send("long");
    await runEnded(120_000);
    const reply = page.locator("[data-player-message=assistant]");
    const aside = reply.locator("[data-player-aside]");
    await expect.poll(() => aside.count()).toBeGreaterThan(3);
    // A section set aside holds its text alone: no rendered element of it is left.
    expect(await aside.evaluateAll((boxes) => boxes.every((box) => box.querySelectorAll("*").length === 1))).toBe(true);
    // Still at its end once the last blocks had their Markdown (the log follows a frame after a change).
    await expect.poll(() => fixture((f) => f.waitingTurns())).toBe(0);
    await expect
      .poll(() => log().evaluate((el) => el.scrollHeight - el.clientHeight - el.scrollTop))
      .toBeLessThanOrEqual(8);
    const shownText = await reply.evaluate((el) => el.textContent ?? "");
    for (const marker of ["Step 0", "P-500", "Step 999", "The end."]) expect(shownText).toContain(marker);
    await page.getByRole("button", { name: "Copy reply" }).click();
    await expect.poll(() => page.evaluate(() => (window as unknown as { copied?: string }).copied)).toBe(text);
    // Back at the start, its section is rendered again whole.
    await log().hover();
    await page.mouse.wheel(0, -1e7);
    await reply.getByRole("heading", { name: "Step 0", exact: true }).waitFor({ state: "visible" });
    const first = reply.locator(".player-markdown > div").first();
    await expect.poll(() => fixture((f) => f.waitingTurns())).toBe(0);
    await expect.poll(() => first.locator('[data-streamdown="code-block"]').count()).toBeGreaterThan(100);
    expect(await first.getByRole("heading", { name: "Step 1", exact: true }).count()).toBe(1);
    expect(errors).toEqual([]);
    page.removeAllListeners("pageerror");
  });

  it("opens a long stored reply at its end: its earlier part holds only text until scrolled to, and copies whole", async () => {
    const text = Array.from({ length: 400 }, (_, n) => section(n)).join("") + "The end.";
    const stored: WholeSession = {
      ...session("r", "Long reply", 6),
      messages: [
        { role: "user", content: "long", timestamp: 6 },
        { role: "assistant", content: [{ type: "text", text }], stopReason: "stop", timestamp: 6 },
      ] as WholeSession["messages"],
    };
    await open({ state: { version: 1, activeSessionId: "s", sessions: [session("s", "Short", 5), stored] } });
    await page.getByText("answer Short").waitFor();
    await page.evaluate(() =>
      Object.defineProperty(navigator, "clipboard", {
        value: { writeText: async (t: string) => void ((window as unknown as { copied: string }).copied = t) },
        configurable: true,
      }),
    );
    // Every element of the reply's start that is ever rendered, as plain text or as Markdown.
    await log().evaluate((el) => {
      const seen: string[] = [];
      (window as unknown as { startRendered: string[] }).startRendered = seen;
      const isStart = (node: Element) =>
        !node.closest("[hidden]") && /^(## )?Step 0(\n|$)/.test(node.textContent ?? "");
      new MutationObserver((records) => {
        for (const record of records)
          for (const node of record.addedNodes)
            if (node instanceof Element)
              for (const found of [node, ...node.querySelectorAll("h2, [data-player-plain]")])
                if (found.matches("h2, [data-player-plain]") && isStart(found)) seen.push(found.outerHTML.slice(0, 80));
      }).observe(el.getRootNode(), { childList: true, subtree: true });
    });
    await page.getByRole("button", { name: "Chat history" }).click();
    await page.getByRole("button", { name: "Long reply", exact: true }).click();
    const reply = page.locator("[data-player-message=assistant]");
    await reply.getByText("The end.").waitFor();
    await expect.poll(() => fixture((f) => f.waitingTurns())).toBe(0);
    await expect
      .poll(() => log().evaluate((el) => el.scrollHeight - el.clientHeight - el.scrollTop))
      .toBeLessThanOrEqual(8);
    expect(await page.evaluate(() => (window as unknown as { startRendered: string[] }).startRendered)).toEqual([]);
    // The whole text is there, and copied whole.
    const shownText = await reply.evaluate((el) => el.textContent ?? "");
    for (const marker of ["Step 0", "P-200", "Step 399", "The end."]) expect(shownText).toContain(marker);
    await page.getByRole("button", { name: "Copy reply" }).click();
    await expect.poll(() => page.evaluate(() => (window as unknown as { copied?: string }).copied)).toBe(text);
    // Scrolled to its start, the start is rendered.
    await log().hover();
    await page.mouse.wheel(0, -1e7);
    await reply.getByRole("heading", { name: "Step 0", exact: true }).waitFor({ state: "visible" });
  });

  it("renders many settled blocks at once within a budget: the rest take their turn after", async () => {
    const text = Array.from({ length: 600 }, (_, n) => "```ts\nconst dose" + n + " = 1;\n```\n\n").join("");
    const out = await streamReply(text, text.length);
    expect(out.waitingAfterFirst).toBeGreaterThan(0);
    expect(out.codeBlocks).toBe(600);
  });
});

describe("history", { timeout: 120_000 }, () => {
  const now = Date.now();
  const state: WholeSessionState = {
    version: 1,
    activeSessionId: null,
    sessions: [
      session("a", "Alpha report", now - 3 * 60_000),
      session("b", "Beta settings", now - 2 * 3_600_000, { unread: true }),
      session("c", "Old gamma", now - 8 * 86_400_000),
    ],
  };

  it("lists newest first with times, searches case-insensitively, and shows the empty box", async () => {
    await open({ state });
    const rows = page.getByRole("button", { name: /^(Alpha|Beta|Old)/ });
    await expect.poll(() => rows.allTextContents()).toEqual(["Alpha report", "Beta settings", "Old gamma"]);
    // Minutes and hours show; nothing after seven days.
    await expect.poll(() => page.getByText(/ago$/).count()).toBe(2);
    expect(await page.getByRole("img", { name: "Unread completed reply" }).count()).toBe(1);
    const search = page.getByRole("searchbox", { name: "Search conversations" });
    await search.fill("BETA");
    await expect.poll(() => rows.allTextContents()).toEqual(["Beta settings"]);
    await search.fill("nothing");
    await page.getByText("No conversation matches").waitFor();
    expect(await search.isVisible()).toBe(true);
  });

  it("shows hundreds of conversations a page at a time as the user scrolls down, and searches them all", async () => {
    const sessions = Array.from({ length: 300 }, (_, n) => session(`h${n}`, `History ${n}`, n + 1));
    await open({ state: { version: 1, activeSessionId: null, sessions } });
    const rows = page.getByRole("button", { name: /^History \d+$/ });
    const newest = page.getByRole("button", { name: "History 299", exact: true });
    await newest.waitFor();
    expect(await rows.count()).toBeLessThan(100);
    const search = page.getByRole("searchbox", { name: "Search conversations" });
    await search.fill("History 0");
    await expect.poll(() => rows.allTextContents()).toEqual(["History 0"]);
    await search.fill("");
    await newest.hover();
    await expect
      .poll(
        async () => {
          await page.mouse.wheel(0, 100_000);
          return rows.last().textContent();
        },
        { timeout: 120_000 },
      )
      .toBe("History 0");
    expect(await rows.count()).toBe(300);
  });

  it("renames through the menu and deletes after the question", async () => {
    await open({ state });
    await page.getByRole("button", { name: "Manage Alpha report" }).click();
    await page.getByRole("menuitem", { name: "Rename" }).click();
    const field = page.getByRole("textbox", { name: "Conversation name" });
    expect(
      await field.evaluate((el) => el === (el.getRootNode() as ShadowRoot).activeElement || el.matches(":focus")),
    ).toBe(true);
    await field.fill("   ");
    await page.getByRole("button", { name: "Save name" }).click();
    expect(await field.isVisible()).toBe(true);
    await field.fill("  Renamed  ");
    await field.press("Enter");
    await page.getByRole("button", { name: "Renamed", exact: true }).waitFor();
    await expect.poll(() => fixture((f) => f.stored()?.sessions[0].title)).toBe("Renamed");

    await page.getByRole("button", { name: "Manage Beta settings" }).click();
    await page.getByRole("menuitem", { name: "Delete" }).click();
    await page.getByText("Delete this conversation?").waitFor();
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.getByRole("button", { name: "Manage Beta settings" }).click();
    await page.getByRole("menuitem", { name: "Delete" }).click();
    await page.getByRole("button", { name: "Delete", exact: true }).click();
    await expect.poll(() => fixture((f) => f.stored()?.sessions.map((s) => s.id))).toEqual(["a", "c"]);
  });

  it("shows a cut title's tooltip just below its row, inside the panel, and none for a title that fits", async () => {
    const long = "A long title ".repeat(8).trim();
    await open({ state: { ...state, sessions: [session("l", long, now - 60_000), ...state.sessions] } });
    const rows = page.locator(".player-panel .min-h-9");
    await rows.nth(3).waitFor();
    const tooltip = page.locator(".player-portals [data-side]");
    await page.getByRole("button", { name: long, exact: true }).hover();
    await tooltip.waitFor();
    const shown = (await tooltip.boundingBox())!;
    const row = (await rows.nth(0).boundingBox())!;
    expect(shown.x).toBeGreaterThanOrEqual(row.x);
    expect(shown.x).toBeLessThan(row.x + 16);
    expect(shown.y - (row.y + row.height)).toBeGreaterThanOrEqual(0);
    expect(shown.y - (row.y + row.height)).toBeLessThanOrEqual(8);
    // Straight on to a title that fits: one tooltip just closed, so another would open at once.
    const fits = page.getByRole("button", { name: "Alpha report", exact: true });
    await fits.hover();
    await expect.poll(() => tooltip.count(), { timeout: 10_000 }).toBe(0);
    expect(await fits.getAttribute("data-state")).toBe("closed");
  });

  // Within one minute, one age shows; the exact time, read after each row's title and menu button, tells
  // them apart.
  it.each([
    ["en", "Jan 10, 2026, 3:05:07 PM", "Jan 10, 2026, 3:05:41 PM"],
    ["zh", "2026年1月10日 15:05:07", "2026年1月10日 15:05:41"],
  ] as const)("describes rows of one title by their exact time (%s)", async (language, first, second) => {
    const at = (seconds: number) => new Date(2026, 0, 10, 15, 5, seconds).getTime();
    const t = panelTexts[language];
    await open({
      language,
      state: { ...state, sessions: [session("x", "Check", at(41)), session("y", "Check", at(7))] },
    });
    for (const name of ["Check", t.manage + "Check"]) {
      const buttons = page.getByRole("button", { name, exact: true });
      await expect.poll(() => buttons.count()).toBe(2);
      const descriptions = await buttons.evaluateAll((els) =>
        els.map((el) => {
          const root = el.getRootNode() as ShadowRoot;
          return root.getElementById(el.getAttribute("aria-describedby") ?? "")?.textContent;
        }),
      );
      expect(descriptions).toEqual([second, first]);
    }
  });

  it("opens a row's menu from the keyboard on its first item", async () => {
    await open({ state });
    await page.getByRole("button", { name: "Manage Alpha report" }).focus();
    for (const key of ["Enter", "ArrowDown", " "]) {
      await page.keyboard.press(key);
      await expect.poll(focusedName, { timeout: 30_000 }).toBe("Rename");
      await page.keyboard.press("Escape");
      await expect.poll(focusedName, { timeout: 30_000 }).toBe("Manage Alpha report");
    }
  });

  it("moves the rows' ages on by themselves while the history shows", async () => {
    // "1m ago" for ten seconds more, then "2m ago" from the clock's next tick on.
    await open({ state: { ...state, sessions: [session("a", "Alpha report", Date.now() - 110_000)] } });
    await page.getByText("1m ago").waitFor();
    await page.getByText("2m ago").waitFor({ timeout: 60_000 });
  });

  it("opens a conversation, goes back to the history, and starts a new chat", async () => {
    await open({ state });
    await page.getByRole("button", { name: "Beta settings", exact: true }).click();
    await page.getByText("answer Beta settings").waitFor();
    await page.getByRole("button", { name: "Chat history" }).click();
    await page.getByRole("heading", { name: "Chat history" }).waitFor();
    expect(await fixture((f) => f.stored()?.activeSessionId)).toBeNull();
  });
});

describe("long conversations", { timeout: 300_000 }, () => {
  const long: WholeSession = {
    id: "long",
    title: "Long",
    createdAt: 1,
    updatedAt: 1,
    unread: false,
    messages: Array.from({ length: 150 }, (_, n) => [
      { role: "user", content: `question ${n}`, timestamp: n },
      {
        role: "assistant",
        content: [{ type: "text", text: `answer ${n}\n\n` + "A sentence of the answer. ".repeat(40) }],
        stopReason: "stop",
        timestamp: n,
      },
    ]).flat() as WholeSession["messages"],
  };
  // The first message shown and where it is in the log's box, after the user scrolled to the start when
  // asked (in the same task: the earlier batch comes later).
  const firstShown = (scrollToStart = false) =>
    log().evaluate((el, scrollToStart) => {
      if (scrollToStart) {
        el.dispatchEvent(new WheelEvent("wheel", { bubbles: true, deltaY: -el.scrollTop }));
        el.scrollTop = 0;
      }
      const first = el.querySelector("[data-player-message]")!;
      return {
        // Its label: the rest reads differently as Markdown and as the text a far section keeps.
        text: /^(question|answer) \d+/.exec(first.textContent ?? "")?.[0],
        top: first.getBoundingClientRect().top - el.getBoundingClientRect().top,
      };
    }, scrollToStart);

  it("opens at its latest messages and shows earlier ones as the user scrolls up, keeping what they read in place", async () => {
    const errors: string[] = [];
    page.on("pageerror", (error) => errors.push(error.message));
    await open({ state: { version: 1, activeSessionId: "long", sessions: [long] } });
    await page.getByText("question 149", { exact: true }).waitFor();
    const shown = () => page.locator("[data-player-message]").count();
    expect(await shown()).toBeLessThan(100);
    await expect
      .poll(() => log().evaluate((el) => el.scrollHeight - el.clientHeight - el.scrollTop))
      .toBeLessThanOrEqual(8);

    const reading = await firstShown(true);
    await expect.poll(async () => (await firstShown()).text).not.toBe(reading.text);
    // The earlier batch came in above, its Markdown after it: the message the user read stays where it
    // was on the screen.
    const readTop = () =>
      log().evaluate((el, text) => {
        const message = [...el.querySelectorAll("[data-player-message]")].find((m) =>
          new RegExp(`^${text}(?!\\d)`).test(m.textContent ?? ""),
        )!;
        return message.getBoundingClientRect().top - el.getBoundingClientRect().top;
      }, reading.text);
    await expect.poll(() => fixture((f) => f.waitingTurns())).toBe(0);
    await expect.poll(readTop).toBeCloseTo(reading.top, 0);
    await page.getByRole("button", { name: "Jump to latest message" }).waitFor();

    // Up to its very start, batch by batch, the latest ones going as earlier ones come.
    await expect.poll(async () => (await firstShown(true)).text, { timeout: 120_000 }).toBe("question 0");
    expect(await shown()).toBeLessThan(300);
    expect(errors).toEqual([]);
    page.removeAllListeners("pageerror");
  });

  it("keeps what a scroll of the user's brings as text while they scroll, and renders it once they stop", async () => {
    await open({ state: { version: 1, activeSessionId: "long", sessions: [long] } });
    await page.getByText("question 149", { exact: true }).waitFor();
    await expect.poll(() => fixture((f) => f.waitingTurns())).toBe(0);
    expect(await fixture((f) => f.turnsHeld())).toBe(false);
    const held = await log().evaluate(async (el) => {
      el.dispatchEvent(new WheelEvent("wheel", { bubbles: true, deltaY: -el.scrollTop }));
      el.scrollTop = 0;
      await new Promise((done) => el.addEventListener("scroll", done, { once: true }));
      return (window as unknown as FixtureWindow).panelFixture.turnsHeld();
    });
    expect(held).toBe(true);
    await expect.poll(() => fixture((f) => f.turnsHeld())).toBe(false);
    await expect.poll(() => log().evaluate((el) => el.querySelectorAll("[data-player-plain]").length)).toBe(0);
    expect(await log().locator("p", { hasText: "A sentence of the answer." }).count()).toBeGreaterThan(0);
  });

  it("shows a conversation opened from the history at its end in the first frame that has its messages", async () => {
    await open({ state: { version: 1, activeSessionId: null, sessions: [long] } });
    const row = page.getByRole("button", { name: "Long", exact: true });
    await row.waitFor();
    // Each frame before it is painted: the first with messages says how far the log is from its end.
    await page.evaluate(() => {
      const shadow = document.querySelector("[data-player-ai]")!.shadowRoot!;
      const w = window as unknown as { firstFilledFrame?: number };
      const look = () => {
        const box = shadow.querySelector('[role="log"]');
        if (box !== null && box.querySelector("[data-player-message]") !== null)
          w.firstFilledFrame = box.scrollHeight - box.clientHeight - box.scrollTop;
        else requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    });
    await row.click();
    await page.getByText("question 149", { exact: true }).waitFor();
    // The text can be found before the next frame's callback has looked.
    const fromEnd = () => page.evaluate(() => (window as unknown as { firstFilledFrame?: number }).firstFilledFrame);
    await expect.poll(fromEnd).not.toBeUndefined();
    expect(await fromEnd()).toBeLessThanOrEqual(8);
  });

  it("keeps a bounded window of a 6,000-message conversation: at its end, at its start, back and switched", async () => {
    const errors: string[] = [];
    page.on("pageerror", (error) => errors.push(error.message));
    const huge: WholeSession = {
      ...long,
      id: "huge",
      title: "Huge",
      messages: Array.from({ length: 3000 }, (_, n) => [
        { role: "user", content: `question ${n}`, timestamp: n },
        {
          role: "assistant",
          content: [{ type: "text", text: `answer ${n}: the pump **P-${n}** runs.` }],
          stopReason: "stop",
          timestamp: n,
        },
      ]).flat() as WholeSession["messages"],
    };
    await open({ state: { version: 1, activeSessionId: "huge", sessions: [huge, session("s", "Short", 5)] } });
    await page.getByText("question 2999", { exact: true }).waitFor();
    const shown = () => page.locator("[data-player-message]").count();
    const fromEnd = () => log().evaluate((el) => el.scrollHeight - el.clientHeight - el.scrollTop);
    expect(await shown()).toBeLessThan(100);
    await expect.poll(fromEnd).toBeLessThanOrEqual(8);

    // To its start as the wheel takes it, a frame at a time: the most ever mounted on the way.
    const climb = await log().evaluate(async (el) => {
      const frame = () => new Promise((done) => requestAnimationFrame(done));
      let most = 0;
      for (let i = 0; i < 20_000; i++) {
        const first = el.querySelector("[data-player-message]")?.textContent;
        most = Math.max(most, el.querySelectorAll("[data-player-message]").length);
        if (first === "question 0" && el.scrollTop === 0) break;
        el.dispatchEvent(new WheelEvent("wheel", { bubbles: true, deltaY: -el.scrollTop }));
        el.scrollTop = 0;
        await frame();
      }
      return { most, first: el.querySelector("[data-player-message]")?.textContent };
    });
    expect(climb.first).toBe("question 0");
    expect(climb.most).toBeLessThan(400);

    // Down again batch by batch: the window moves down until it reaches the latest messages.
    await log().hover();
    const jump = page.getByRole("button", { name: "Jump to latest message" });
    await jump.waitFor();
    const descend = await log().evaluate(async (el) => {
      const frame = () => new Promise((done) => requestAnimationFrame(done));
      for (let i = 0; i < 200; i++) {
        el.dispatchEvent(new WheelEvent("wheel", { bubbles: true, deltaY: el.scrollHeight }));
        el.scrollTop = el.scrollHeight;
        await frame();
      }
      const texts = [...el.querySelectorAll("[data-player-message]")].map((m) => m.textContent);
      return { first: texts[0], count: texts.length };
    });
    expect(descend.first).not.toBe("question 0");
    expect(descend.count).toBeLessThan(400);

    // The jump button brings the latest messages back, followed at the end.
    await jump.click();
    await page.getByText("question 2999", { exact: true }).waitFor();
    await expect.poll(fromEnd).toBeLessThanOrEqual(8);
    await expect.poll(() => jump.count()).toBe(0);

    // Away and back: the short conversation alone, then the long one at its end again.
    await page.getByRole("button", { name: "Chat history" }).click();
    await page.getByRole("button", { name: "Short", exact: true }).click();
    await page.getByText("answer Short").waitFor();
    expect(await shown()).toBe(2);
    await page.getByRole("button", { name: "Chat history" }).click();
    await page.getByRole("button", { name: "Huge", exact: true }).click();
    await page.getByText("question 2999", { exact: true }).waitFor();
    expect(await shown()).toBeLessThan(100);
    await expect.poll(fromEnd).toBeLessThanOrEqual(8);
    expect(errors).toEqual([]);
    page.removeAllListeners("pageerror");
  });

  it("holds a 6,000-message conversation a batch at a time, loses nothing and asks the model with its latest turns", async () => {
    const pairs = 3000;
    const huge: WholeSession = {
      ...long,
      id: "huge",
      title: "Huge",
      messages: Array.from({ length: pairs }, (_, n) => [
        { role: "user", content: `question ${n}`, timestamp: n },
        { role: "assistant", content: [{ type: "text", text: `answer ${n}` }], stopReason: "stop", timestamp: n },
      ]).flat() as WholeSession["messages"],
    };
    const questions = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => `question ${from + i}`);
    const held = () => fixture((f) => f.held());
    const storedTexts = () =>
      fixture((f) =>
        f
          .stored()!
          .sessions.find((s) => s.id === "huge")!
          .messages.map((m) => (typeof m.content === "string" ? m.content : JSON.stringify(m.content))),
      );
    await open(
      { state: { version: 1, activeSessionId: "huge", sessions: [huge, session("s", "Short", 5)] } },
      { chunks: ["first reply"] },
      { chunks: ["second reply"] },
    );
    await page.getByText(`question ${pairs - 1}`, { exact: true }).waitFor();
    // Opened at its latest batch, which starts at a question.
    let now = await held();
    expect(now.count).toBeLessThanOrEqual(100);
    expect(now.hasEarlier).toBe(true);
    expect(now.questions).toEqual(questions(pairs - now.count / 2, pairs));

    // A send from there: the request carries earlier turns read back from the store, as many as fit.
    await send("first question");
    await page.getByText("first reply").waitFor();
    await runEnded();
    const [request] = await fixture((f) => f.requests());
    expect(request!.at(-1)).toContain("first question");
    const oldest = Number(/question (\d+)/.exec(request![0]!)![1]);
    expect(oldest).toBeGreaterThan(0);
    expect(oldest).toBeLessThan(pairs - 100);
    expect(request!.slice(0, -1)).toEqual(questions(oldest, pairs));

    // Earlier batches come in front, in order; a send after them is stored after everything.
    await fixture((f) => f.loadEarlier());
    await fixture((f) => f.loadEarlier());
    now = await held();
    expect(now.hasEarlier).toBe(true);
    expect(now.questions.length).toBeGreaterThan(100);
    expect(now.questions).toEqual(questions(pairs - now.questions.length, pairs));
    await send("second question");
    await page.getByText("second reply").waitFor();
    await runEnded();
    await fixture((f) => f.flushWrites());
    const texts = await storedTexts();
    expect(texts.length).toBe(pairs * 2 + 4);
    expect(texts.filter((_, i) => i % 2 === 0)).toEqual([
      ...questions(0, pairs),
      JSON.stringify([{ type: "text", text: "first question" }]),
      JSON.stringify([{ type: "text", text: "second question" }]),
    ]);
    expect(texts.at(-1)).toContain("second reply");

    // To its first message, each batch in front of the last.
    for (let i = 0; i < 100 && (await held()).hasEarlier; i++) await fixture((f) => f.loadEarlier());
    now = await held();
    expect(now.hasEarlier).toBe(false);
    expect(now.count).toBe(pairs * 2 + 4);
    expect(now.questions).toEqual(questions(0, pairs));

    // Away and back: the latest batch again, the reply the last message.
    await page.getByRole("button", { name: "Chat history" }).click();
    await page.getByRole("button", { name: "Short", exact: true }).click();
    await page.getByText("answer Short").waitFor();
    await page.getByRole("button", { name: "Chat history" }).click();
    await page.getByRole("button", { name: "Huge", exact: true }).click();
    await page.getByText("second reply").waitFor();
    now = await held();
    expect(now.count).toBeLessThanOrEqual(100);
    expect(now.hasEarlier).toBe(true);

    // Deleted while open: nothing held, nothing stored.
    await page.getByRole("button", { name: "Chat history" }).click();
    await page.getByRole("button", { name: "Manage Huge" }).click();
    await page.getByRole("menuitem", { name: "Delete" }).click();
    await page.getByRole("button", { name: "Delete", exact: true }).click();
    await expect.poll(() => fixture((f) => f.stored()?.sessions.map((s) => s.id))).toEqual(["s"]);
    await page.getByRole("button", { name: "Short", exact: true }).click();
    await page.getByText("answer Short").waitFor();
    expect(await held()).toEqual({ count: 2, hasEarlier: false, questions: ["question Short"] });
  });

  it("stays at its end when its content shrinks and grows again before the engine reports the scroll", async () => {
    await open({ state: { version: 1, activeSessionId: "long", sessions: [long] } });
    await page.getByText("question 149", { exact: true }).waitFor();
    const fromEnd = () => log().evaluate((el) => el.scrollHeight - el.clientHeight - el.scrollTop);
    await expect.poll(fromEnd).toBeLessThanOrEqual(8);
    const extra = await log().evaluateHandle((el) => {
      const block = document.createElement("div");
      block.style.height = "400px";
      [...el.querySelectorAll("[data-player-message]")].at(-1)!.append(block);
      return block;
    });
    await expect.poll(fromEnd).toBeLessThanOrEqual(8);
    // Out and back in one task, the layout read between them clamping the position: the scroll event
    // comes with the box 400 px above its end, and nobody scrolled.
    await log().evaluate((el, block) => {
      const parent = block.parentElement!;
      block.remove();
      void el.scrollTop;
      parent.append(block);
    }, extra);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    await expect.poll(fromEnd).toBeLessThanOrEqual(8);
    expect(await page.getByRole("button", { name: "Jump to latest message" }).count()).toBe(0);
    await extra.evaluate((block) => block.remove());
  });

  it("follows a streamed reply at its end with only the latest messages shown", async () => {
    const chunks = Array.from({ length: 60 }, (_, i) => `Line ${i} of a long answer.\n\n`);
    await open({ state: { version: 1, activeSessionId: "long", sessions: [long] } }, { chunks, delayMs: 20 });
    await page.getByText("question 149", { exact: true }).waitFor();
    await send("one more");
    // The log's own scrolling after the reply's end holds no Markdown back.
    await page.getByText("Line 5 of a long answer.").waitFor();
    expect(await fixture((f) => f.turnsHeld())).toBe(false);
    await runEnded(60_000);
    await page.getByText("Line 59 of a long answer.").waitFor();
    expect(await page.locator("[data-player-message]").count()).toBeLessThan(100);
    await expect
      .poll(() => log().evaluate((el) => el.scrollHeight - el.clientHeight - el.scrollTop))
      .toBeLessThanOrEqual(8);
  });
});

describe("focus and the launcher's tooltip", { timeout: 120_000 }, () => {
  it("puts the focus in the composer on opening and gives it back to the launcher on closing", async () => {
    await open({});
    await expect.poll(focusedName, { timeout: 30_000 }).toBe("Message the app assistant");
    await page.keyboard.type("typed at once");
    expect(await composer().inputValue()).toBe("typed at once");
    await page.getByRole("button", { name: "Collapse" }).click();
    await expect.poll(focusedName, { timeout: 30_000 }).toBe("Open app assistant");
    // Given back after a click, the focus shows no tooltip.
    expect(await page.getByRole("tooltip").count()).toBe(0);
    // By keyboard alone: the launcher opens with Enter, the composer has the focus, Tab goes on to Send.
    await page.keyboard.press("Enter");
    await expect.poll(focusedName, { timeout: 30_000 }).toBe("Message the app assistant");
    await page.keyboard.press("Tab");
    await expect.poll(focusedName, { timeout: 30_000 }).toBe("Send");
    // Collapse by keyboard: the launcher takes the focus without a tooltip left over the page.
    await page.getByRole("button", { name: "Collapse" }).focus();
    await page.keyboard.press("Enter");
    await expect.poll(focusedName, { timeout: 30_000 }).toBe("Open app assistant");
    expect(await page.getByRole("tooltip").count()).toBe(0);
  });

  const appFocus = () => page.evaluate(() => document.activeElement?.id ?? null);
  // The Escapes the app's document saw since the last look.
  const appKeys = () =>
    page.evaluate(() =>
      (window as unknown as { appKeys: string[] }).appKeys.splice(0).filter((key) => key.startsWith("Escape")),
    );
  const batch = (extra: object = {}) => ({
    content: [{ type: "text", text: "acted" }],
    details: {},
    batch: { focus: "#app-field", hold: true, ...extra },
  });
  const uiCall = { id: "c1", name: "quinlet_ui", arguments: {} };
  // The keys the app's own early capture listener saw since the last look, the assistant's aside.
  const appCaptured = () => page.evaluate(() => (window as unknown as { appCaptured: string[] }).appCaptured.splice(0));
  // The same for the frame's own early capture listener.
  const frameCaptured = () =>
    page.evaluate(() =>
      (
        (document.getElementById("app-frame") as HTMLIFrameElement).contentWindow as unknown as {
          frameCaptured: string[];
        }
      ).frameCaptured.splice(0),
    );

  it("keeps the user's keys from the page while a batch acts, never the tool's own keys", async () => {
    await open({ toolResults: [batch({ keys: ["Escape", "Escape"] })] }, { toolCalls: [uiCall] }, { chunks: ["x"] });
    await appKeys();
    await send("act");
    await expect.poll(appFocus, { timeout: 30_000 }).toBe("app-field");
    // The tool's synthetic keys reached the app untouched and armed nothing.
    expect(await appKeys()).toEqual(["Escape", "Escape"]);
    expect(await page.getByText("Press Esc again to stop").count()).toBe(0);
    // Letters typed while the app's field has the focus go to the composer, which has it again.
    await page.keyboard.type("ab");
    await page.keyboard.press("Backspace");
    await page.keyboard.type("cd");
    await expect.poll(() => composer().inputValue(), { timeout: 30_000 }).toBe("acd");
    expect(await page.locator("#app-field").inputValue()).toBe("");
    expect(await focusedName()).toBe("Message the app assistant");
    // The same from a field of the app's own frame.
    await page.evaluate(() =>
      (document.getElementById("app-frame") as HTMLIFrameElement).contentDocument!.getElementById("inner")!.focus(),
    );
    await page.keyboard.type("ef");
    await expect.poll(() => composer().inputValue(), { timeout: 30_000 }).toBe("acdef");
    expect(await page.frameLocator("#app-frame").locator("#inner").inputValue()).toBe("");
    expect(await frameCaptured()).toEqual([]);
    // The frame loads a new document (its window object stays): guarded again.
    await page.evaluate(
      () =>
        new Promise<void>((loaded) => {
          const frame = document.getElementById("app-frame") as HTMLIFrameElement;
          frame.addEventListener("load", () => loaded(), { once: true });
          frame.contentWindow!.location.reload();
        }),
    );
    await page.evaluate(() =>
      (document.getElementById("app-frame") as HTMLIFrameElement).contentDocument!.getElementById("inner")!.focus(),
    );
    await page.keyboard.type("gh");
    await expect.poll(() => composer().inputValue(), { timeout: 30_000 }).toBe("acdefgh");
    expect(await page.frameLocator("#app-frame").locator("#inner").inputValue()).toBe("");
    // The capture listeners of the app and of its frame's new document, added before the guard, saw none of
    // the user's keys.
    expect(await appCaptured()).toEqual([]);
    expect(await frameCaptured()).toEqual([]);
    // Back in the app (as the page itself may put it), the user's double Escape stops the run, unseen by the app.
    await page.evaluate(() => document.getElementById("app-field")!.focus());
    await page.keyboard.press("Escape");
    await page.getByText("Press Esc again to stop").waitFor();
    await page.keyboard.press("Escape");
    await runEnded(30_000);
    expect(await appKeys()).toEqual([]);
    // The cancelled batch gives the focus back to the composer.
    await expect.poll(focusedName, { timeout: 30_000 }).toBe("Message the app assistant");
    const stored = await fixture((f) => f.stored());
    expect(stored?.sessions[0].messages.at(-1)).toMatchObject({ role: "assistant", stopReason: "aborted" });
  });

  it("with the panel folded, keeps the keys from the page, the focus on the launcher and the text for the composer", async () => {
    await open(
      { toolResults: [batch({ acted: true })] },
      { hold: true, toolCalls: [uiCall] },
      { hold: true, chunks: ["done"] },
    );
    await send("act");
    await page.getByRole("button", { name: "Collapse" }).click();
    await expect.poll(focusedName, { timeout: 30_000 }).toBe("Open app assistant");
    await appCaptured();
    // The batch focuses the app's field; once it acted, the focus is back on the launcher.
    const fieldFocused = await page.evaluateHandle(() => {
      const seen = { times: 0 };
      document.getElementById("app-field")!.addEventListener("focusin", () => seen.times++);
      return seen;
    });
    await fixture((f) => f.release());
    await expect.poll(() => fieldFocused.evaluate((seen) => seen.times), { timeout: 30_000 }).toBe(1);
    expect(await focusedName()).toBe("Open app assistant");
    // Moved into the app by the page itself: the keys still keep away from it.
    await page.evaluate(() => document.getElementById("app-field")!.focus());
    await page.keyboard.type("gh");
    await page.keyboard.press("Backspace");
    await expect.poll(focusedName, { timeout: 30_000 }).toBe("Open app assistant");
    // On the launcher, the text goes on, a space among it too; after the batch as well.
    await page.keyboard.type("i j");
    await fixture((f) => f.release());
    await page.keyboard.type("k");
    expect(await page.locator("#app-field").inputValue()).toBe("");
    expect(await appCaptured()).toEqual([]);
    await page.getByRole("status").filter({ hasText: "Your typing is kept in the message box" }).waitFor();
    expect(await page.getByRole("button", { name: "Collapse" }).count()).toBe(0);
    await fixture((f) => f.release());
    await runEnded(30_000);
    await page.getByRole("button", { name: "Open app assistant" }).click();
    await expect.poll(focusedName, { timeout: 30_000 }).toBe("Message the app assistant");
    expect(await composer().inputValue()).toBe("gi jk");
  });

  it("leaves Escape to the page while no batch acts, also during a run", async () => {
    await open({}, { hold: true });
    await send("wait");
    await page.getByRole("button", { name: "Stop" }).waitFor();
    await page.locator("#app-field").focus();
    await appKeys();
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    expect(await appKeys()).toEqual(["Escape", "Escape"]);
    expect(await fixture((f) => f.busy())).toBe(true);
    await fixture((f) => f.release());
    await runEnded(30_000);
  });

  it("gives the focus back after a completed batch, unless the user moved it meanwhile", async () => {
    await open({ toolResults: [batch()] }, { toolCalls: [uiCall] }, { hold: true, chunks: ["done"] });
    await send("act");
    await expect.poll(appFocus, { timeout: 30_000 }).toBe("app-field");
    await fixture((f) => f.release());
    await expect.poll(focusedName, { timeout: 30_000 }).toBe("Message the app assistant");
    // The answer after the batch, typed at once, goes to the composer.
    await page.keyboard.type("next");
    expect(await composer().inputValue()).toBe("next");
    await fixture((f) => f.release());
    await runEnded(30_000);

    await open({ toolResults: [batch()] }, { toolCalls: [uiCall] }, { chunks: ["done"] });
    await send("act");
    await expect.poll(appFocus, { timeout: 30_000 }).toBe("app-field");
    await page.locator("#app-other").click();
    await fixture((f) => f.release());
    await runEnded(30_000);
    expect(await appFocus()).toBe("app-other");
  });

  it("closes a header button's tooltip when the pointer leaves it in one jump", async () => {
    await open({});
    const box = (await page.getByRole("button", { name: "Settings" }).boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.getByRole("tooltip", { name: "Settings" }).waitFor();
    await page.mouse.move(300, 600);
    await expect.poll(() => page.locator(".player-portals [data-side]").count(), { timeout: 10_000 }).toBe(0);
  });

  it("keeps the panel open on Escape", async () => {
    await open({});
    await expect.poll(focusedName, { timeout: 30_000 }).toBe("Message the app assistant");
    await page.keyboard.press("Escape");
    expect(await page.locator("section.player-panel").count()).toBe(1);
  });

  it("hides the launcher's tooltip when the panel opens", async () => {
    await page.evaluate(() => (window as unknown as FixtureWindow).panelFixture.mount({}));
    const launcher = page.getByRole("button", { name: "Open app assistant" });
    await launcher.hover();
    await page.getByRole("tooltip", { name: "Open app assistant" }).waitFor();
    await page.mouse.down();
    await page.mouse.up();
    await composer().waitFor();
    await expect.poll(() => page.getByText("Open app assistant").count(), { timeout: 30_000 }).toBe(0);
  });
});

describe("layout, texts and accessibility", { timeout: 120_000 }, () => {
  it("fills a narrow viewport with 6 px insets and hides the width toggle", async () => {
    await open({});
    await page.setViewportSize({ width: 480, height: 700 });
    const panel = page.locator("section.player-panel");
    const box = await panel.boundingBox();
    expect(box).toEqual({ x: 6, y: 6, width: 468, height: 688 });
    expect(await page.getByRole("button", { name: "Expand panel" }).isVisible()).toBe(false);
  });

  it("starts the header, the history and the composer at one left edge in the wide panel", async () => {
    await open({ state: { version: 1, activeSessionId: null, sessions: [session("a", "Alpha", Date.now())] } });
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.getByRole("button", { name: "Expand panel" }).click();
    await expect.poll(async () => (await page.locator("section.player-panel").boundingBox())?.width).toBe(800);
    const left = async (selector: string) => (await page.locator(selector).first().boundingBox())!.x;
    // In the start view the header's title comes first.
    const header = await left("section.player-panel header .truncate");
    // A scroll bar that takes room (not WebKitGTK's) narrows the history's area by its width.
    const bar = await page.locator("section.player-panel .player-scroll").evaluate((el) => {
      const scroller = el as HTMLElement;
      return scroller.offsetWidth - scroller.clientWidth;
    });
    expect((await left("section.player-panel label:has(input[type=search])")) + bar / 2).toBeCloseTo(header, 0);
    expect(await left("section.player-panel form:has(textarea) > div")).toBeCloseTo(header, 0);
  });

  it("shows the no-key status and the no-model note in Chinese, with the composer disabled", async () => {
    await open({ language: "zh", currentKey: null, model: false });
    await page.getByRole("status").filter({ hasText: "当前没有可用应用，请检查设备连接或应用部署。" }).waitFor();
    await page.getByText("请先在 Player 设置中配置 AI。").waitFor();
    expect(await page.getByRole("textbox", { name: "向应用助手发送消息" }).isDisabled()).toBe(true);
    // Nothing is being read: the start view under the notes, and the focus on the status that says why.
    await page.getByRole("heading", { name: "历史对话" }).waitFor();
    expect(await page.getByText("正在读取对话…").count()).toBe(0);
    await expect.poll(focusedName, { timeout: 30_000 }).toBe("当前没有可用应用，请检查设备连接或应用部署。");
  });

  it("shows a Settings failure in the alert, a plain text unchanged", async () => {
    await open({});
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByRole("alert").filter({ hasText: "Error: Settings are not available here." }).waitFor();
    await open({ settingsRejection: "The settings window is already open." });
    await page.getByRole("button", { name: "Settings" }).click();
    await expect
      .poll(() => page.getByRole("alert").textContent(), { timeout: 30_000 })
      .toBe("The settings window is already open.");
  });

  it("shows a run cut off mid-step: its step Cancelled, the cut-off line once with the work opened", async () => {
    const at = Date.now();
    const cut = session("a", "Cut", at, {
      messages: [
        { role: "user", content: "fill it", timestamp: at },
        {
          role: "assistant",
          content: [{ type: "toolCall", id: "c1", name: "quinlet_ui", arguments: { summary: "Fill form" } }],
          stopReason: "toolUse",
          cutOff: true,
          timestamp: at,
        },
      ],
    });
    await open({ state: { version: 1, activeSessionId: "a", sessions: [cut] } });
    const line = page.getByText("This reply was cut off: the page was left before it ended.");
    await line.waitFor();
    await page.getByRole("button", { name: "Work details" }).click();
    await page.getByText("Fill form · Cancelled").waitFor();
    expect(await line.count()).toBe(1);
  });

  // The page left before the model's answer began: an empty answer marked cut off.
  it.each([
    { language: "en", looked: true, line: "cutOff" },
    { language: "zh", looked: false, line: "noReply" },
  ] as const)(
    "says a run the page left before its answer ($language, looked $looked)",
    async ({ language, looked, line }) => {
      const at = Date.now();
      const t = panelTexts[language];
      const empty = { role: "assistant", content: [], stopReason: "aborted", cutOff: true, timestamp: at };
      const look = [
        {
          role: "assistant",
          content: [{ type: "toolCall", id: "c1", name: "quinlet_ui", arguments: {} }],
          stopReason: "toolUse",
          timestamp: at,
        },
        {
          role: "toolResult",
          toolCallId: "c1",
          toolName: "quinlet_ui",
          content: [{ type: "text", text: "seen" }],
          isError: false,
          timestamp: at,
        },
      ];
      const cut = session("a", "Cut", at, {
        messages: [{ role: "user", content: "set the pump", timestamp: at }, ...(looked ? look : []), empty],
      });
      await open({ language, state: { version: 1, activeSessionId: "a", sessions: [cut] } });
      await page.getByText(t[line]).waitFor();
      expect(await page.getByText(t[line === "cutOff" ? "noReply" : "cutOff"]).count()).toBe(0);
      // Work details only for work done; the empty answer shows nothing of its own.
      expect(await page.getByRole("button", { name: t.workDetails }).count()).toBe(looked ? 1 : 0);
    },
  );

  it("lists the conversations when the stored open conversation is an empty id", async () => {
    await open({ state: { version: 1, activeSessionId: "", sessions: [session("a", "Alpha", Date.now())] } });
    await page.getByRole("heading", { name: "Chat history" }).waitFor();
    await page.getByRole("button", { name: "Alpha", exact: true }).waitFor();
  });
});

// Checked from outside, every view in English and light and in Chinese and dark. The host sits under
// the html element, where axe finds no background for any text; for the check alone it goes into the
// body, which has none of its own, so that every contrast is measured on the panel's own colours.
describe("accessibility", { timeout: 180_000 }, () => {
  async function violations() {
    await page.evaluate(() => document.body.append(document.querySelector("[data-player-ai]")!));
    try {
      // Landmarks are the page's to give: the panel is one region inside it.
      return await axeViolations(page, { include: [["[data-player-ai]"]], disable: ["region"] });
    } finally {
      await page.evaluate(() => document.documentElement.append(document.querySelector("[data-player-ai]")!));
    }
  }

  it.each([
    ["en", "light"],
    ["zh", "dark"],
  ] as const)("finds no violation in any view (%s, %s)", async (language, theme) => {
    const t = panelTexts[language];
    const ask = async (text: string) => {
      await page.getByRole("textbox", { name: t.message }).fill(text);
      await page.getByRole("textbox", { name: t.message }).press("Enter");
    };
    const now = Date.now();
    await open(
      {
        language,
        theme,
        state: {
          version: 1,
          activeSessionId: null,
          sessions: [session("a", "Alpha", now - 5 * 60_000, { unread: true }), session("b", "Beta", now - 3_600_000)],
        } as WholeSessionState,
        toolResults: [
          {
            content: [{ type: "text", text: "step 2 failed" }],
            details: { summary: "Fill form", totalSteps: 3, completedSteps: 1, status: "failed" },
            isError: true,
          },
        ],
      },
      { toolCalls: [{ id: "c1", name: "quinlet_ui", arguments: {} }] },
      { chunks: ["Done: **ok**, see [the manual](manual/pump.md) and `setpoint`.\n\n```ts\nconst x = 1;\n```"] },
      { error: "Player AI request failed: model stream timed out" },
    );
    const checked: Record<string, string[]> = {};
    await page.getByRole("heading", { name: t.history }).waitFor();
    await page.getByRole("button", { name: "Beta", exact: true }).waitFor();
    // A row under the pointer is highlighted; its age must stay readable there.
    await page.getByRole("button", { name: "Alpha", exact: true }).hover();
    checked["history, a row highlighted"] = await violations();
    await page.getByRole("button", { name: t.manage + "Alpha" }).click();
    await page.getByRole("menuitem", { name: t.remove }).waitFor();
    checked["a row's menu"] = await violations();
    await page.getByRole("menuitem", { name: t.remove }).click();
    await page.getByText(t.deleteQuestion).waitFor();
    checked["the deletion's question"] = await violations();
    await page.getByRole("button", { name: t.cancel }).click();

    await page.getByRole("button", { name: "Beta", exact: true }).click();
    await ask("fill it");
    await runEnded(30_000);
    await page.getByText("ok", { exact: true }).waitFor();
    // A reply's time shows while anything in it has the focus, not only under the pointer.
    const copy = page.getByRole("button", { name: t.copy }).last();
    await copy.focus();
    await expect
      .poll(() => copy.evaluate((el) => getComputedStyle(el.parentElement!.lastElementChild!).opacity))
      .toBe("1");
    checked["a reply, its copy button focused"] = await violations();
    await page.getByRole("button", { name: t.workDetails }).click();
    await page.locator("[data-player-message=toolResult]").getByRole("button").click();
    await page.getByText("step 2 failed").waitFor();
    checked["a reply's work, opened"] = await violations();
    await ask("again");
    await runEnded(30_000);
    await page.getByRole("alert").filter({ hasText: "model stream timed out" }).waitFor();
    checked["a failed reply"] = await violations();

    await page.getByRole("button", { name: t.documents }).click();
    // No bridge here: the reader shows its error line with Retry.
    await page.getByRole("button", { name: readerTexts(language).retry }).waitFor();
    checked["documents, failed"] = await violations();

    expect(checked).toEqual(Object.fromEntries(Object.keys(checked).map((view) => [view, []])));
  });
});

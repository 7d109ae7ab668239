// The document reader in Chromium against a fake manual client (the PDF engine is the real one).
import { crc32, deflateSync } from "node:zlib";
import type { Browser, Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, startServer, type TestServer } from "../harness";
import type { FixtureFile, MountOptions } from "./reader-fixture";
import { runBundle } from "../run-bundles.mjs";
import { makePdf } from "./reader-pdf";
import { axeViolations } from "../axe";
import { readerTexts } from "../../runtime-ai/reader/texts";

let browser: Browser;
let server: TestServer;
// One page for the suite: mounting a new reader is cheap, loading the script is not.
let shared: { page: Page; close(): Promise<void> };

async function openPage(viewport: { width: number; height: number }) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  // The script is large; a busy machine takes a while to load it.
  await page.goto(`${server.origin}/`, { timeout: 150_000 });
  await page.waitForFunction(() => "readerFixture" in window, undefined, { timeout: 150_000 });
  return { page, close: () => context.close() };
}

beforeAll(async () => {
  const [script, launched, started] = await Promise.all([runBundle("reader-fixture"), launchChromium(), startServer()]);
  browser = launched;
  server = started;
  server.route("/reader-fixture.js", (_req, res) => {
    res.writeHead(200, { "content-type": "text/javascript; charset=utf-8" });
    res.end(script);
  });
  server.html("/", '<h1>Host page</h1><script src="/reader-fixture.js"></script>');
  shared = await openPage({ width: 900, height: 700 });
}, 400_000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

const text = (body: string): FixtureFile => ({
  mimeType: "text/markdown",
  data: Buffer.from(body, "utf8").toString("base64"),
});
const pdfFile = (...pages: Parameters<typeof makePdf>[0]): FixtureFile => ({
  mimeType: "application/pdf",
  data: makePdf(pages).toString("base64"),
});
const svg = (color: string): FixtureFile => ({
  mimeType: "image/svg+xml",
  data: Buffer.from(
    `<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20"><rect width="40" height="20" fill="${color}"/></svg>`,
  ).toString("base64"),
});

// A PNG of one colour.
function png(width: number, height: number, [r, g, b]: number[]): FixtureFile {
  const chunk = (kind: string, data: Buffer) => {
    const body = Buffer.concat([Buffer.from(kind, "latin1"), data]);
    const size = Buffer.alloc(4);
    size.writeUInt32BE(data.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([size, body, crc]);
  };
  const head = Buffer.alloc(13);
  head.writeUInt32BE(width, 0);
  head.writeUInt32BE(height, 4);
  head.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => [r, g, b]).flat())]);
  const pixels = deflateSync(Buffer.concat(Array.from({ length: height }, () => row)));
  const file = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", head),
    chunk("IDAT", pixels),
    chunk("IEND", Buffer.alloc(0)),
  ]);
  return { mimeType: "image/png", data: file.toString("base64") };
}

async function openReader(options: MountOptions, viewport = { width: 900, height: 700 }, deviceScaleFactor = 1) {
  const page = shared.page;
  await page.setViewportSize(viewport);
  // Another pixel ratio through the protocol: no second page has to load the script.
  const cdp = deviceScaleFactor === 1 ? null : await page.context().newCDPSession(page);
  await cdp?.send("Emulation.setDeviceMetricsOverride", { ...viewport, deviceScaleFactor, mobile: false });
  await page.evaluate((o) => void window.readerFixture.mount(o), options as never);
  const reader = page.locator("[data-player-ai]");
  return {
    page,
    reader,
    close: async () => {
      await page.evaluate(() => window.readerFixture.unmount());
      if (cdp !== null) {
        await cdp.send("Emulation.clearDeviceMetricsOverride");
        await cdp.detach();
      }
    },
  };
}

const log = (page: Page) => page.evaluate(() => window.readerFixture.log);
const errorLine = (reader: Locator) => reader.locator(".player-reader > [role=alert]");
const scroller = (reader: Locator) => reader.locator(".player-reader-content");

// Top of an element relative to the content area's top edge, in CSS pixels.
async function offsetInScroller(reader: Locator, element: Locator): Promise<number> {
  const [a, b] = await Promise.all([element.boundingBox(), scroller(reader).boundingBox()]);
  return a!.y - b!.y;
}

describe("document reader", () => {
  // First of the suite: a part compiled on this page is not loaded again, so the editor's first load can fail.
  it("shows an editor that failed to load as its error alone; Retry shows loading alone until the document", async () => {
    const { page, reader, close } = await openReader({ files: { "a.md": text("# A") } });
    await reader.getByRole("button", { name: "a.md" }).click({ trial: true });
    // Every state the reader commits: L loading line, E error line, R the rendered document.
    await page.evaluate(() => {
      const root = document.querySelector("[data-player-ai]")!.shadowRoot!;
      const seen: string[] = [];
      const note = () => {
        const state =
          (root.querySelector(".player-reader-note[role=status]") ? "L" : "") +
          (root.querySelector(".player-reader > [role=alert]") ? "E" : "") +
          (root.querySelector(".player-manual[data-rendered]") ? "R" : "");
        if (seen.at(-1) !== state) seen.push(state);
      };
      new MutationObserver(note).observe(root, { subtree: true, childList: true, attributes: true });
      (window as unknown as { readerStates: string[] }).readerStates = seen;
      // The editor part's script fails to load, once.
      const make = URL.createObjectURL;
      URL.createObjectURL = () => {
        URL.createObjectURL = make;
        return `blob:${location.origin}/gone`;
      };
    });
    const states = () => page.evaluate(() => (window as unknown as { readerStates: string[] }).readerStates);
    await reader.getByRole("button", { name: "a.md" }).click();
    await expect
      .poll(() => errorLine(reader).textContent())
      .toBe("Unable to load document: Error: The assistant part markdown-editor could not be compiled.Retry");
    await reader.getByRole("button", { name: "Retry" }).click();
    await expect.poll(() => reader.locator(".player-manual[data-rendered] h1").textContent()).toBe("A");
    expect(await states()).toEqual(["L", "E", "L", "R"]);
    await close();
  });

  it.each([
    ["en", "Unable to load document: Error: No running app is selected.", "Retry"],
    ["zh", "文档加载失败：Error: No running app is selected.", "重试"],
  ])("without a deployment key shows the error line in %s; Retry synchronises again", async (language, line, retry) => {
    const { page, reader, close } = await openReader({
      language,
      currentKey: null,
      files: {},
    });
    await expect.poll(() => errorLine(reader).textContent()).toBe(line + retry);
    await reader.getByRole("button", { name: retry }).click();
    await expect.poll(async () => (await log(page)).syncs).toEqual(["", ""]);
    await expect.poll(() => errorLine(reader).count()).toBe(1);
    await close();
  });

  it.each([
    ["en", "Synced with Runtime · 0123456789ab", false],
    ["zh", "离线缓存 · 当前部署版本未核实 · 0123456789ab", true],
  ])("lists documents only, in code-unit order, under the status line (%s)", async (language, status, offline) => {
    const files = {
      "a.md": text("# A"),
      "B.PDF": pdfFile({ width: 200, height: 200, text: "B" }),
    };
    const { reader, close } = await openReader({
      language,
      offline,
      files: {
        ...files,
        "img/x.png": svg("red"),
        ".search.sqlite": text(""),
      },
    });
    await expect.poll(() => reader.locator(".player-reader-item").allTextContents()).toEqual(["B.PDF", "a.md"]);
    const statusLine = reader.locator(".player-reader-status");
    expect(await statusLine.textContent()).toBe(status);
    expect(await statusLine.getAttribute("title")).toBe("0123456789abcdef".repeat(4));
    await close();
  });

  it("pages through search hits by 10 and shows the list again for a blank search", async () => {
    const hits = Array.from({ length: 23 }, (_, i) => ({
      path: i % 2 === 0 ? "guide.md" : "manual.pdf",
      // Hits carry the Markdown source; the list reads without its marks.
      heading: `## Heading ${i}`,
      page: i % 2 === 0 ? null : i,
      line: i + 1,
      startLine: i + 1,
      text: `| hit ${i} |\n|---|\nsecond line`,
    }));
    const { page, reader, close } = await openReader({
      files: { "guide.md": text("# Guide") },
      hits,
    });
    const field = reader.getByRole("searchbox", { name: "Search documents" });
    const titles = () => reader.locator(".player-reader-hit-title").allTextContents();
    const pager = () => reader.locator(".player-reader-pager button").allTextContents();

    await field.fill("  power  ");
    await reader.getByRole("button", { name: "Search", exact: true }).click();
    await expect.poll(titles).toHaveLength(10);
    expect((await titles()).slice(0, 2)).toEqual(["guide.md · Heading 0", "manual.pdf · page 1"]);
    expect(await reader.locator(".player-reader-hit-text").first().textContent()).toBe("hit 0 second line");
    // The count is announced as it changes.
    expect(await reader.getByRole("status").filter({ hasText: "23 matches" }).count()).toBe(1);
    expect(await pager()).toEqual(["Next"]);
    await reader.getByRole("button", { name: "Next" }).click();
    await expect.poll(pager).toEqual(["Previous", "Next"]);
    await reader.getByRole("button", { name: "Next" }).click();
    await expect.poll(titles).toHaveLength(3);
    expect(await pager()).toEqual(["Previous"]);
    await reader.getByRole("button", { name: "Previous" }).click();
    await expect.poll(pager).toEqual(["Previous", "Next"]);
    expect((await log(page)).searches).toEqual([
      { query: "power", offset: 0, limit: 10 },
      { query: "power", offset: 10, limit: 10 },
      { query: "power", offset: 20, limit: 10 },
      { query: "power", offset: 10, limit: 10 },
    ]);

    await field.fill("   ");
    await field.press("Enter");
    await expect.poll(() => reader.locator(".player-reader-item").allTextContents()).toEqual(["guide.md"]);
    expect(await reader.getByRole("button", { name: "Clear" }).count()).toBe(0);
    await close();
  });

  // Going through results one by one: back lands on the one opened, not on the search field.
  it("gives the focus back to the hit or entry a document was opened from", async () => {
    const hits = ["a.md", "b.md", "c.md"].map((path) => ({
      path,
      heading: path,
      page: null,
      line: 1,
      startLine: 1,
      text: "x",
    }));
    const { page, reader, close } = await openReader({
      files: { "a.md": text("# A"), "b.md": text("# B"), "c.md": text("# C") },
      hits,
    });
    const focused = () =>
      page.evaluate(() => document.querySelector("[data-player-ai]")?.shadowRoot?.activeElement?.textContent);
    const back = async () => {
      await reader.getByRole("document").waitFor();
      await reader.getByRole("button", { name: "Back to documents" }).press("Enter");
    };
    await reader.getByRole("button", { name: "b.md" }).press("Enter");
    await back();
    await expect.poll(focused).toBe("b.md");
    await reader.getByRole("searchbox").fill("x");
    await reader.getByRole("searchbox").press("Enter");
    await reader.locator(".player-reader-hit").nth(2).press("Enter");
    await back();
    await expect.poll(focused).toBe("c.md · c.mdx");
    await close();
  });

  it("opens a line hit scrolled to the block with that line's text, without its marks", async () => {
    const lines = Array.from({ length: 80 }, (_, i) => `Filler paragraph number ${i + 1}.\n`);
    lines[41] = "- Turn the **dial** to `B` slowly";
    const doc = lines.join("\n");
    const hits = [
      {
        path: "guide/dial.md",
        heading: "Dial",
        page: null,
        line: 83,
        startLine: 81,
        text: "Turn",
      },
    ];
    const { reader, close } = await openReader(
      { files: { "guide/dial.md": text(doc) }, hits },
      { width: 900, height: 500 },
    );
    await reader.getByRole("searchbox").fill("dial");
    await reader.getByRole("searchbox").press("Enter");
    await reader.locator(".player-reader-hit").click();
    const item = reader.locator(".player-manual li", {
      hasText: "Turn the dial to B slowly",
    });
    await expect.poll(() => item.count()).toBe(1);
    await expect.poll(() => offsetInScroller(reader, item)).toBeLessThan(30);
    expect(await offsetInScroller(reader, item)).toBeGreaterThanOrEqual(0);
    expect(await reader.locator(".player-reader-path").textContent()).toBe("guide/dial.md");
    await close();
  });

  it("shows a document as a named document whose Tab goes on from where the user reads", async () => {
    const lines = Array.from({ length: 80 }, (_, i) => `Filler paragraph number ${i + 1}.\n`);
    lines[0] = "[Top link](#top)\n\n| a | b |\n|---|---|\n| 1 | 2 |\n";
    lines[41] = "Turn the dial slowly.\n";
    lines[42] = "See [dial help](#dial).\n";
    const doc = lines.join("\n");
    const line = doc.split("\n").findIndex((l) => l.startsWith("Turn the dial")) + 1;
    const hits = [{ path: "guide/dial.md", heading: "Dial", page: null, line, startLine: line, text: "Turn" }];
    const { page, reader, close } = await openReader(
      { files: { "guide/dial.md": text(doc) }, hits },
      { width: 900, height: 500 },
    );
    await reader.getByRole("searchbox").fill("dial");
    await reader.getByRole("searchbox").press("Enter");
    await reader.locator(".player-reader-hit").click();
    const area = reader.getByRole("document", { name: "guide/dial.md" });
    await area.waitFor();
    const hit = reader.locator(".player-manual p", { hasText: "Turn the dial slowly." });
    await expect.poll(() => offsetInScroller(reader, hit)).toBeLessThan(30);
    // No text box, and no table handle among the controls.
    expect(await reader.getByRole("textbox").count()).toBe(0);
    expect(await reader.locator(".player-manual button:visible").count()).toBe(0);
    const top = await scroller(reader).evaluate((area) => area.scrollTop);
    await area.focus();
    await page.keyboard.press("Tab");
    expect(
      await page.evaluate(() => document.querySelector("[data-player-ai]")?.shadowRoot?.activeElement?.textContent),
    ).toBe("dial help");
    expect(await scroller(reader).evaluate((area) => area.scrollTop)).toBe(top);
    await close();
  });

  it("follows links: a fragment scrolls in place, refused links keep the document open", async () => {
    const doc = [
      "# Setup",
      "[to step 2](#step-2) · [picture](../img/x.png) · [outside](../../x.md) · [web](https://example.test/) · [faq](../faq.md#top)",
      "[script](javascript:window.linkRan=1) · [inline](data:text/html,<b>hi</b>) · [mail](mailto:ops@example.test)",
      ...Array.from({ length: 60 }, (_, i) => `Line ${i}.\n`),
      "## Step 2",
      "Done.",
      ...Array.from({ length: 30 }, (_, i) => `Tail ${i}.\n`),
    ].join("\n");
    const { page, reader, close } = await openReader(
      {
        files: {
          "guide/setup.md": text(doc),
          "img/x.png": svg("red"),
          "faq.md": text("# FAQ\n\nAnswers."),
        },
      },
      { width: 900, height: 500 },
    );
    await reader.getByRole("button", { name: "guide/setup.md" }).click();
    const editor = reader.locator(".player-manual[data-rendered]");
    await expect.poll(() => editor.count()).toBe(1);
    await editor.evaluate((el) => ((el as unknown as { marker: number }).marker = 7));
    const fetched = (await log(page)).files.length;

    await reader.getByRole("link", { name: "to step 2" }).click();
    const heading = reader.locator("#step-2");
    await expect.poll(() => offsetInScroller(reader, heading)).toBeLessThan(30);
    expect(await offsetInScroller(reader, heading)).toBeGreaterThanOrEqual(0);
    expect(await editor.evaluate((el) => (el as unknown as { marker?: number }).marker)).toBe(7);
    expect((await log(page)).files.length).toBe(fetched);

    for (const [name, message] of [
      ["picture", "Unable to load document: Use a Markdown or PDF document."],
      ["outside", "Unable to load document: Error: Link leaves the manual directory."],
      ["web", "Unable to load document: Error: Only manual links are supported."],
      ["script", "Unable to load document: Error: Only manual links are supported."],
      ["inline", "Unable to load document: Error: Only manual links are supported."],
      ["mail", "Unable to load document: Error: Only manual links are supported."],
    ]) {
      await reader.getByRole("link", { name }).click();
      await expect.poll(() => errorLine(reader).locator("p").textContent()).toBe(message);
      expect(await reader.locator(".player-reader-path").textContent()).toBe("guide/setup.md");
      expect(await editor.count()).toBe(1);
      // A manual link clears the error, so that the next case shows its own.
      await reader.getByRole("link", { name: "to step 2" }).click();
      await expect.poll(() => errorLine(reader).count()).toBe(0);
    }
    expect(page.url()).toBe(`${server.origin}/`);
    expect(await page.evaluate(() => "linkRan" in window)).toBe(false);

    await reader.getByRole("link", { name: "faq" }).click();
    await expect.poll(() => reader.locator(".player-reader-path").textContent()).toBe("faq.md");
    expect(await errorLine(reader).count()).toBe(0);
    await reader.getByRole("button", { name: "Back to documents" }).click();
    await expect.poll(() => reader.locator(".player-reader-item").count()).toBe(2);
    await close();
  });

  it("shows cached images, an absolute image as its alt text, and refuses a non-image", async () => {
    const doc = [
      "# Images",
      'Local: ![Panel diagram](../img/panel.svg "The panel")',
      "",
      "Raster: ![Red lamp](../img/lamp.png)",
      "",
      "Remote: ![Remote logo](https://example.test/logo.png)",
      "",
      "Bare: ![](http://example.test/bare.png)",
      "",
      "Wrong: ![Notes](notes.txt)",
      "",
      "```python",
      "print('hello')",
      "```",
    ].join("\n");
    const files = {
      "guide/images.md": text(doc),
      "img/panel.svg": svg("#0a0"),
      "img/lamp.png": png(30, 20, [200, 40, 40]),
      "guide/notes.txt": {
        mimeType: "text/plain",
        data: Buffer.from("plain").toString("base64"),
      },
    };
    const { reader, close } = await openReader({ files });
    await reader.getByRole("button", { name: "guide/images.md" }).click();
    // A bitmap is drawn on a canvas (no image load for a page's policy to refuse); an SVG keeps its img.
    const lamp = reader.getByRole("img", { name: "Red lamp" });
    await expect.poll(() => lamp.locator("canvas").count()).toBe(1);
    expect(await lamp.getAttribute("data-manual-path")).toBe("img/lamp.png");
    expect(
      await lamp
        .locator("canvas")
        .evaluate((c: HTMLCanvasElement) => [
          c.width,
          c.height,
          ...c.getContext("2d")!.getImageData(15, 10, 1, 1).data,
        ]),
    ).toEqual([30, 20, 200, 40, 40, 255]);
    const local = reader.getByRole("img", { name: "Panel diagram" });
    await expect.poll(() => local.locator("img").getAttribute("src")).toMatch(/^data:image\/svg\+xml;base64,/);
    expect(await local.getAttribute("data-manual-path")).toBe("img/panel.svg");
    expect(await local.getAttribute("title")).toBe("The panel");
    expect(await reader.locator(".player-manual [data-manual-path]").count()).toBe(3);
    const paragraphs = await reader.locator(".player-manual p").allTextContents();
    expect(paragraphs).toContain("Remote: Remote logo");
    expect(paragraphs).toContain("Bare: http://example.test/bare.png");
    await expect
      .poll(() => errorLine(reader).locator("p").textContent())
      .toBe("Unable to load document: Error: Unsupported document image.");
    expect(await reader.locator(".player-manual .milkdown-code-block").count()).toBe(1);
    await close();
  });

  it("Retry keeps the open document and reloads it after a new synchronisation", async () => {
    const { page, reader, close } = await openReader({
      files: { "a.md": text("# A\n\n[picture](x.png)") },
    });
    await reader.getByRole("button", { name: "a.md" }).click();
    await expect.poll(() => reader.locator(".player-manual[data-rendered]").count()).toBe(1);
    await reader.getByRole("link", { name: "picture" }).click();
    await reader.getByRole("button", { name: "Retry" }).click();
    await expect.poll(async () => (await log(page)).files).toEqual(["a.md", "a.md"]);
    expect((await log(page)).syncs).toEqual(["key-1", "key-1"]);
    await expect.poll(() => reader.locator(".player-manual[data-rendered] h1").textContent()).toBe("A");
    expect(await errorLine(reader).count()).toBe(0);
    await close();
  });
});

// The first PDF compiles the engine: slow on a busy machine.
describe("PDF view", { timeout: 180_000 }, () => {
  const threePages = pdfFile(
    { width: 612, height: 792, text: "First page" },
    { width: 612, height: 792 },
    { width: 612, height: 792, text: "Third page" },
  );

  it("opens a page hit at its page and notes a page without text", async () => {
    const hits = [
      {
        path: "docs/manual.pdf",
        heading: "",
        page: 2,
        line: 1,
        startLine: 1,
        text: "scan",
      },
    ];
    const { reader, close } = await openReader({
      files: { "docs/manual.pdf": threePages },
      hits,
    });
    await reader.getByRole("searchbox").fill("scan");
    await reader.getByRole("searchbox").press("Enter");
    await reader.getByRole("button", { name: /page 2/ }).click();
    const region = reader.getByRole("region", { name: "PDF" });
    await expect.poll(() => region.locator(".player-pdf-count").textContent(), { timeout: 120_000 }).toBe("/ 3");
    expect(await region.getByRole("img").getAttribute("aria-label")).toBe("PDF page 2");
    expect(await region.getByRole("spinbutton", { name: "Page" }).inputValue()).toBe("2");
    const note = region.getByText("This page has no extractable text. OCR is required to search it.");
    await expect.poll(() => note.count()).toBe(1);
    expect(await note.getAttribute("role")).toBe("status");

    await region.getByRole("button", { name: "Next" }).click();
    await expect.poll(() => region.getByRole("status").allTextContents()).toEqual([]);
    expect(await region.getByRole("button", { name: "Next" }).isDisabled()).toBe(true);
    await close();
  });

  // Read at every frame, from the click on: the loading line holds until a drawn page replaces it, no blank
  // sheet ever shows, and the page shown never moves, through the next page's loading too.
  it("shows the loading line until the page is drawn, and nothing moves", async () => {
    const { page, reader, close } = await openReader({
      files: { "two.pdf": pdfFile({ width: 612, height: 792, text: "One" }, { width: 612, height: 792, text: "Two" }) },
    });
    const region = reader.getByRole("region", { name: "PDF" });
    const stop = await page.evaluateHandle(() => {
      const host = document.querySelector("[data-player-ai]")!;
      const root = host.shadowRoot ?? host;
      const frames: { loading: boolean; shown: boolean; drawn: boolean; top: number }[] = [];
      let running = true;
      const look = () => {
        const canvas = root.querySelector<HTMLCanvasElement>(".player-pdf-canvas");
        const loading = [...root.querySelectorAll("[role=status]")].some((el) => el.textContent === "Loading PDF…");
        const shown = canvas !== null && canvas.offsetHeight > 0;
        const pixel = shown
          ? canvas.getContext("2d")!.getImageData(canvas.width >> 1, canvas.height >> 1, 1, 1).data[3]
          : 0;
        frames.push({ loading, shown, drawn: pixel === 255, top: shown ? canvas.getBoundingClientRect().top : 0 });
        if (running) requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
      return () => {
        running = false;
        return frames;
      };
    });
    await reader.getByRole("button", { name: "two.pdf" }).click();
    const drawn = async (n: number) => {
      await expect
        .poll(() => region.getByRole("img").getAttribute("aria-label"), { timeout: 120_000 })
        .toBe(`PDF page ${n}`);
      await expect.poll(() => region.getByRole("status").count(), { timeout: 60_000 }).toBe(0);
    };
    await drawn(1);
    await region.getByRole("button", { name: "Next" }).click();
    await drawn(2);
    const frames = await stop.evaluate((end) => end());
    const seen = frames.slice(frames.findIndex((f) => f.loading || f.shown));
    expect(seen.filter((f) => f.shown && !f.drawn)).toEqual([]);
    expect(seen.filter((f) => !f.loading && !f.shown)).toEqual([]);
    expect(new Set(seen.filter((f) => f.shown).map((f) => f.top)).size).toBe(1);
    // The next page loaded over the first, which stayed in place meanwhile.
    expect(seen.some((f) => f.loading && f.shown)).toBe(true);
    await close();
  });

  it.each([
    ["en", 480],
    ["zh", 480],
    ["en", 800],
  ])("keeps the toolbar on one row from the start (%s, %i px)", async (language, width) => {
    const { reader, close } = await openReader({ language, width, files: { "manual.pdf": threePages } });
    await reader.getByRole("button", { name: "manual.pdf" }).click();
    const toolbar = reader.locator(".player-pdf-toolbar");
    const next = toolbar.getByRole("button", { name: language === "zh" ? "下一页" : "Next" });
    const before = await toolbar.boundingBox();
    const count = reader.locator(".player-pdf-count");
    await expect.poll(() => count.textContent(), { timeout: 120_000 }).toBe("/ 3");
    const after = await toolbar.boundingBox();
    expect(after?.height).toBe(before?.height);
    // One row: no taller than the controls and the insets, and nothing scrolled out of sight.
    expect(after!.height).toBeLessThan(50);
    expect(await toolbar.evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);
    // The step buttons' texts show where there is room; in a narrow reader they stay their names.
    expect(((await next.boundingBox())?.width ?? 0) > 50).toBe(width >= 800);
    await close();
  });

  it("ignores 0, fractions and numbers past the end in the page field", async () => {
    const { reader, close } = await openReader({
      files: { "manual.pdf": threePages },
    });
    await reader.getByRole("button", { name: "manual.pdf" }).click();
    const region = reader.getByRole("region", { name: "PDF" });
    const field = region.getByRole("spinbutton", { name: "Page" });
    const canvas = region.getByRole("img");
    await expect.poll(() => region.locator(".player-pdf-count").textContent(), { timeout: 120_000 }).toBe("/ 3");
    expect(await region.getByRole("button", { name: "Previous" }).isDisabled()).toBe(true);
    await field.fill("3");
    await expect.poll(() => canvas.getAttribute("aria-label")).toBe("PDF page 3");
    for (const value of ["0", "1.5", "4", "-1", ""]) {
      await field.fill(value);
      await expect.poll(() => region.getByRole("status").count()).toBe(0);
      expect(await canvas.getAttribute("aria-label")).toBe("PDF page 3");
    }
    await field.blur();
    expect(await field.inputValue()).toBe("3");
    await close();
  });

  it("chooses its zoom with arrow keys, as a radio group does, from one Tab stop", async () => {
    const pdf = pdfFile({ width: 612, height: 792, text: "Letter" });
    const { page, reader, close } = await openReader({ files: { "letter.pdf": pdf } });
    await reader.getByRole("button", { name: "letter.pdf" }).click();
    const group = reader.getByRole("region", { name: "PDF" }).getByRole("radiogroup", { name: "Zoom" });
    const checked = () => group.getByRole("radio", { checked: true }).textContent();
    const stops = () =>
      group.getByRole("radio").evaluateAll((radios) => radios.filter((r) => (r as HTMLElement).tabIndex === 0).length);
    await expect.poll(checked).toBe("Fit width");
    expect(await stops()).toBe(1);
    await group.getByRole("radio", { name: "Fit width" }).focus();
    for (const [key, zoom] of [
      ["ArrowRight", "150%"],
      ["ArrowDown", "200%"],
      ["ArrowRight", "Fit width"],
      ["ArrowLeft", "200%"],
    ]) {
      await page.keyboard.press(key!);
      await expect.poll(checked).toBe(zoom);
      const focused = (r: Element) => (r.getRootNode() as Document | ShadowRoot).activeElement === r;
      expect(await group.getByRole("radio", { name: zoom }).evaluate(focused)).toBe(true);
    }
    expect(await stops()).toBe(1);
    await close();
  });

  it.each(["150%", "200%"])("at %s reads the page to its right edge by keyboard, the toolbar in view", async (zoom) => {
    const pdf = pdfFile({ width: 612, height: 792, text: "Letter" });
    const { page, reader, close } = await openReader({ files: { "letter.pdf": pdf } }, { width: 700, height: 500 });
    await reader.getByRole("button", { name: "letter.pdf" }).click();
    const pdfRegion = reader.getByRole("region", { name: "PDF" });
    await expect.poll(() => pdfRegion.locator(".player-pdf-count").textContent(), { timeout: 120_000 }).toBe("/ 1");
    await pdfRegion.getByRole("radio", { name: zoom }).click();
    await expect.poll(() => pdfRegion.getByRole("status").count()).toBe(0);
    const view = pdfRegion.getByRole("region", { name: "Page view" });
    const at = () => view.evaluate((v) => [v.scrollLeft, v.scrollTop, v.scrollWidth - v.clientWidth]);
    const toolbarTop = async () => (await pdfRegion.locator(".player-pdf-toolbar").boundingBox())!.y;
    const top = await toolbarTop();
    // One Tab on from the zoom group.
    await page.keyboard.press("Tab");
    expect(await view.evaluate((v) => (v.getRootNode() as ShadowRoot).activeElement === v)).toBe(true);
    const [, , wider] = await at();
    expect(wider).toBeGreaterThan(0);
    for (let i = 0; i < 100 && (await at())[0] < wider; i++) await page.keyboard.press("ArrowRight");
    expect((await at())[0]).toBe(wider);
    await page.keyboard.press("PageDown");
    await page.keyboard.press("ArrowDown");
    await expect.poll(async () => (await at())[1]).toBeGreaterThan(0);
    await page.keyboard.press("ArrowLeft");
    await expect.poll(async () => (await at())[0]).toBeLessThan(wider);
    expect(await toolbarTop()).toBe(top);
    expect(await scroller(reader).evaluate((area) => area.scrollTop)).toBe(0);
    await close();
  });

  it.each([
    // zoom, device pixel ratio, CSS size, canvas pixels
    ["200%", 1, [552, 714.35], [552, 715]],
    ["200%", 2, [552, 714.35], [1104, 1429]],
    ["Fit width", 2, [276, 357.18], [552, 715]],
  ])("renders a 612 × 792 page in a 300 px area at %s and ratio %d", async (zoom, ratio, css, pixels) => {
    const pdf = pdfFile({ width: 612, height: 792, text: "Letter" });
    const { reader, close } = await openReader({ files: { "letter.pdf": pdf } }, { width: 900, height: 700 }, ratio);
    await reader.getByRole("button", { name: "letter.pdf" }).click();
    const region = reader.getByRole("region", { name: "PDF" });
    await expect.poll(() => region.locator(".player-pdf-count").textContent(), { timeout: 120_000 }).not.toBe("/ …");
    await region.locator(".player-pdf-scroll").evaluate((el) => ((el as HTMLElement).style.width = "300px"));
    await region.getByRole("radiogroup", { name: "Zoom" }).getByRole("radio", { name: zoom }).click();
    const canvas = region.locator("canvas");
    const size = () =>
      canvas.evaluate((c: HTMLCanvasElement) => [
        Math.round(parseFloat(c.style.width) * 100) / 100,
        Math.round(parseFloat(c.style.height) * 100) / 100,
        c.width,
        c.height,
      ]);
    await expect.poll(size).toEqual([...css, ...pixels]);
    await expect.poll(() => region.getByRole("status").count()).toBe(0);
    await close();
  });
});

// Checked from outside, in English and light and in Chinese and dark: a document with every kind of
// block, the error line over it, and a PDF.
describe("accessibility", { timeout: 180_000 }, () => {
  const manual = [
    "# Pump P-101",
    "Set the pump with `setpoint`; see [the wiring](wiring.md) or [a picture](img/x.png).",
    "- check the hoses",
    "- fill the tank",
    "  1. open the valve",
    "  2. wait",
    "",
    "1. start",
    "2. stop",
    "",
    "> A quoted note.",
    "",
    "| step | value |",
    "|---|---|",
    "| 1 | 2 ml |",
    "",
    "```ts",
    "// the dose in ml",
    'const dose = (ml: number) => pump.start({ ml, rate: 12.5, name: "P-101" });',
    "```",
    "",
    "```",
    "plain text",
    "```",
  ].join("\n");
  // Landmarks are the page's to give: the reader is one part of the panel.
  const violations = (page: Page) => axeViolations(page, { include: [["[data-player-ai]"]], disable: ["region"] });

  it.each([
    ["en", "light"],
    ["zh", "dark"],
  ] as const)("finds no violation in a document, its error line and a PDF (%s, %s)", async (language, theme) => {
    const t = readerTexts(language);
    const { page, reader, close } = await openReader({
      language,
      theme,
      files: {
        "guide/pump.md": text(manual),
        "guide/wiring.md": text("# Wiring"),
        "docs/manual.pdf": pdfFile({ width: 612, height: 792, text: "First page" }),
      },
    });
    const checked: Record<string, string[]> = {};
    await reader.getByRole("button", { name: "guide/pump.md" }).click();
    // A code block is drawn as an editor once in sight (the first is), as plain code before.
    const editors = reader.locator(".player-manual .milkdown-code-block .cm-content");
    await editors.first().waitFor();
    // Lists are lists, their items whole, and each code block drawn is a named field.
    expect(await reader.getByRole("list").count()).toBe(3);
    expect(await reader.getByRole("listitem").count()).toBe(6);
    expect(await reader.getByRole("textbox", { name: t.codeBlock }).count()).toBe(await editors.count());
    checked["a document"] = await violations(page);
    // A picture is no document: the error line shows over the open document.
    await reader.getByRole("link", { name: "a picture" }).click();
    await errorLine(reader).waitFor();
    checked["its error line"] = await violations(page);
    await reader.getByRole("button", { name: t.back }).click();
    await reader.getByRole("button", { name: "docs/manual.pdf" }).click();
    await expect.poll(() => reader.locator(".player-pdf-count").textContent(), { timeout: 120_000 }).toBe("/ 1");
    checked["a PDF"] = await violations(page);
    expect(checked).toEqual({ "a document": [], "its error line": [], "a PDF": [] });
    await close();
  });
});

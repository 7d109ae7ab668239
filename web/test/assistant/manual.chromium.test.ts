// The manual client and the PDF engine in Chromium: real fetches against a
// loopback runtime, a fake native manual cache behind the page bridge, and the
// real pdf.js built into a lazy part exactly as in the assistant script.
import { execFileSync } from "node:child_process";
import type http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, startServer, type TestServer } from "../harness";
import { runBundle } from "../run-bundles.mjs";
import type { Outcome } from "./manual-page-entry";
import { makePdf } from "./reader-pdf";

const here = path.dirname(fileURLToPath(import.meta.url));
const KEY = "6f1c2e3a-9b7d-4c5e-8f10-2a3b4c5d6e7f";
const V1 = "a".repeat(64);
const D1 = "b".repeat(64);
const V2 = "c".repeat(64);
const D2 = "d".repeat(64);
const CACHED = { archiveSha256: D1, files: { "guide.md": 12 }, version: V1 };
const ARCHIVE = "/api/app/manual.tar.zst";

let browser: Browser;
let server: TestServer;
let demoPdf: Buffer;

beforeAll(async () => {
  const [script, launched, started] = await Promise.all([runBundle("manual-page"), launchChromium(), startServer()]);
  browser = launched;
  server = started;
  server.route("/manual-page.js", (_req, res) => {
    res.writeHead(200, { "content-type": "text/javascript; charset=utf-8" });
    res.end(script);
  });
  server.html("/", '<h1>Runtime page</h1><script src="/manual-page.js"></script>');
  demoPdf = execFileSync(
    "/usr/bin/python3",
    ["-c", "import sys, demo_manual; sys.stdout.buffer.write(demo_manual.pdf_document())"],
    { cwd: path.resolve(here, "../../../tools/demo-runtime") },
  );
}, 180_000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

// The native manual cache as the page sees it: every operation logged, the
// answers scripted per test.
type Op = Record<string, unknown> & { action: string };
type Answer = { ok: true; value: unknown } | { ok: false; error: string };

class FakeNative {
  log: Op[] = [];
  index: Record<string, unknown> | null = null;
  appended: Buffer[] = [];
  failAppend: string | null = null;
  appending = 0;
  mostAppending = 0; // appends under way at once, at most
  gate: Promise<void> | null = null; // holds status answers while set
  files: Record<string, { mimeType: string; data: string }> = {};
  private begun: Op | null = null;

  async answer(currentKey: string, op: Op): Promise<Answer> {
    this.log.push(op);
    if (currentKey !== KEY) return { ok: false, error: "wrong key in the test" };
    switch (op.action) {
      case "status":
        if (this.gate !== null) await this.gate;
        return { ok: true, value: this.index };
      case "begin":
        this.begun = op;
        return {
          ok: true,
          value: { transferId: `transfer-${this.log.length}` },
        };
      case "append": {
        // Answered a moment later, so that an append sent before the last one's answer shows.
        this.mostAppending = Math.max(this.mostAppending, ++this.appending);
        await new Promise((done) => setTimeout(done, 2));
        this.appending--;
        if (this.failAppend !== null) return { ok: false, error: this.failAppend };
        this.appended.push(Buffer.from(op.data as string, "base64"));
        return { ok: true, value: null };
      }
      case "commit":
        this.index = {
          archiveSha256: this.begun!.archiveSha256,
          files: { "a.md": Buffer.concat(this.appended).length },
          version: this.begun!.version,
        };
        return { ok: true, value: this.index };
      case "cancel":
        return { ok: true, value: null };
      case "file": {
        const file = this.files[op.path as string];
        return file ? { ok: true, value: file } : { ok: false, error: "Manual file not found" };
      }
      default:
        return { ok: false, error: `unexpected ${op.action}` };
    }
  }

  actions(): string[] {
    return this.log.map((op) => op.action);
  }
}

interface ManualPage {
  page: Page;
  native: FakeNative;
  requests: string[];
}

// One page for the whole file (the script is large); each test gets a fresh
// fake native side and puts back whatever page global it changes.
let shared: { context: BrowserContext; page: Page; requests: string[] } | null = null;
let native = new FakeNative();

async function sharedPage() {
  if (shared !== null) return shared;
  const context = await browser.newContext();
  const page = await context.newPage();
  const requests: string[] = [];
  context.on("request", (request) => requests.push(request.url()));
  await page.exposeFunction("__native", (handler: string, arg: { currentKey: string; operation: Op }) =>
    handler === "quinletPlayerManual"
      ? native.answer(arg.currentKey, arg.operation)
      : { ok: false, error: `unexpected handler ${handler}` },
  );
  await page.addInitScript(() => {
    const w = window as unknown as Record<string, unknown>;
    const call = w.__native as (h: string, a: unknown) => Promise<Answer>;
    // Like the page bridge: a refusal rejects with the plain text.
    w.quinletPlayer = {
      call: (handler: string, arg: unknown) =>
        call(handler, arg).then((a) => (a.ok ? a.value : Promise.reject(a.error))),
    };
  });
  await page.goto(`${server.origin}/`);
  await page.waitForFunction(() => "manualTest" in window);
  shared = { context, page, requests };
  return shared;
}

async function withPage(body: (p: ManualPage) => Promise<void>): Promise<void> {
  const { page, requests } = await sharedPage();
  native = new FakeNative();
  requests.length = 0;
  await body({ page, native, requests });
}

const outcome = (page: Page, id: string): Promise<Outcome> => page.evaluate((i) => window.manualTest.outcome(i), id);

async function sync(page: Page, id = "sync", key = KEY): Promise<Outcome> {
  await page.evaluate(([i, k]) => window.manualTest.sync(i, k), [id, key]);
  return outcome(page, id);
}

type Headers = Record<string, string>;
const goodHeaders = (version = V1, digest = D1): Headers => ({
  etag: `"${version}"`,
  "x-manual-sha256": digest,
  "x-quinlet-current-key": KEY,
});

// Answers the archive with this status, headers and body pieces; records what was asked.
function serveArchive(status: number, headers: Headers, pieces: Buffer[] = []) {
  const seen: http.IncomingHttpHeaders[] = [];
  server.route(ARCHIVE, (req, res) => {
    seen.push(req.headers);
    res.writeHead(status, { "content-type": "application/zstd", ...headers });
    for (const piece of pieces) res.write(piece);
    res.end();
  });
  return seen;
}

const snapshotOf = <T extends object>(index: T, extra: Record<string, unknown> = {}) => ({
  ...index,
  currentKey: KEY,
  offline: false,
  ...extra,
});

describe("manual synchronisation", () => {
  it("downloads into a begin, appends in stream order and a commit, then revalidates with a 304", () =>
    withPage(async ({ page, native }) => {
      const body = Buffer.from("zstd archive bytes ".repeat(5000));
      const seen = serveArchive(200, goodHeaders(V2, D2), [body.subarray(0, 40_000), body.subarray(40_000)]);
      const first = await sync(page, "first");
      expect(first).toEqual({
        ok: true,
        value: snapshotOf({
          archiveSha256: D2,
          files: { "a.md": body.length },
          version: V2,
        }),
      });
      expect(native.log[1]).toEqual({
        action: "begin",
        version: V2,
        archiveSha256: D2,
      });
      expect(Buffer.concat(native.appended).equals(body)).toBe(true);
      expect(native.mostAppending).toBe(1);
      expect(native.actions().slice(-1)).toEqual(["commit"]);
      expect(seen[0]["if-none-match"]).toBeUndefined();

      serveArchive(304, goodHeaders(V2, D2));
      native.log = [];
      const again = await sync(page, "again");
      expect(again).toEqual(first);
      expect(native.actions()).toEqual(["status"]);
    }));

  it("a cached copy with the runtime unreachable gives the offline snapshot; nothing cached gives the failure", () =>
    withPage(async ({ page, native }) => {
      const seen: http.IncomingHttpHeaders[] = [];
      server.route(ARCHIVE, (req) => {
        seen.push(req.headers);
        req.socket.destroy();
      });
      const none = await sync(page, "none");
      expect(none).toMatchObject({
        ok: false,
        error: expect.stringMatching(/^TypeError: /),
      });

      native.index = CACHED;
      const offline = await sync(page, "offline");
      expect(offline.ok && offline.value).toEqual(
        snapshotOf(CACHED, {
          offline: true,
          syncError: expect.stringMatching(/^TypeError: .+/),
        }),
      );
      // Chromium may retry a reset request; the last one is the second synchronisation's.
      expect(seen[seen.length - 1]["if-none-match"]).toBe(`"${V1}"`);
      expect(native.actions()).toEqual(["status", "status"]);
    }));

  it.each([404, 500])("a cached copy and HTTP %i gives the HTTP text, not an offline snapshot", (status) =>
    withPage(async ({ page, native }) => {
      native.index = CACHED;
      serveArchive(status, {});
      expect(await sync(page)).toEqual({
        ok: false,
        error: `Error: Manual download failed: HTTP ${status}`,
      });
    }),
  );

  const DEPLOYMENT = "Error: Runtime deployment changed; reopen the current app.";
  const VALIDATOR = "Error: Runtime did not provide a valid manual version/digest.";
  const headerFaults: [string, (h: Headers) => void, string][] = [
    ["no deployment key", (h) => delete h["x-quinlet-current-key"], DEPLOYMENT],
    ["another deployment key", (h) => (h["x-quinlet-current-key"] = KEY.replace(/^./, "0")), DEPLOYMENT],
    ["no entity tag", (h) => delete h.etag, VALIDATOR],
    ["a weak entity tag", (h) => (h.etag = `W/"${V1}"`), VALIDATOR],
    ["an upper-case entity tag", (h) => (h.etag = `"${V1.toUpperCase()}"`), VALIDATOR],
    ["an unquoted entity tag", (h) => (h.etag = V1), VALIDATOR],
    ["no digest", (h) => delete h["x-manual-sha256"], VALIDATOR],
    ["a short digest", (h) => (h["x-manual-sha256"] = D1.slice(1)), VALIDATOR],
    [
      "another digest on a 304",
      (h) => (h["x-manual-sha256"] = D2),
      "Error: Runtime cache validator does not match local documents.",
    ],
  ];
  it.each(headerFaults)("%s fails with its text, on a 200 and on a 304, before any transfer", (_name, breakIt, text) =>
    withPage(async ({ page, native }) => {
      native.index = CACHED;
      for (const status of [304, 200]) {
        if (status === 200 && text.includes("validator does not match")) continue; // a 200 may bring another digest
        const headers = goodHeaders();
        breakIt(headers);
        serveArchive(status, headers, status === 200 ? [Buffer.from("data")] : []);
        expect(await sync(page, `s${status}`), `status ${status}`).toEqual({
          ok: false,
          error: text,
        });
      }
      expect(native.actions().every((a) => a === "status")).toBe(true);
    }),
  );

  it("a 304 without a cached copy does not match", () =>
    withPage(async ({ page }) => {
      serveArchive(304, goodHeaders());
      expect(await sync(page)).toEqual({
        ok: false,
        error: "Error: Runtime cache validator does not match local documents.",
      });
    }));

  it("an empty 200 body gives a begin and then a commit", () =>
    withPage(async ({ page, native }) => {
      serveArchive(200, goodHeaders(V2, D2));
      expect((await sync(page)).ok).toBe(true);
      expect(native.actions()).toEqual(["status", "begin", "commit"]);
    }));

  it("a network chunk of 300,000 bytes crosses as slices of 131,072, 131,072 and 37,856 bytes", () =>
    withPage(async ({ page, native }) => {
      serveArchive(200, goodHeaders(V2, D2));
      await page.evaluate(() => {
        const real = window.fetch;
        window.fetch = async (input, init) => {
          window.fetch = real; // this request only
          const head = await real(input, init);
          const chunk = new Uint8Array(300_000).map((_, i) => i % 251);
          const body = new ReadableStream<Uint8Array>({
            start(controller) {
              controller.enqueue(chunk);
              controller.close();
            },
          });
          return new Response(body, {
            status: head.status,
            headers: head.headers,
          });
        };
      });
      expect((await sync(page)).ok).toBe(true);
      expect(native.appended.map((b) => b.length)).toEqual([131_072, 131_072, 37_856]);
      const sent = native.log.filter((op) => op.action === "append").map((op) => (op.data as string).length);
      expect(sent).toEqual([174_764, 174_764, 50_476]);
      expect(Buffer.concat(native.appended).every((b, i) => b === i % 251)).toBe(true);
    }));

  it("an abort mid-download cancels the body reader and the open transfer, and answers the abort reason", () =>
    withPage(async ({ page, native }) => {
      let closed = false;
      server.route(ARCHIVE, (req, res) => {
        res.writeHead(200, {
          ...goodHeaders(V2, D2),
          "content-length": "10000000",
        });
        res.write(Buffer.alloc(100_000, 7));
        res.on("close", () => (closed = true));
        req.on("close", () => (closed = true));
      });
      await page.evaluate((k) => window.manualTest.sync("s", k), KEY);
      await expect.poll(() => native.actions().includes("append")).toBe(true);
      await page.evaluate(() => window.manualTest.abort("s", "stopped by the user"));
      expect(await outcome(page, "s")).toEqual({
        ok: false,
        error: "Error: stopped by the user",
      });
      const begin = native.log.find((op) => op.action === "begin");
      const last = native.log[native.log.length - 1];
      expect(last.action).toBe("cancel");
      expect(last.transferId).toBe(native.log.find((op) => op.action === "append")!.transferId);
      expect(begin).toBeDefined();
      await expect.poll(() => closed).toBe(true);
    }));

  it("a native refusal of an append cancels the transfer and answers the native text", () =>
    withPage(async ({ page, native }) => {
      native.failAppend = "Manual archive exceeds 512 MiB";
      serveArchive(200, goodHeaders(V2, D2), [Buffer.alloc(1000)]);
      expect(await sync(page)).toEqual({
        ok: false,
        error: "Manual archive exceeds 512 MiB",
      });
      expect(native.actions()).toEqual(["status", "begin", "append", "cancel"]);
    }));

  it("two synchronisations asked together run one after the other, and a failed one does not block the next", () =>
    withPage(async ({ page, native }) => {
      let requests = 0;
      server.route(ARCHIVE, (req, res) => {
        requests++;
        if (requests === 1) {
          res.writeHead(500);
          res.end();
        } else if (req.headers["if-none-match"] === undefined) {
          res.writeHead(200, goodHeaders(V2, D2));
          res.end("archive");
        } else {
          res.writeHead(304, goodHeaders(V2, D2));
          res.end();
        }
      });
      let release!: () => void;
      native.gate = new Promise<void>((resolve) => (release = resolve));
      await page.evaluate((k) => ["a", "b", "c"].forEach((id) => window.manualTest.sync(id, k)), KEY);
      await expect.poll(() => native.log.length).toBe(1);
      release();
      native.gate = null;
      const [a, b, c] = [await outcome(page, "a"), await outcome(page, "b"), await outcome(page, "c")];
      expect(a).toEqual({
        ok: false,
        error: "Error: Manual download failed: HTTP 500",
      });
      expect(b.ok && c.ok).toBe(true);
      expect(c).toEqual(b);
      expect(native.actions()).toEqual(["status", "status", "begin", "append", "commit", "status"]);
    }));

  it("refuses an empty key and a page without the bridge before sending anything", () =>
    withPage(async ({ page, native }) => {
      expect(await sync(page, "empty", "")).toEqual({
        ok: false,
        error: "Error: No running app is selected.",
      });
      // A page of its own: no bridge object at all.
      const bare = await browser.newPage();
      try {
        await bare.goto(`${server.origin}/`);
        await bare.waitForFunction(() => "manualTest" in window);
        expect(await sync(bare, "bridge")).toEqual({ ok: false, error: "Error: Player manual bridge is unavailable." });
      } finally {
        await bare.close();
      }
      expect(native.log).toEqual([]);
    }));

  it("a synchronisation aborted while queued sends nothing; an abort during a bridge call drops its answer", () =>
    withPage(async ({ page, native }) => {
      await page.evaluate((k) => {
        window.manualTest.sync("early", k);
        window.manualTest.abort("early", "early abort");
      }, KEY);
      expect(await outcome(page, "early")).toEqual({
        ok: false,
        error: "Error: early abort",
      });
      expect(native.log).toEqual([]);

      let release!: () => void;
      native.gate = new Promise<void>((resolve) => (release = resolve));
      await page.evaluate((k) => window.manualTest.sync("late", k), KEY);
      await expect.poll(() => native.log.length).toBe(1);
      await page.evaluate(() => window.manualTest.abort("late", "late abort"));
      release();
      expect(await outcome(page, "late")).toEqual({
        ok: false,
        error: "Error: late abort",
      });
      expect(native.actions()).toEqual(["status"]);
    }));
});

describe("manual documents", () => {
  const snapshot = snapshotOf(CACHED);
  const file = (bytes: Buffer) => ({
    mimeType: "text/markdown",
    data: bytes.toString("base64"),
  });

  it("reads text as strict UTF-8 without its byte-order mark, line ends kept", () =>
    withPage(async ({ page, native }) => {
      native.files["bom.md"] = file(Buffer.from("\ufeff# Title\r\nline\n", "utf8"));
      native.files["bad.md"] = file(Buffer.from([0x23, 0x20, 0xff, 0x0a]));
      await page.evaluate((s) => {
        window.manualTest.text("bom", s, "bom.md");
        window.manualTest.text("bad", s, "bad.md");
        window.manualTest.text("missing", s, "missing.md");
      }, snapshot);
      expect(await outcome(page, "bom")).toEqual({
        ok: true,
        value: "# Title\r\nline\n",
      });
      expect(await outcome(page, "bad")).toMatchObject({
        ok: false,
        error: expect.stringMatching(/^TypeError: /),
      });
      expect(await outcome(page, "missing")).toEqual({
        ok: false,
        error: "Manual file not found",
      });
      expect(native.log[0]).toEqual({
        action: "file",
        version: V1,
        path: "bom.md",
      });
    }));
});

// A 16 x 16 JPEG 2000 code stream of one colour, rgb(200, 40, 40), decoded by the carried openjpeg.wasm.
const RED_J2K =
  "/0//UQAvAAAAAAAQAAAAEAAAAAAAAAAAAAAAEAAAABAAAAAAAAAAAAADDwEBDwEBDwEB/1IADAAAAAEBBAQEAAH/XAAQQICIiJCIiJCIiJCIiJD/" +
  "ZAAlAAFDcmVhdGVkIGJ5IE9wZW5KUEVHIHZlcnNpb24gMi41LjD/kAAKAAAAAAApAAH/k8f+DAYGHr+A3/iQGALWB4CAgICAgICAgICAgP/Z";

// One 200 x 200 page filled by that image.
function jpxPdf(): Buffer {
  const image = Buffer.from(RED_J2K, "base64");
  const content = Buffer.from("q 200 0 0 200 0 0 cm /Im1 Do Q");
  const objects: Buffer[] = [
    Buffer.from("<< /Type /Catalog /Pages 2 0 R >>"),
    Buffer.from("<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
    Buffer.from(
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << /XObject << /Im1 5 0 R >> >> >>",
    ),
    Buffer.concat([Buffer.from(`<< /Length ${content.length} >>\nstream\n`), content, Buffer.from("\nendstream")]),
    Buffer.concat([
      Buffer.from(
        `<< /Type /XObject /Subtype /Image /Width 16 /Height 16 /Filter /JPXDecode /Length ${image.length} >>\nstream\n`,
      ),
      image,
      Buffer.from("\nendstream"),
    ]),
  ];
  const parts = [Buffer.from("%PDF-1.7\n")];
  const offsets: number[] = [];
  let size = parts[0].length;
  objects.forEach((body, i) => {
    offsets.push(size);
    const object = Buffer.concat([Buffer.from(`${i + 1} 0 obj\n`), body, Buffer.from("\nendobj\n")]);
    parts.push(object);
    size += object.length;
  });
  const xref = offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`).join("");
  parts.push(
    Buffer.from(
      `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${xref}trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${size}\n%%EOF\n`,
    ),
  );
  return Buffer.concat(parts);
}

// Width and height of a PNG from its IHDR chunk.
function pngSize(base64: string): [number, number] {
  const png = Buffer.from(base64, "base64");
  expect(png.subarray(1, 4).toString("latin1")).toBe("PNG");
  return [png.readUInt32BE(16), png.readUInt32BE(20)];
}

describe("PDF engine", () => {
  it("parses with its worker half in the page (no worker), reads text through the bundled character maps, and fetches nothing", () =>
    withPage(async ({ page, requests }) => {
      const before = requests.length;
      const warnings: string[] = [];
      page.on("console", (m) => warnings.push(m.text()));
      const seen = await page.evaluate((b) => window.manualTest.inspectPdf(b, 1), demoPdf.toString("base64"));
      expect(seen.workers).toBe(0);
      expect(seen.pages).toBe(2);
      expect(seen.callerBytes).toBe(demoPdf.length); // the caller's bytes are not handed over
      expect(seen.text).toContain("Demo Station - quick reference");
      expect(seen.text).toContain("报警 E101：管路压力过高。");

      await page.evaluate((b) => window.manualTest.pageImage("p2", b, 2), demoPdf.toString("base64"));
      const scanned = await outcome(page, "p2");
      expect(scanned.ok).toBe(true);
      expect(requests.slice(before).filter((url) => !/^(blob|data):/.test(url))).toEqual([]);
      expect(warnings.filter((w) => /fake worker|Unable to load|Missing bundled/.test(w))).toEqual([]);
    }));

  it.each([
    [595, 842, 1131, 1600],
    [612, 792, 1224, 1584],
    [4000, 3000, 1600, 1200],
  ])("renders a %ix%i-point page as a %ix%i PNG", (width, height, pixelsWide, pixelsHigh) =>
    withPage(async ({ page }) => {
      const pdf = makePdf([{ width, height, text: "Page" }]).toString("base64");
      await page.evaluate((b) => window.manualTest.pageImage("img", b, 1), pdf);
      const result = await outcome(page, "img");
      expect(result.ok).toBe(true);
      expect(pngSize(result.ok ? (result.value as string) : "")).toEqual([pixelsWide, pixelsHigh]);
    }),
  );

  it("decodes a JPEG 2000 image with the carried wasm module", () =>
    withPage(async ({ page }) => {
      await page.evaluate((b) => window.manualTest.pageImage("jpx", b, 1), jpxPdf().toString("base64"));
      const result = await outcome(page, "jpx");
      expect(result.ok).toBe(true);
      const png = result.ok ? (result.value as string) : "";
      const [r, g, b] = await page.evaluate(([p]) => window.manualTest.pixelAt(p, 200, 200), [png] as const);
      expect([Math.abs(r - 200) < 12, Math.abs(g - 40) < 12, Math.abs(b - 40) < 12]).toEqual([true, true, true]);
    }));

  it("refuses a page out of range and answers an abort with its reason", () =>
    withPage(async ({ page }) => {
      const pdf = demoPdf.toString("base64");
      await page.evaluate((b) => {
        window.manualTest.pageImage("zero", b, 0);
        window.manualTest.pageImage("three", b, 3);
        window.manualTest.pageImage("aborted", b, 1);
        window.manualTest.abort("aborted", "closed");
      }, pdf);
      expect(await outcome(page, "zero")).toEqual({
        ok: false,
        error: "Error: PDF page is out of range.",
      });
      expect(await outcome(page, "three")).toEqual({
        ok: false,
        error: "Error: PDF page is out of range.",
      });
      expect(await outcome(page, "aborted")).toEqual({
        ok: false,
        error: "Error: closed",
      });
    }));

  it("serves carried resources by kind and file name and names a missing one", () =>
    withPage(async ({ page }) => {
      await page.evaluate((b) => window.manualTest.inspectPdf(b, 1), demoPdf.toString("base64"));
      const ask = (kind: string, file: string) =>
        page.evaluate(([k, f]) => window.manualTest.resource(k, f), [kind, file] as const);
      expect(await ask("cMapUrl", "UniGB-UCS2-H.bcmap")).toMatchObject({
        ok: true,
      });
      expect(await ask("standardFontDataUrl", "LiberationSans-Regular.ttf")).toMatchObject({ ok: true });
      expect(await ask("wasmUrl", "openjpeg.wasm")).toMatchObject({ ok: true });
      expect(await ask("cMapUrl", "Nope.bcmap")).toEqual({
        ok: false,
        error: "Error: Missing bundled PDF resource: cMapUrl/Nope.bcmap",
      });
      expect(await ask("iccUrl", "sRGB.icc")).toEqual({
        ok: false,
        error: "Error: Missing bundled PDF resource: iccUrl/sRGB.icc",
      });
    }));

  it("destroy is idempotent and ends a document still loading", () =>
    withPage(async ({ page }) => {
      const seen = await page.evaluate((b) => window.manualTest.destroyTwice(b), demoPdf.toString("base64"));
      expect(seen.same).toBe(true);
      expect(seen.loaded).not.toBe("loaded");
    }));
});

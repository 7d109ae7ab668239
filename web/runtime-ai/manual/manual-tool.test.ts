// The manual tool's texts and checks, on a scripted manual client.
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ManualSnapshot } from "./manual-client";
import { createManualTool, type ManualToolParams } from "./manual-tool";

vi.mock("./manual-client", async (importOriginal) => ({
  ...(await importOriginal<typeof import("./manual-client")>()),
  manual_sync: vi.fn(),
  fetchManualFile: vi.fn(),
  readManualLines: vi.fn(),
  readManualPdfPage: vi.fn(),
  searchManual: vi.fn(),
}));
vi.mock("./pdf-engine", () => ({ pdfPageImage: vi.fn() }));

const client = vi.mocked(await import("./manual-client"));
const engine = vi.mocked(await import("./pdf-engine"));

const KEY = "0f6e2b8a-4c1d-4e7f-9a2b-3c4d5e6f7a8b";
const VERSION = "1".repeat(64);
const HEAD = `Manual version: ${VERSION}\nStatus: verified with Runtime\n`;

// 24 documents besides the search index; "Z" sorts before "a" by code unit.
const files: Record<string, number> = { ".search.sqlite": 4096, "Zeta.md": 1 };
for (let i = 0; i < 23; i++) files[`docs/page-${String(i).padStart(2, "0")}.md`] = 100 + i;

const snapshot: ManualSnapshot = {
  version: VERSION,
  archiveSha256: "2".repeat(64),
  files,
  currentKey: KEY,
  offline: false,
};

function texts(result: { content: { type: string; text?: string }[] }): string[] {
  return result.content.map((part) => (part.type === "text" ? (part.text ?? "") : `[${part.type}]`));
}

async function run(params: ManualToolParams, imageSupport = true) {
  return createManualTool(KEY, imageSupport).execute("call", params);
}

beforeEach(() => {
  vi.resetAllMocks();
  client.manual_sync.mockResolvedValue(snapshot);
});

describe("the manual tool's answers", () => {
  const listLines = (from: number, to: number) =>
    Array.from(
      { length: to - from },
      (_, i) => `docs/page-${String(from + i).padStart(2, "0")}.md (${100 + from + i} bytes)`,
    );

  it.each<[string, ManualToolParams, string]>([
    [
      "list: the first window of the sorted paths, the search index left out",
      { action: "list" },
      `${HEAD}Files: 24; offset: 0; nextOffset: 10\nZeta.md (1 bytes)\n${listLines(0, 9).join("\n")}`,
    ],
    [
      "list: the last window",
      { action: "list", offset: 20, limit: 10 },
      `${HEAD}Files: 24; offset: 20; nextOffset: none\n${listLines(19, 23).join("\n")}`,
    ],
    [
      "list: an offset past the end",
      { action: "list", offset: 30 },
      `${HEAD}Files: 24; offset: 30; nextOffset: none\n`,
    ],
  ])("%s", async (_name, params, text) => {
    const result = await run(params);
    expect(texts(result)).toEqual([text]);
    expect(result.details).toEqual({
      version: VERSION,
      offline: false,
      action: "list",
      page: 1,
    });
  });

  it("reads a PDF page (any case of .pdf) with page alone, and gives the OCR sentence for a page without text", async () => {
    client.readManualPdfPage
      .mockResolvedValueOnce({
        path: "scans/Report.PDF",
        page: 3,
        totalPages: 7,
        text: "Pump\nValve",
        ocrRequired: false,
      })
      .mockResolvedValueOnce({
        path: "scans/Report.PDF",
        page: 4,
        totalPages: 7,
        text: " \n ",
        ocrRequired: true,
      });
    const text = await run({
      action: "read",
      path: "scans/Report.PDF",
      page: 3,
      startLine: 50,
      lineCount: 5,
    });
    const blank = await run({
      action: "read",
      path: "scans/Report.PDF",
      page: 4,
    });
    expect(texts(text)).toEqual([`${HEAD}scans/Report.PDF; page: 3/7\nPump\nValve`]);
    expect(texts(blank)).toEqual([
      `${HEAD}scans/Report.PDF; page: 4/7\nNo extractable text; OCR required. Use image with this page to inspect it.`,
    ]);
    expect(client.readManualPdfPage.mock.calls.map((c) => c.slice(1, 3))).toEqual([
      ["scans/Report.PDF", 3],
      ["scans/Report.PDF", 4],
    ]);
    expect(client.readManualLines).not.toHaveBeenCalled();
    expect(text.details).toEqual({
      version: VERSION,
      offline: false,
      action: "read",
      path: "scans/Report.PDF",
      page: 3,
    });
  });

  it("reads Markdown lines with their numbers, defaults 1 and 100", async () => {
    client.readManualLines.mockResolvedValue({
      path: "docs/setup.md",
      totalLines: 42,
      lines: [
        { line: 1, text: "# Setup" },
        { line: 2, text: "" },
      ],
    });
    const result = await run({
      action: "read",
      path: "docs/setup.md",
      page: 9,
    });
    expect(texts(result)).toEqual([`${HEAD}docs/setup.md; totalLines: 42\n1: # Setup\n2: `]);
    expect(client.readManualLines.mock.calls[0].slice(1, 4)).toEqual(["docs/setup.md", 1, 100]);
  });

  it("lays out search hits as titled, numbered blocks", async () => {
    client.searchManual.mockResolvedValue({
      total: 12,
      offset: 0,
      nextOffset: 10,
      results: [
        {
          path: "docs/params.md",
          heading: "Flow",
          page: null,
          line: 42,
          startLine: 40,
          text: "a\nb\nflow_rate_max",
        },
        {
          path: "manual.pdf",
          heading: "Page 7",
          page: 7,
          line: 1,
          startLine: 1,
          text: "报警 E101",
        },
      ],
    });
    const result = await run({ action: "search", query: "flow_rate_max 报警" });
    expect(texts(result)).toEqual([
      `${HEAD}Matches: 12; nextOffset: 10\n` +
        "docs/params.md:42 \u2014 Flow\n40: a\n41: b\n42: flow_rate_max\n\n" +
        "manual.pdf; page: 7 \u2014 Page 7\n1: 报警 E101",
    ]);
    expect(client.searchManual.mock.calls[0].slice(1, 4)).toEqual(["flow_rate_max 报警", 0, 10]);
    expect(result.details).toEqual({
      version: VERSION,
      offline: false,
      action: "search",
      query: "flow_rate_max 报警",
      page: 1,
    });
  });

  it("says none when no further page of hits exists", async () => {
    client.searchManual.mockResolvedValue({
      total: 0,
      offset: 5,
      nextOffset: null,
      results: [],
    });
    expect(texts(await run({ action: "search", query: "x", offset: 5 }))).toEqual([
      `${HEAD}Matches: 0; nextOffset: none\n`,
    ]);
  });

  it("marks every answer from an offline snapshot with the network failure", async () => {
    client.manual_sync.mockResolvedValue({
      ...snapshot,
      offline: true,
      syncError: "TypeError: Load failed",
    });
    const [text] = texts(await run({ action: "list", limit: 1 }));
    expect(text.split("\n").slice(0, 2)).toEqual([
      `Manual version: ${VERSION}`,
      "Status: offline cached copy; current deployment unverified (TypeError: Load failed)",
    ]);
  });

  it("hands back images unchanged and renders PDF pages, refusing SVG", async () => {
    client.fetchManualFile.mockImplementation(async (_s, path) =>
      path.endsWith(".pdf")
        ? { mimeType: "application/pdf", data: btoa("%PDF") }
        : path.endsWith(".svg")
          ? { mimeType: "image/svg+xml", data: "PHN2Zz4=" }
          : { mimeType: "image/webp", data: "UklGRg==" },
    );
    engine.pdfPageImage.mockResolvedValue("iVBORw0KGgo=");
    const image = await run({ action: "image", path: "images/panel.webp" });
    const pdf = await run({ action: "image", path: "pdf/ref.pdf", page: 2 });
    expect(image.content).toEqual([
      { type: "text", text: `${HEAD}Path: images/panel.webp` },
      { type: "image", data: "UklGRg==", mimeType: "image/webp" },
    ]);
    expect(pdf.content).toEqual([
      { type: "text", text: `${HEAD}Path: pdf/ref.pdf; page: 2` },
      { type: "image", data: "iVBORw0KGgo=", mimeType: "image/png" },
    ]);
    expect([...engine.pdfPageImage.mock.calls[0][0]]).toEqual([...new TextEncoder().encode("%PDF")]);
    expect(engine.pdfPageImage.mock.calls[0][1]).toBe(2);
    await expect(run({ action: "image", path: "images/logo.svg" })).rejects.toThrow(
      /^Use a PNG, JPEG, WebP or GIF image\.$/,
    );
  });
});

describe("the manual tool's checks and snapshot", () => {
  it.each<[ManualToolParams, boolean, string]>([
    [{ action: "read" }, true, "path is required."],
    [{ action: "image", path: "" }, true, "path is required."],
    [{ action: "search" }, true, "query is required."],
    [{ action: "search", query: " \t\n" }, true, "query is required."],
    [
      { action: "image", path: "images/panel.png" },
      false,
      "The selected model does not support image input. Read image captions in Markdown instead.",
    ],
  ])("refuses %j before any synchronisation", async (params, imageSupport, message) => {
    await expect(run(params, imageSupport)).rejects.toThrow(message);
    expect(client.manual_sync).not.toHaveBeenCalled();
  });

  it("synchronises again after a failed first call, then keeps the snapshot for the rest of the run", async () => {
    client.manual_sync.mockRejectedValueOnce(new Error("Manual download failed: HTTP 500")).mockResolvedValue(snapshot);
    const tool = createManualTool(KEY, true);
    await expect(tool.execute("1", { action: "list" })).rejects.toThrow("Manual download failed: HTTP 500");
    await tool.execute("2", { action: "list" });
    await tool.execute("3", { action: "list" });
    expect(client.manual_sync).toHaveBeenCalledTimes(2);
    expect(client.manual_sync.mock.calls.every(([key]) => key === KEY)).toBe(true);
  });

  it("answers an aborted signal with its reason before synchronising", async () => {
    const controller = new AbortController();
    controller.abort(new Error("user stopped"));
    await expect(createManualTool(KEY, true).execute("1", { action: "list" }, controller.signal)).rejects.toThrow(
      "user stopped",
    );
    expect(client.manual_sync).not.toHaveBeenCalled();
  });
});

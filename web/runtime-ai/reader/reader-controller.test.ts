import { expect, it } from "vitest";
import { ReaderController } from "./reader-controller";
import type { ReaderManualClient, ReaderSearchPage, ReaderSnapshot } from "./reader-services";

// A manual client whose every call waits until the test answers it.
function pendingClient() {
  const calls: { what: string; signal: AbortSignal; answer(value: unknown): void; fail(reason: unknown): void }[] = [];
  const call = <T>(what: string, signal?: AbortSignal) =>
    new Promise<T>((resolve, reject) =>
      calls.push({ what, signal: signal!, answer: (v) => resolve(v as T), fail: reject }),
    );
  const client: ReaderManualClient = {
    manual_sync: (key, signal) => call(`sync ${key}`, signal),
    fetchManualFile: (s, path, signal) => call(`file ${s.version} ${path}`, signal),
    fetchManualText: (s, path, signal) => call(`text ${s.version} ${path}`, signal),
    searchManual: (s, query, offset, limit, signal) => call(`search ${s.version} ${query} ${offset} ${limit}`, signal),
    loadPdf: () => Promise.reject(new Error("not used")),
  };
  const last = (what: string) => calls.filter((c) => c.what === what).at(-1)!;
  return { client, calls, last, whats: () => calls.map((c) => c.what) };
}

const snapshot = (version: string): ReaderSnapshot => ({
  version,
  archiveSha256: "f".repeat(64),
  files: { "guide.md": 10, "sheet.pdf": 10 },
  currentKey: "k",
  offline: false,
});
const settle = () => new Promise((r) => setTimeout(r, 0));

function started(key: string | null = "k") {
  const fake = pendingClient();
  const controller = new ReaderController(fake.client, key);
  controller.start();
  return { ...fake, controller, state: controller.getState };
}

it("synchronises once started, with the empty key when there is none, and shows the failure", async () => {
  const { controller, whats, last, state } = started(null);
  expect(whats()).toEqual(["sync "]);
  last("sync ").fail(new Error("No running app is selected."));
  await settle();
  expect(state().error).toBe("Error: No running app is selected.");
  controller.dispatch({ type: "retried" });
  expect(whats()).toEqual(["sync ", "sync "]);
  expect(state().error).toBe("");
});

it("Back aborts the document's load and drops what it answers", async () => {
  const { controller, last, state } = started();
  last("sync k").answer(snapshot("v1"));
  await settle();
  controller.dispatch({ type: "documentOpened", path: "guide.md" });
  const load = last("text v1 guide.md");
  controller.dispatch({ type: "documentClosed" });
  expect(load.signal.aborted).toBe(true);
  load.fail(new Error("aborted"));
  await settle();
  expect(state().error).toBe("");
  expect(state().markdown).toBeNull();
});

it("Retry with a document open reloads it from the new snapshot; a new fragment reloads nothing", async () => {
  const { controller, whats, last, state } = started();
  last("sync k").answer(snapshot("v1"));
  await settle();
  controller.dispatch({ type: "documentOpened", path: "sheet.pdf" });
  last("file v1 sheet.pdf").answer({ mimeType: "application/pdf", data: "AQI=" });
  await settle();
  expect(state().pdf?.bytes).toEqual(new Uint8Array([1, 2]));
  controller.dispatch({ type: "linkFollowed", target: { path: "sheet.pdf", fragment: "page=2" }, notDocumentText: "" });
  controller.dispatch({ type: "retried" });
  expect(state().pdf).toBeNull();
  last("sync k").answer(snapshot("v2"));
  await settle();
  expect(whats()).toEqual(["sync k", "file v1 sheet.pdf", "sync k", "file v2 sheet.pdf"]);
  expect(state().selection).toEqual({ path: "sheet.pdf", fragment: "page=2" });
});

it("a newer search aborts the older one, whose page is dropped; stop aborts what runs", async () => {
  const { controller, last, state } = started();
  last("sync k").answer(snapshot("v1"));
  await settle();
  for (const text of ["pump", "valve"]) {
    controller.dispatch({ type: "searchInputChanged", text });
    controller.dispatch({ type: "searchSubmitted" });
  }
  const older = last("search v1 pump 0 10");
  const newer = last("search v1 valve 0 10");
  expect(older.signal.aborted).toBe(true);
  const found = (query: string): ReaderSearchPage => ({
    total: 1,
    offset: 0,
    nextOffset: null,
    results: [{ path: "guide.md", page: null, line: 1, startLine: 1, heading: query, text: "" }],
  });
  older.answer(found("pump"));
  await settle();
  expect(state().searchResult).toBeNull();
  newer.answer(found("valve"));
  await settle();
  expect(state().searchResult?.results[0].heading).toBe("valve");

  controller.dispatch({ type: "searchInputChanged", text: "seal" });
  controller.dispatch({ type: "searchSubmitted" });
  const running = last("search v1 seal 0 10");
  controller.stop();
  expect(running.signal.aborted).toBe(true);
  running.answer(found("seal"));
  await settle();
  expect(state().searchResult).toBeNull();
});

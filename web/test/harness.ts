// Shared pieces of the Chromium suites: the built scripts, a loopback HTTP
// server whose routes each test sets, Debian's Chromium, and pages with a
// fake shell IPC object that records every invoke on the Node side.
import { readFileSync } from "node:fs";
import http from "node:http";
import type { AddressInfo } from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
export const distDir = process.env.QUINLET_WEB_DIST ?? path.join(webDir, "dist");

export function distFile(rel: string): string {
  try {
    return readFileSync(path.join(distDir, rel), "utf8");
  } catch {
    throw new Error(`${rel} is missing in ${distDir}: build the web content first (npm run build)`);
  }
}

// The filling the native side does: one pass, JSON string literals.
export function fillProbe(template: string, validationId: string, handlerName: string): string {
  const values: Record<string, string> = {
    __QUINLET_SCOPE_VALIDATION_ID__: JSON.stringify(validationId),
    __QUINLET_SCOPE_HANDLER_NAME__: JSON.stringify(handlerName),
  };
  return template.replace(/__QUINLET_SCOPE_(?:VALIDATION_ID|HANDLER_NAME)__/g, (token) => values[token]);
}

export type Handler = (req: http.IncomingMessage, res: http.ServerResponse) => void;

export interface TestServer {
  origin: string;
  route(pathname: string, handler: Handler): void;
  html(pathname: string, body: string, status?: number): void;
  requests: { method: string; url: string; cookie: string | undefined }[];
  close(): Promise<void>;
}

export async function startServer(): Promise<TestServer> {
  const routes = new Map<string, Handler>();
  const requests: TestServer["requests"] = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    requests.push({ method: req.method ?? "", url: req.url ?? "", cookie: req.headers.cookie });
    if (url.pathname === "/slow") {
      // Holds the document's load event while a test provokes failures.
      const ms = Number(url.searchParams.get("ms") ?? "400");
      const timer = setTimeout(() => {
        res.writeHead(404, { "content-type": "text/plain" });
        res.end("slow");
      }, ms);
      // A page closed before the answer drops its request; no timer outlives it.
      res.on("close", () => clearTimeout(timer));
      return;
    }
    const handler = routes.get(url.pathname);
    if (handler === undefined) {
      res.writeHead(404, { "content-type": "text/plain" });
      res.end("not found");
      return;
    }
    handler(req, res);
  });
  server.keepAliveTimeout = 0;
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    route: (pathname, handler) => routes.set(pathname, handler),
    html: (pathname, body, status = 200) =>
      routes.set(pathname, (_req, res) => {
        res.writeHead(status, { "content-type": "text/html; charset=utf-8" });
        res.end(`<!doctype html><html><head><meta charset="utf-8"></head><body>${body}</body></html>`);
      }),
    requests,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

export async function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.QUINLET_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

export interface InvokeRecord {
  command: string;
  args: { handlerName?: unknown; args?: unknown[] } & Record<string, unknown>;
  keys: string[];
  argsIsArray: boolean;
}

// How the fake shell answers: resolve, reject like a refused command, or be absent.
export type IpcMode = "resolve" | "reject" | "none";

export interface BridgePage {
  page: Page;
  context: BrowserContext;
  records: InvokeRecord[];
  reports(): InvokeRecord[];
  // Sends a marker call from the page and waits for it; every invoke the page
  // made before is then recorded.
  settle(): Promise<InvokeRecord[]>;
  waitFor(predicate: (r: InvokeRecord) => boolean): Promise<InvokeRecord>;
}

export interface BridgePageOptions {
  ipc?: IpcMode;
  // Init script run before the bridge script (e.g. to emulate another engine).
  before?: string;
}

let marker = 0;

export async function openBridgePage(browser: Browser, options: BridgePageOptions = {}): Promise<BridgePage> {
  const context = await browser.newContext();
  const page = await context.newPage();
  const records: InvokeRecord[] = [];
  const waiters: { predicate: (r: InvokeRecord) => boolean; resolve: (r: InvokeRecord) => void }[] = [];
  await page.exposeBinding("__qtRecord", (_source, record: InvokeRecord) => {
    records.push(record);
    for (const w of waiters.splice(0)) {
      if (w.predicate(record)) w.resolve(record);
      else waiters.push(w);
    }
  });
  await page.addInitScript((mode: IpcMode) => {
    const w = window as unknown as Record<string, unknown> & Window;
    w.__readyCount = 0;
    w.__readyEvents = [];
    window.addEventListener("quinletPlayerPlatformReady", (event) => {
      (w.__readyCount as number)++;
      (w.__readyEvents as unknown[]).push({
        bubbles: event.bubbles,
        cancelable: event.cancelable,
        custom: event instanceof CustomEvent,
      });
    });
    if (mode === "none") return;
    const ipc = {
      invoke(command: string, args: Record<string, unknown>) {
        const record = {
          command,
          args,
          keys: Object.keys(args),
          argsIsArray: Array.isArray(args.args),
        };
        void (w.__qtRecord as (r: unknown) => Promise<void>)(record);
        if (mode === "reject") return Promise.reject(`Command ${command} not allowed by ACL`);
        return Promise.resolve({ answered: args.handlerName ?? null });
      },
    };
    w.__quinletIpc = ipc;
  }, options.ipc ?? "resolve");
  if (options.before !== undefined) await page.addInitScript(options.before);
  await page.addInitScript(distFile("page-bridge.js"));

  const waitFor = (predicate: (r: InvokeRecord) => boolean) =>
    new Promise<InvokeRecord>((resolve) => {
      const found = records.find(predicate);
      if (found !== undefined) resolve(found);
      else waiters.push({ predicate, resolve });
    });

  return {
    page,
    context,
    records,
    reports: () => records.filter((r) => r.args.handlerName !== "__marker"),
    waitFor,
    async settle() {
      const id = `m${++marker}`;
      const seen = waitFor((r) => r.args.handlerName === "__marker" && r.args.args?.[0] === id);
      await page.evaluate((m) => {
        const bridge = (window as unknown as { quinletPlayer: { call(...a: unknown[]): Promise<unknown> } })
          .quinletPlayer;
        bridge.call("__marker", m).catch(() => undefined);
      }, id);
      await seen;
      return records.filter((r) => r.args.handlerName !== "__marker");
    },
  };
}

// The settings page in Chromium under the settings policy, with a fake native
// side: every invoke is recorded and answered by a Node-side handler, which
// may hold an answer until the test releases it.
import { readFile } from "node:fs/promises";
import path from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { distDir, distFile, type TestServer } from "./harness";

// The settings pages' policy, as the shell sends it.
export const POLICY =
  "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'";

export function serveDist(server: TestServer): Promise<void[]> {
  // Chromium asks for one by itself; the shell has none.
  server.route("/favicon.ico", (_req, res) => {
    res.writeHead(204);
    res.end();
  });
  const manifest = JSON.parse(distFile("asset-manifest.json")) as { assets: string[] };
  const types: Record<string, string> = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
  return Promise.all(
    manifest.assets.map(async (asset) => {
      const body = await readFile(path.join(distDir, asset));
      const type = types[path.extname(asset)];
      server.route(asset === "/index.html" ? "/" : asset, (_req, res) => {
        res.writeHead(200, {
          "content-type": `${type}; charset=utf-8`,
          ...(type === "text/html" ? { "content-security-policy": POLICY } : {}),
        });
        res.end(body);
      });
    }),
  );
}

export type Answer = { ok: unknown } | { err: unknown };
export type Handler = (command: string, args: Record<string, unknown>) => Answer | Promise<Answer>;

export interface Call {
  command: string;
  args: Record<string, unknown>;
  // The page's Date.now() at the call (the paused fake clock's time when installed).
  at: number;
}

export interface SettingsPage {
  page: Page;
  // Waits until no command is in flight and the page's queued work has run
  // (message-channel ticks, which a fake clock does not hold back); gives up
  // quietly after a while, as a held answer keeps a command in flight.
  settle(): Promise<void>;
  context: BrowserContext;
  calls: Call[];
  commands(): string[];
  problems: string[];
  close(): Promise<void>;
}

export interface OpenOptions {
  locale?: string;
  colorScheme?: "light" | "dark";
  clock?: boolean;
  // Load a fresh document on a page the browser keeps for such checks instead of opening a
  // context of its own (which costs seconds on a busy machine). Only with the default locale and
  // colour scheme and without a fake clock, which a page keeps once installed.
  reuse?: boolean;
}

interface Session {
  handler: Handler;
  calls: Call[];
  problems: string[];
}

interface KeptPage {
  page: Page;
  context: BrowserContext;
  session: Session;
}

const keptPages = new WeakMap<Browser, Promise<KeptPage>>();

const contextOptions = (options: OpenOptions) => ({
  locale: options.locale ?? "en-US",
  colorScheme: options.colorScheme ?? "light",
  viewport: { width: 900, height: 900 },
});

// Records every call and problem of the page in its current session, and answers the calls with
// the session's handler.
async function instrument(page: Page, current: () => Session): Promise<void> {
  page.on("console", (m) => {
    if (m.type() === "error" || /Content Security Policy/i.test(m.text())) current().problems.push(m.text());
  });
  page.on("pageerror", (e) => current().problems.push(e.message));
  await page.exposeBinding(
    "__fakeNative",
    async (_source, command: string, args: Record<string, unknown>, at: number) => {
      const session = current();
      session.calls.push({ command, args, at });
      return session.handler(command, args);
    },
  );
  await page.addInitScript(() => {
    const w = window as unknown as Record<string, unknown>;
    const native = w.__fakeNative as (c: string, a: unknown, at: number) => Promise<{ ok?: unknown; err?: unknown }>;
    w.__pending = 0;
    w.__quinletIpc = {
      invoke: async (command: string, args: unknown) => {
        (w.__pending as number)++;
        try {
          const answer = await native(command, args, Date.now());
          if ("err" in answer) throw answer.err;
          return answer.ok;
        } finally {
          (w.__pending as number)--;
        }
      },
    };
  });
}

function keptPage(browser: Browser): Promise<KeptPage> {
  let kept = keptPages.get(browser);
  if (kept === undefined) {
    kept = (async () => {
      const context = await browser.newContext(contextOptions({}));
      const page = await context.newPage();
      const self: KeptPage = { page, context, session: { handler: () => ({ ok: null }), calls: [], problems: [] } };
      await instrument(page, () => self.session);
      return self;
    })();
    keptPages.set(browser, kept);
  }
  return kept;
}

export async function openSettings(
  browser: Browser,
  server: TestServer,
  handler: Handler,
  options: OpenOptions = {},
): Promise<SettingsPage> {
  const session: Session = { handler, calls: [], problems: [] };
  const reuse = options.reuse === true && !options.clock && !options.locale && !options.colorScheme;
  let page: Page;
  let context: BrowserContext;
  if (reuse) {
    const kept = await keptPage(browser);
    ({ page, context } = kept);
    // The last check's document is gone before this one's session starts; what it changed on
    // the page itself (emulated media, the pointer) is put back.
    await page.goto("about:blank");
    await page.emulateMedia({ colorScheme: "light" });
    await page.mouse.move(0, 0);
    kept.session = session;
  } else {
    context = await browser.newContext(contextOptions(options));
    page = await context.newPage();
    await instrument(page, () => session);
  }
  if (options.clock) {
    // Paused: fake time moves only when a test runs it, so a busy machine's
    // slow round trips add nothing to the intervals a test measures.
    const start = Date.now();
    await page.clock.install({ time: start });
    await page.clock.pauseAt(start + 1000);
  }
  await page.goto(`${server.origin}/`);
  return {
    page,
    settle: () =>
      page.evaluate(async () => {
        const tick = () =>
          new Promise<void>((r) => {
            const channel = new MessageChannel();
            channel.port1.onmessage = () => r();
            channel.port2.postMessage(0);
          });
        const w = window as unknown as { __pending: number };
        for (let quiet = 0, n = 0; quiet < 3 && n < 500; n++) {
          await tick();
          quiet = w.__pending === 0 ? quiet + 1 : 0;
        }
      }),
    context,
    calls: session.calls,
    commands: () => session.calls.map((c) => c.command),
    problems: session.problems,
    close: async () => {
      if (!reuse) await context.close();
    },
  };
}

// An answer the test releases later.
export function held(): { promise: Promise<Answer>; release(answer: Answer): void } {
  let release!: (a: Answer) => void;
  const promise = new Promise<Answer>((r) => (release = r));
  return { promise, release };
}

export interface SnapshotOptions {
  view?: "settings" | "connecting" | "error";
  error?: string | null;
  runtimeOrigin?: string | null;
  runtimeIdentity?: { instanceId: string; name: string } | null;
  language?: "system" | "zh" | "en";
  theme?: "system" | "light" | "dark";
  ai?: unknown;
  hasApiKey?: boolean;
}

export function snapshot(o: SnapshotOptions = {}) {
  return {
    config: {
      schemaVersion: 3,
      runtimeOrigin: o.runtimeOrigin ?? null,
      runtimeIdentity: o.runtimeIdentity ?? null,
      language: o.language ?? "en",
      theme: o.theme ?? "light",
      ai: o.ai ?? null,
    },
    hasApiKey: o.hasApiKey ?? false,
    secureStorageAvailable: true,
    secureStorageError: null,
    view: o.view ?? "settings",
    error: o.error ?? null,
  };
}

export const ORIGIN = "http://192.168.1.10:9210";
export const IDENTITY = { instanceId: "0f8c6a52-3c1e-4a5b-9d6e-2f4b7c8d9e01", name: "Line 3 press" };

// Answers load_player_state with the given snapshot and every other command
// with null, unless `more` answers it.
export function native(state: unknown, more: Partial<Record<string, Handler>> = {}): Handler {
  return (command, args) =>
    more[command]?.(command, args) ?? (command === "load_player_state" ? { ok: state } : { ok: null });
}

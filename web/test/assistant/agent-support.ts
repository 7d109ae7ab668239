// Support of the agent and session suites: the in-page bundle of
// agent-page-entry.ts, the fake model endpoint as a child process, and a
// test server page that reaches it through a same-origin proxy.
import { spawn, type ChildProcess } from "node:child_process";
import http from "node:http";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll } from "vitest";
import { launchChromium, startServer, type TestServer } from "../harness";
import { runBundle } from "../run-bundles.mjs";
import type { AgentTestApi } from "./agent-page-entry";
import { untilPageView } from "./view-waits";
import type { AssistantView } from "../../runtime-ai/agent/assistant-controller";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "../../..");

export interface FakeEndpoint {
  origin: string;
  process: ChildProcess;
  addScenario(name: string, scenario: object): Promise<void>;
  requests(): Promise<{ path: string; body: string; closed: boolean; turn?: object }[]>;
  reset(): Promise<void>;
  close(): void;
}

export async function startFakeEndpoint(): Promise<FakeEndpoint> {
  const child = spawn("/usr/bin/python3", [path.join(repo, "tools/fake-model-endpoint/fake_model_endpoint.py")], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const port = await new Promise<string>((resolve, reject) => {
    createInterface({ input: child.stdout! }).once("line", resolve);
    child.once("exit", (code) => reject(new Error(`fake model endpoint exited (${code})`)));
  });
  const origin = `http://127.0.0.1:${port.trim()}`;
  return {
    origin,
    process: child,
    addScenario: async (name, scenario) => {
      const res = await fetch(`${origin}/__scenarios/${name}`, {
        method: "POST",
        body: JSON.stringify(scenario),
      });
      if (!res.ok) throw new Error(`scenario ${name} refused`);
    },
    requests: async () => (await fetch(`${origin}/__requests`)).json(),
    reset: async () => void (await fetch(`${origin}/__reset`, { method: "POST" })),
    close: () => child.kill(),
  };
}

// Forwards /model/<scenario>/<route> to the fake endpoint's scripted conversation.
export function proxyScenario(server: TestServer, endpoint: FakeEndpoint, scenario: string): string {
  for (const route of ["chat/completions", "responses"]) {
    server.route(`/model/${scenario}/${route}`, (req, res) => {
      const parts: Buffer[] = [];
      req.on("data", (part: Buffer) => parts.push(part));
      req.on("end", () => {
        const body = Buffer.concat(parts);
        const upstream = http.request(
          `${endpoint.origin}/s/scenario=${scenario}/v1/${route}`,
          {
            method: "POST",
            headers: {
              "content-type": "application/json",
              "content-length": body.length,
            },
          },
          (answer) => {
            res.writeHead(answer.statusCode ?? 502, {
              "content-type": answer.headers["content-type"] ?? "text/plain",
            });
            answer.pipe(res);
          },
        );
        upstream.on("error", () => res.destroy());
        // The page went away (a cancel): end the upstream request too.
        res.on("close", () => {
          if (!res.writableFinished) upstream.destroy();
        });
        upstream.end(body);
      });
    });
  }
  return `/model/${scenario}`;
}

export interface AgentPage {
  page: Page;
  close(): Promise<void>;
}

// A page of the test server's origin with the agent bundle loaded.
export async function openAgentPage(
  browser: Browser,
  server: TestServer,
  script: string,
  name = "/agent",
): Promise<AgentPage> {
  server.route(`${name}.js`, (_req, res) => {
    res.writeHead(200, { "content-type": "text/javascript" });
    res.end(script);
  });
  server.html(name, `<script src="${name}.js"></script>`);
  const context = await browser.newContext();
  const page = await context.newPage();
  page.on("pageerror", (error) => console.error("page error:", error));
  await page.goto(`${server.origin}${name}`);
  await page.waitForFunction(() => "__agentTest" in window);
  return { page, close: () => context.close() };
}

// Waits until the agent page's view holds (`holds` runs in the page, with `arg`); fails at once with
// the view's error text when it shows one first.
export function untilAgentView<A = undefined>(
  page: Page,
  holds: (view: AssistantView, arg: A) => boolean,
  arg?: A,
): Promise<void> {
  const view = () => (window as unknown as { __agentTest: AgentTestApi }).__agentTest.view();
  return untilPageView(page, view, holds, { arg });
}

export interface AgentSuite {
  browser: Browser;
  server: TestServer;
  endpoint: FakeEndpoint;
  script: string;
}

// Chromium, the test server, the fake model endpoint and the bundle for the
// whole file; the fields are filled once beforeAll has run.
export function useAgentSuite(): AgentSuite {
  const suite = {} as AgentSuite;
  beforeAll(async () => {
    [suite.browser, suite.server, suite.endpoint, suite.script] = await Promise.all([
      launchChromium(),
      startServer(),
      startFakeEndpoint(),
      runBundle("agent-page"),
    ]);
  });
  afterAll(async () => {
    await suite.browser?.close();
    await suite.server?.close();
    suite.endpoint?.close();
  });
  return suite;
}

export { startServer };

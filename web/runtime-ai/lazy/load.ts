// Compiles a lazy part on first use. A part's text is a classic script that
// hands the part's factory to the window member PART_RECEIVER; the Player
// evaluates that text into this document itself when asked for it by name,
// the way it evaluates the launcher, so that no page policy refuses it.
// Nothing is parsed at mount and no global stays: the receiver is there only
// while a part is awaited. The factory receives the shared modules
// (react-runtime.ts) and answers the part's exports. React is not in the Player's
// script either: it is the part "react-runtime", compiled before the first
// part that shares it.
import { BRIDGE_HANDLERS } from "../../shared/bridge-handlers";
import { callPlayerBridge } from "../player-calls/player-bridge";
import type { LazyPartImporters, LazyPartModule, LazyPartName } from "./part-types";

export type { LazyPartModule, LazyPartName } from "./part-types";

// How a part asks for this loader (the build resolves its imports of load.ts to it).
const LOADER_MODULE = "quinlet:lazy-load";

type PartFactory = (shared: (id: string) => unknown) => Promise<unknown>;
type SharedModules = Readonly<Record<string, unknown>>;

const SHARED_PART = "react-runtime";
// The Player answers a part at once and compiling takes seconds at most; a load still unsettled
// after this long (an answer lost with a page process that ended, an import that never finished)
// fails, so that the next reach for the assistant tries again instead of waiting for good.
export const PART_LOAD_LIMIT_MS = 90_000;
const loaded = new Map<LazyPartName, Promise<unknown>>();
// The window member a part's script hands its factory to (build.mjs writes its name into every part).
export const PART_RECEIVER = "__playerAiPart";
const awaited = new Map<string, (factory: PartFactory) => void>();
let pageModules: SharedModules | null = null;
// The parts this script carries: its entry hands them over (LAZY_PARTS of parts.ts, whose
// importers the build replaces by the parts' texts), so that the loader names no part itself.
const registered = new Map<string, unknown>();

export function registerLazyParts(parts: LazyPartImporters): void {
  for (const [name, entry] of Object.entries(parts)) registered.set(name, entry);
}

// A page script that renders React itself (a test page) hands its copy over
// before it loads a part, so that its components and the parts' are one React.
export function shareModules(modules: SharedModules): void {
  pageModules = modules;
}

async function sharedModules(name: LazyPartName): Promise<SharedModules> {
  if (name === SHARED_PART) return {};
  return pageModules ?? (await loadLazyPart(SHARED_PART)).SHARED_MODULES;
}

function sharedModule(modules: SharedModules): (id: string) => unknown {
  return (id) => {
    if (id === LOADER_MODULE) return { loadLazyPart };
    const module = modules[id];
    if (module === undefined) throw new Error(`Lazy part asks for an unknown shared module: ${id}`);
    return module;
  };
}

// Libraries announce themselves on the window while their modules run (pdf.js
// as pdfjsLib, Vue's setters): the page keeps its own globals, so whatever the
// part's evaluation added or replaced is put back as it was.
function keepPageGlobals<T>(run: () => T): T {
  const before = new Map<string, PropertyDescriptor | undefined>();
  for (const name of Object.getOwnPropertyNames(window))
    before.set(name, Object.getOwnPropertyDescriptor(window, name));
  try {
    return run();
  } finally {
    for (const name of Object.getOwnPropertyNames(window)) {
      if (name === PART_RECEIVER) continue; // the loader's own, removed once nothing is awaited
      const old = before.get(name);
      const now = Object.getOwnPropertyDescriptor(window, name);
      if (old === undefined) {
        if (now?.configurable) delete (window as unknown as Record<string, unknown>)[name];
      } else if (now !== undefined && "value" in old && old.value !== now.value && now.configurable) {
        Object.defineProperty(window, name, old);
      }
    }
  }
}

// The receiver hands a part to each loader of the page in turn (a test page's script may carry a
// loader of its own beside the assistant's); it stays while any loader awaits a part.
type Receiver = ((name: unknown, factory: unknown) => void) & {
  takers: Set<(name: string, factory: PartFactory) => boolean>;
};

function pageReceiver(): Receiver | undefined {
  const found = Object.getOwnPropertyDescriptor(window, PART_RECEIVER)?.value as Receiver | undefined;
  return typeof found === "function" && found.takers instanceof Set ? found : undefined;
}

function takePart(name: string, factory: PartFactory): boolean {
  const take = awaited.get(name);
  if (take === undefined) return false;
  forgetAwaited(name, take);
  take(factory);
  return true;
}

function listen(): void {
  let receiver = pageReceiver();
  if (receiver === undefined) {
    const made = ((name: unknown, factory: unknown) => {
      if (typeof name !== "string" || typeof factory !== "function") return;
      for (const take of made.takers) if (take(name, factory as PartFactory)) return;
    }) as Receiver;
    made.takers = new Set();
    Object.defineProperty(window, PART_RECEIVER, { value: made, configurable: true, writable: false });
    receiver = made;
  }
  receiver.takers.add(takePart);
}

function forgetAwaited(name: string, take: (factory: PartFactory) => void): void {
  if (awaited.get(name) !== take) return;
  awaited.delete(name);
  if (awaited.size > 0) return;
  const receiver = pageReceiver();
  receiver?.takers.delete(takePart);
  if (receiver?.takers.size === 0) delete (window as unknown as Record<string, unknown>)[PART_RECEIVER];
}

// The factory that the part's script hands over; `start` makes that script run.
function partFactory(name: LazyPartName, start: (failed: (error: unknown) => void) => void): Promise<PartFactory> {
  return new Promise<PartFactory>((resolve, reject) => {
    const previous = awaited.get(name);
    if (previous !== undefined) forgetAwaited(name, previous);
    awaited.set(name, resolve);
    listen();
    start((error) => {
      forgetAwaited(name, resolve);
      reject(error);
    });
  });
}

// The Player evaluates the part's text into this document before it answers.
function partFromPlayer(name: LazyPartName): Promise<PartFactory> {
  return partFactory(name, (failed) => {
    callPlayerBridge(BRIDGE_HANDLERS.assistantPart, name).catch(failed);
  });
}

// A test bundle carries its parts' texts: one classic script each, from an object URL.
function partFromText(name: LazyPartName, text: string): Promise<PartFactory> {
  return partFactory(name, (failed) => {
    const url = URL.createObjectURL(new Blob([text], { type: "text/javascript" }));
    const script = document.createElement("script");
    const done = (error?: Error) => {
      script.remove();
      URL.revokeObjectURL(url);
      if (error !== undefined) failed(error);
      // A script that ran without handing its factory over has nothing more to give.
      else if (awaited.has(name)) failed(new Error(`The assistant part ${name} gave nothing.`));
    };
    script.onload = () => done();
    script.onerror = () => done(new Error(`The assistant part ${name} could not be compiled.`));
    script.src = url;
    (document.head ?? document.documentElement).append(script);
  });
}

async function compile(factory: Promise<PartFactory>, shared: Promise<SharedModules>): Promise<unknown> {
  const [make, modules] = await Promise.all([factory, shared]);
  // The part's modules run synchronously inside the factory call.
  return await keepPageGlobals(() => make(sharedModule(modules)));
}

function withinLimit<T>(work: Promise<T>, name: LazyPartName): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(
      () => reject(new Error(`The assistant part ${name} did not load within ${PART_LOAD_LIMIT_MS / 1000} s.`)),
      PART_LOAD_LIMIT_MS,
    );
  });
  return Promise.race([work, limit]).finally(() => clearTimeout(timer));
}

// One compilation per part and document; a failed or overdue one is forgotten
// so that the caller may try again.
export function loadLazyPart<N extends LazyPartName>(name: N): Promise<LazyPartModule<N>> {
  let pending = loaded.get(name);
  if (pending === undefined) {
    const entry: unknown = registered.get(name);
    if (entry === undefined) {
      pending = Promise.reject(new Error(`The assistant part ${name} is not registered.`));
    } else if (entry === null || typeof entry === "string") {
      // The shared part comes beside this one's text, not after it.
      const factory = entry === null ? partFromPlayer(name) : partFromText(name, entry);
      pending = compile(factory, sharedModules(name));
    } else {
      pending = (entry as () => Promise<unknown>)();
    }
    const settled = withinLimit(pending, name);
    loaded.set(name, settled);
    // Only this attempt: a retry may have taken its place meanwhile.
    settled.catch(() => {
      if (loaded.get(name) === settled) loaded.delete(name);
      // An overdue part that still arrives later is not taken.
      const take = awaited.get(name);
      if (take !== undefined && loaded.get(name) === undefined) forgetAwaited(name, take);
    });
    pending = settled;
  }
  return pending as Promise<LazyPartModule<N>>;
}

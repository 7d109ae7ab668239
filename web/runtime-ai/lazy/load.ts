// Compiles a lazy part on first use: its module text becomes an object URL
// that the engine imports natively (allowed wherever the page's policy lets a
// worker start from an object URL), so nothing is parsed at mount and no
// global is added. The part's module is a factory that receives the shared
// modules (shared.ts) and answers its exports. The Player's own script
// carries no part text: the Player hands it over on the first load. React is
// not in the Player's script either: it is the part "react-runtime", compiled
// before the first part that shares it.
import { callPlayerBridge } from "../bridge/player-bridge";
import { LAZY_PARTS } from "./parts";

export const LAZY_PART_HANDLER = "quinletPlayerAssistantPart";
// How a part asks for this loader (the build resolves its imports of load.ts to it).
const LOADER_MODULE = "quinlet:lazy-load";

export type LazyPartName = keyof typeof LAZY_PARTS;
export type LazyPartModule<N extends LazyPartName> = Awaited<ReturnType<(typeof LAZY_PARTS)[N]>>;

type PartFactory = {
  default: (shared: (id: string) => unknown) => Promise<unknown>;
};
type SharedModules = Readonly<Record<string, unknown>>;

const SHARED_PART = "react-runtime";
// The Player answers a part at once and compiling takes seconds at most; a load still unsettled
// after this long (an answer lost with a page process that ended, an import that never finished)
// fails, so that the next reach for the assistant tries again instead of waiting for good.
export const PART_LOAD_LIMIT_MS = 90_000;
const loaded = new Map<LazyPartName, Promise<unknown>>();
let pageModules: SharedModules | null = null;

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

async function compile(text: string, shared: SharedModules): Promise<unknown> {
  const url = URL.createObjectURL(new Blob([text], { type: "text/javascript" }));
  try {
    const factory = ((await import(/* @vite-ignore */ url)) as PartFactory).default;
    // The part's modules run synchronously inside the factory call.
    return await keepPageGlobals(() => factory(sharedModule(shared)));
  } finally {
    URL.revokeObjectURL(url);
  }
}

async function textFromPlayer(name: LazyPartName): Promise<string> {
  const text = await callPlayerBridge(LAZY_PART_HANDLER, name);
  if (typeof text !== "string") throw new Error(`The Player gave no text for the assistant part ${name}.`);
  return text;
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
    const entry: unknown = LAZY_PARTS[name];
    if (entry === null || typeof entry === "string") {
      // The shared part comes beside this one's text, not after it.
      const text = entry === null ? textFromPlayer(name) : entry;
      pending = Promise.all([text, sharedModules(name)]).then(([text, shared]) => compile(text, shared));
    } else {
      pending = (entry as () => Promise<unknown>)();
    }
    const settled = withinLimit(pending, name);
    loaded.set(name, settled);
    // Only this attempt: a retry may have taken its place meanwhile.
    settled.catch(() => {
      if (loaded.get(name) === settled) loaded.delete(name);
    });
    pending = settled;
  }
  return pending as Promise<LazyPartModule<N>>;
}

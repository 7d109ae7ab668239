// Compiles a lazy part on first use: its module text becomes an object URL
// that the engine imports natively (allowed wherever the page's policy lets a
// worker start from an object URL), so nothing is parsed at mount and no
// global is added. The part's module is a factory that receives the shared
// modules (shared.ts) and answers its exports. The Player's own script
// carries no part text: the Player hands it over on the first load.
import { callPlayerBridge } from "../bridge/player-bridge";
import { LAZY_PARTS } from "./parts";
import { SHARED_MODULES } from "./shared";

export const LAZY_PART_HANDLER = "quinletPlayerAssistantPart";
// How a part asks for this loader (the build resolves its imports of load.ts to it).
const LOADER_MODULE = "quinlet:lazy-load";

export type LazyPartName = keyof typeof LAZY_PARTS;
export type LazyPartModule<N extends LazyPartName> = Awaited<ReturnType<(typeof LAZY_PARTS)[N]>>;

type PartFactory = {
  default: (shared: (id: string) => unknown) => Promise<unknown>;
};

const loaded = new Map<LazyPartName, Promise<unknown>>();

function sharedModule(id: string): unknown {
  if (id === LOADER_MODULE) return { loadLazyPart };
  const module = SHARED_MODULES[id];
  if (module === undefined) throw new Error(`Lazy part asks for an unknown shared module: ${id}`);
  return module;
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

async function compile(text: string): Promise<unknown> {
  const url = URL.createObjectURL(new Blob([text], { type: "text/javascript" }));
  try {
    const factory = ((await import(/* @vite-ignore */ url)) as PartFactory).default;
    // The part's modules run synchronously inside the factory call.
    return await keepPageGlobals(() => factory(sharedModule));
  } finally {
    URL.revokeObjectURL(url);
  }
}

async function textFromPlayer(name: LazyPartName): Promise<string> {
  const text = await callPlayerBridge(LAZY_PART_HANDLER, name);
  if (typeof text !== "string") throw new Error(`The Player gave no text for the assistant part ${name}.`);
  return text;
}

// One compilation per part and document; a failed one is forgotten so that
// the caller may try again.
export function loadLazyPart<N extends LazyPartName>(name: N): Promise<LazyPartModule<N>> {
  let pending = loaded.get(name);
  if (pending === undefined) {
    const entry: unknown = LAZY_PARTS[name];
    pending =
      entry === null
        ? textFromPlayer(name).then(compile)
        : typeof entry === "string"
          ? compile(entry)
          : (entry as () => Promise<unknown>)();
    loaded.set(name, pending);
    pending.catch(() => loaded.delete(name));
  }
  return pending as Promise<LazyPartModule<N>>;
}

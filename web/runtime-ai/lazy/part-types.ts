// What each lazy part's module exports, by the part's name. Types only: the
// loader and the parts' callers name a part without importing it, and the
// table of importers (parts.ts) is checked against this list.
export interface LazyPartModules {
  "react-runtime": typeof import("./react-runtime");
  "pdf-runtime": typeof import("../manual/pdf-runtime");
  "pdf-image-decoders": typeof import("../manual/pdf-image-decoders");
  "markdown-editor": typeof import("../reader/markdown-editor");
  "assistant-markdown": typeof import("../panel/conversation/assistant-markdown");
  "assistant-panel": typeof import("../panel/panel-root");
}

export type LazyPartName = keyof LazyPartModules;
export type LazyPartModule<N extends LazyPartName> = LazyPartModules[N];

// What the script's entry registers: how to get each part's module.
export type LazyPartImporters = { readonly [N in LazyPartName]: () => Promise<LazyPartModule<N>> };

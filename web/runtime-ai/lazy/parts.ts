// The heavy parts of the assistant, compiled only on first use. One line per
// part, in exactly this form: the build reads these lines, bundles each
// module into its own module text and puts the text here in place of the
// importer (see README.md). Run from the sources (unit tests), the importers
// below load the modules directly. Only a script's entry imports this table,
// and hands it to the loader (registerLazyParts in load.ts): the loader and
// the parts know no part by its module.
import type { LazyPartImporters } from "./part-types";

export const LAZY_PARTS = {
  "react-runtime": () => import("./react-runtime"),
  "pdf-runtime": () => import("../manual/pdf-runtime"),
  "pdf-image-decoders": () => import("../manual/pdf-image-decoders"),
  "markdown-editor": () => import("../reader/markdown-editor"),
  "assistant-markdown": () => import("../panel/conversation/assistant-markdown"),
  "assistant-panel": () => import("../panel/panel-root"),
} satisfies LazyPartImporters;

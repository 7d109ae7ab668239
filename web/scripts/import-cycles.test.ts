// @vitest-environment node
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, describe, expect, it } from "vitest";
import { cycleText, importCycles, importGraph } from "./import-cycles";

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

// Modules run in one order and each part is bundled alone only while no
// module reaches itself again through its imports.
it("no web module imports itself again, statically or through import()", () => {
  const edges = importGraph(webDir);
  expect(edges.some((edge) => edge.from === "runtime-ai/main.ts")).toBe(true);
  expect(importCycles(edges).map(cycleText)).toEqual([]);
});

describe("the cycle check", () => {
  const trees: string[] = [];
  afterAll(() => {
    for (const tree of trees) rmSync(tree, { recursive: true, force: true });
  });

  function cyclesIn(files: Record<string, string>): string[] {
    const root = mkdtempSync(path.join(tmpdir(), "import-cycles-"));
    trees.push(root);
    for (const [name, text] of Object.entries(files)) {
      mkdirSync(path.dirname(path.join(root, name)), { recursive: true });
      writeFileSync(path.join(root, name), text);
    }
    return importCycles(importGraph(root)).map(cycleText);
  }

  it.each<{ what: string; files: Record<string, string>; cycles: string[] }>([
    {
      what: "a static cycle through a folder",
      files: {
        "a.ts": 'import { b } from "./sub/b";\nexport const a = b;',
        "sub/b.ts": 'export { c as b } from "../c";',
        "c.ts": 'import "./a";\nexport const c = 1;',
      },
      cycles: ["a.ts -> sub/b.ts -> c.ts -> a.ts"],
    },
    {
      what: "a cycle closed by import()",
      files: {
        "load.ts": 'import { PARTS } from "./parts";\nexport const load = PARTS;',
        "parts.ts": 'export const PARTS = { panel: () => import("./panel.tsx") };',
        "panel.tsx": 'import { load } from "./load";\nexport const Panel = () => <div>{String(load)}</div>;',
      },
      cycles: ["load.ts -> parts.ts -(import())-> panel.tsx -> load.ts"],
    },
    {
      what: "a module that imports itself",
      files: { "self.ts": 'export const self = () => import("./self");' },
      cycles: ["self.ts -(import())-> self.ts"],
    },
    {
      what: "type-only imports and re-exports, resources and packages",
      files: {
        "a.ts":
          'import type { B } from "./b";\nimport { type C } from "./c";\nimport sheet from "./a.css?inline";\nimport x from "react";\nexport type A = B | C;\nexport const a = [sheet, x];',
        "b.ts": 'import { a } from "./a";\nexport type B = typeof a;',
        "c.ts": 'export type { A as C } from "./a";\nexport const c: typeof import("./a") | null = null;',
        "a.css": "",
      },
      cycles: [],
    },
    {
      what: "two separate cycles, each printed once",
      files: {
        "x.ts": 'import "./y";',
        "y.ts": 'import "./x";\nimport "./z";',
        "z.ts": 'import "./w";',
        "w.ts": 'import "./z";',
      },
      cycles: ["w.ts -> z.ts -> w.ts", "x.ts -> y.ts -> x.ts"],
    },
  ])("$what", ({ files, cycles }) => {
    expect(cyclesIn(files)).toEqual(cycles);
  });

  it("leaves out installed packages and built output", () => {
    expect(
      cyclesIn({
        "node_modules/p/index.ts": 'import "./index";',
        "dist/out.mjs": 'import "./out.mjs";',
        "a.ts": "export {};",
      }),
    ).toEqual([]);
  });
});

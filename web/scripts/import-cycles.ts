// The import graph of the web sources and the cycles in it. An edge is an
// import that runs code: a static import or re-export, or an import() call.
// Type-only imports are left out: they are erased before anything runs, so
// they order no module's evaluation and bundle nothing.
import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import ts from "typescript";

export interface ImportEdge {
  from: string;
  to: string;
  dynamic: boolean;
}

const SOURCE = /\.(ts|tsx|mts|mjs)$/;
const DECLARATIONS = /\.d\.m?ts$/;
const SKIPPED_FOLDERS = new Set(["node_modules", "dist"]);
const RESOLVED_ENDINGS = ["", ".ts", ".tsx", ".mts", ".mjs", "/index.ts", "/index.tsx"];

function sourceFiles(root: string, folder = root): string[] {
  const files: string[] = [];
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) {
      if (!SKIPPED_FOLDERS.has(entry.name) && !entry.name.startsWith(".")) files.push(...sourceFiles(root, full));
    } else if (SOURCE.test(entry.name) && !DECLARATIONS.test(entry.name)) {
      files.push(full);
    }
  }
  return files;
}

// A relative specifier names a source file of the tree (resources such as `?inline` sheets and
// packages are not modules of ours).
function resolve(importer: string, specifier: string): string | null {
  if (!specifier.startsWith(".")) return null;
  const base = path.resolve(path.dirname(importer), specifier.replace(/\?.*$/, ""));
  for (const ending of RESOLVED_ENDINGS) {
    const file = base + ending;
    if (SOURCE.test(file) && isFile(file)) return file;
  }
  return null;
}

// A path under a file (`sheet.css/index.ts`) is no file either, though stat says ENOTDIR for it.
function isFile(file: string): boolean {
  try {
    return statSync(file, { throwIfNoEntry: false })?.isFile() ?? false;
  } catch {
    return false;
  }
}

function typeOnlyImport(node: ts.ImportDeclaration): boolean {
  const clause = node.importClause;
  if (clause === undefined) return false; // imported for its effects
  if (clause.isTypeOnly) return true;
  const bindings = clause.namedBindings;
  return (
    clause.name === undefined &&
    bindings !== undefined &&
    ts.isNamedImports(bindings) &&
    bindings.elements.length > 0 &&
    bindings.elements.every((element) => element.isTypeOnly)
  );
}

function typeOnlyExport(node: ts.ExportDeclaration): boolean {
  const clause = node.exportClause;
  return (
    node.isTypeOnly ||
    (clause !== undefined &&
      ts.isNamedExports(clause) &&
      clause.elements.length > 0 &&
      clause.elements.every((element) => element.isTypeOnly))
  );
}

function importsOf(file: string): { specifier: string; dynamic: boolean }[] {
  const kind = file.endsWith(".tsx") ? ts.ScriptKind.TSX : file.endsWith(".mjs") ? ts.ScriptKind.JS : ts.ScriptKind.TS;
  const source = ts.createSourceFile(file, readFileSync(file, "utf8"), ts.ScriptTarget.Latest, false, kind);
  const found: { specifier: string; dynamic: boolean }[] = [];
  const visit = (node: ts.Node): void => {
    if (ts.isImportDeclaration(node) && ts.isStringLiteral(node.moduleSpecifier) && !typeOnlyImport(node)) {
      found.push({ specifier: node.moduleSpecifier.text, dynamic: false });
    } else if (
      ts.isExportDeclaration(node) &&
      node.moduleSpecifier !== undefined &&
      ts.isStringLiteral(node.moduleSpecifier) &&
      !typeOnlyExport(node)
    ) {
      found.push({ specifier: node.moduleSpecifier.text, dynamic: false });
    } else if (
      ts.isCallExpression(node) &&
      node.expression.kind === ts.SyntaxKind.ImportKeyword &&
      node.arguments.length > 0 &&
      ts.isStringLiteralLike(node.arguments[0])
    ) {
      found.push({ specifier: node.arguments[0].text, dynamic: true });
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found;
}

// Every edge between the tree's source files, with paths relative to the root.
export function importGraph(root: string): ImportEdge[] {
  const edges: ImportEdge[] = [];
  for (const file of sourceFiles(root).sort()) {
    for (const { specifier, dynamic } of importsOf(file)) {
      const target = resolve(file, specifier);
      if (target !== null) edges.push({ from: path.relative(root, file), to: path.relative(root, target), dynamic });
    }
  }
  return edges;
}

// One shortest cycle through each group of modules that reach one another (Tarjan's strongly
// connected components), starting at the group's first module by name.
export function importCycles(edges: readonly ImportEdge[]): ImportEdge[][] {
  const out = new Map<string, ImportEdge[]>();
  for (const edge of edges) {
    if (!out.has(edge.from)) out.set(edge.from, []);
    if (!out.has(edge.to)) out.set(edge.to, []);
    out.get(edge.from)!.push(edge);
  }
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const groups: string[][] = [];
  const connect = (node: string): void => {
    index.set(node, index.size);
    low.set(node, index.get(node)!);
    stack.push(node);
    onStack.add(node);
    for (const { to } of out.get(node)!) {
      if (!index.has(to)) {
        connect(to);
        low.set(node, Math.min(low.get(node)!, low.get(to)!));
      } else if (onStack.has(to)) {
        low.set(node, Math.min(low.get(node)!, index.get(to)!));
      }
    }
    if (low.get(node) !== index.get(node)) return;
    const group: string[] = [];
    let member: string;
    do {
      member = stack.pop()!;
      onStack.delete(member);
      group.push(member);
    } while (member !== node);
    const selfImport = out.get(node)!.some((edge) => edge.to === node);
    if (group.length > 1 || selfImport) groups.push(group.sort());
  };
  for (const node of [...out.keys()].sort()) if (!index.has(node)) connect(node);

  return groups
    .map((group) => {
      const members = new Set(group);
      const start = group[0];
      // Breadth first inside the group, back to the start.
      const cameBy = new Map<string, ImportEdge>();
      const queue = [start];
      for (let at = 0; at < queue.length; at++) {
        for (const edge of out.get(queue[at])!) {
          if (!members.has(edge.to)) continue;
          if (edge.to === start) {
            const cycle = [edge];
            for (let step = queue[at]; step !== start; step = cameBy.get(step)!.from) cycle.unshift(cameBy.get(step)!);
            return cycle;
          }
          if (!cameBy.has(edge.to)) {
            cameBy.set(edge.to, edge);
            queue.push(edge.to);
          }
        }
      }
      throw new Error(`no cycle back to ${start}`); // a group always has one
    })
    .sort((a, b) => a[0].from.localeCompare(b[0].from));
}

// "a.ts -> b.ts -(import())-> c.ts -> a.ts"
export function cycleText(cycle: readonly ImportEdge[]): string {
  return [cycle[0].from, ...cycle.map((edge) => `${edge.dynamic ? "-(import())->" : "->"} ${edge.to}`)].join(" ");
}

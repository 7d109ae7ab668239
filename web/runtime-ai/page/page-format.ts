// The text form of a page operation's result, as the model reads it.
import type { DomSnapshot, PageOperationResult, SnapshotNode } from "./page-types";

const json = (value: unknown) => JSON.stringify(value);

export function formatEvaluateValue(value: unknown, indent = ""): string {
  if (typeof value !== "object" || value === null) return indent + json(value);
  const isObject = (v: unknown) => typeof v === "object" && v !== null;
  if (Array.isArray(value)) {
    if (value.length === 0) return `${indent}[]`;
    return value
      .map((item) =>
        isObject(item) ? `${indent}-\n${formatEvaluateValue(item, `${indent}  `)}` : `${indent}- ${json(item)}`,
      )
      .join("\n");
  }
  const entries = Object.entries(value);
  if (entries.length === 0) return `${indent}{}`;
  return entries
    .map(([key, v]) =>
      isObject(v)
        ? `${indent}${json(key)}:\n${formatEvaluateValue(v, `${indent}  `)}`
        : `${indent}${json(key)}: ${json(v)}`,
    )
    .join("\n");
}

export function formatNode(node: SnapshotNode, geometry: boolean): string {
  // Built in place, not joined from pieces: a snapshot formats every listed element.
  let line = node.parent === undefined ? node.ref : `${node.ref}<${node.parent}`;
  line += ` ${node.role ?? node.tag}`;
  if (node.name !== "") line += ` ${json(node.name)}`;
  if (node.text !== undefined && node.text !== "" && node.text !== node.name) {
    line += node.name !== "" ? ` text=${json(node.text)}` : ` ${json(node.text)}`;
  }
  if (node.value !== undefined && !(node.value === "" && node.role === "button")) line += ` value=${json(node.value)}`;
  if (node.checked !== undefined) line += node.checked ? " checked" : " unchecked";
  if (node.expanded !== undefined) line += node.expanded === "true" ? " expanded" : " collapsed";
  if (node.disabled) line += " disabled";
  if (!node.inViewport) line += " offscreen";
  if (node.scroll !== undefined) line += " scrollable";
  if (node.placeholder !== undefined && node.placeholder !== node.name)
    line += ` placeholder=${json(node.placeholder)}`;
  if (node.frame !== undefined) line += ` frame=${json(node.frame)}`;
  if (geometry) {
    const b = node.box;
    line += ` box=${Math.round(b.x)},${Math.round(b.y)},${Math.round(b.width)},${Math.round(b.height)}`;
    if (node.scroll !== undefined) {
      const s = node.scroll;
      line += ` scroll=${s.x},${s.y},${s.width},${s.height}`;
    }
  }
  return line;
}

export function formatSnapshot(snapshot: DomSnapshot, geometry: boolean): string[] {
  const lines = [`Page: ${json(snapshot.url)}${snapshot.title !== "" ? ` title=${json(snapshot.title)}` : ""}`];
  if (geometry) lines.push(`Viewport: ${snapshot.viewport.width}×${snapshot.viewport.height}`);
  for (const node of snapshot.nodes) lines.push(formatNode(node, geometry));
  return lines;
}

export function formatPageOperation(result: PageOperationResult, geometry = false): string {
  const lines = [`${result.status}; completed steps: ${result.completedSteps}`];
  const stopped = result.steps.find((s) => s.status !== "completed");
  if (stopped !== undefined) {
    const dispatched = stopped.phase === "delay" ? " (action dispatched)" : "";
    lines.push(
      `Step ${stopped.step} ${stopped.action} ${stopped.status} during ${stopped.phase}${dispatched}: ${json(stopped.error ?? stopped.status)}`,
    );
  }
  if (result.snapshotError !== undefined) lines.push(`Snapshot error: ${json(result.snapshotError)}`);
  for (const step of result.steps) {
    if (step.action === "evaluate" && step.result !== undefined && "result" in step.result) {
      lines.push(`Step ${step.step} result:`, formatEvaluateValue(step.result.result));
    }
  }
  if (result.snapshot !== undefined) lines.push(...formatSnapshot(result.snapshot, geometry));
  return lines.join("\n");
}

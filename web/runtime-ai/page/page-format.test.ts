import { describe, expect, it } from "vitest";
import { collapseWhite } from "./accessible-name";
import { formatEvaluateValue, formatNode, formatPageOperation } from "./page-format";
import { PageOperator } from "./page-operator";
import type { SnapshotNode } from "./page-types";

const box = { x: 10.4, y: 20.6, width: 100.5, height: 30 };
const node = (extra: Partial<SnapshotNode>): SnapshotNode => ({
  ref: "n2",
  tag: "div",
  name: "",
  disabled: false,
  box,
  inViewport: true,
  ...extra,
});

describe("node lines", () => {
  it.each([
    [
      "role and name with parent",
      node({ parent: "n1", role: "button", name: "Save", text: "Save", value: "" }),
      'n2<n1 button "Save"',
    ],
    ["tag when there is no role, own text", node({ text: "hello" }), 'n2 div "hello"'],
    [
      "text differing from the name",
      node({ role: "link", name: "Docs", text: "Read docs" }),
      'n2 link "Docs" text="Read docs"',
    ],
    [
      "states in order",
      node({
        role: "checkbox",
        name: "Agree",
        checked: false,
        expanded: "false",
        disabled: true,
        inViewport: false,
        scroll: { x: 0, y: 5, width: 200, height: 900 },
        placeholder: "Agree",
      }),
      'n2 checkbox "Agree" unchecked collapsed disabled offscreen scrollable',
    ],
    [
      "password value and placeholder",
      node({ role: undefined, tag: "input", value: "[password]", placeholder: "Secret" }),
      'n2 input value="[password]" placeholder="Secret"',
    ],
    [
      "expanded and frame",
      node({ tag: "iframe", expanded: "true", frame: "cross-origin" }),
      'n2 iframe expanded frame="cross-origin"',
    ],
  ])("%s", (_name, n, line) => {
    expect(formatNode(n, false)).toBe(line);
  });

  it("adds rounded boxes and raw scroll numbers with geometry", () => {
    expect(formatNode(node({ role: "list", scroll: { x: 0, y: 12.5, width: 300, height: 900 } }), true)).toBe(
      "n2 list scrollable box=10,21,101,30 scroll=0,12.5,300,900",
    );
  });
});

describe("evaluate values", () => {
  it.each([
    [null, "null"],
    ["a", '"a"'],
    [[], "[]"],
    [{}, "{}"],
    [[1, "two", { three: 3 }, []], '- 1\n- "two"\n-\n  "three": 3\n-\n  []'],
    [{ a: 1, b: { c: [true] }, d: {} }, '"a": 1\n"b":\n  "c":\n    - true\n"d":\n  {}'],
  ])("%j", (value, text) => {
    expect(formatEvaluateValue(value)).toBe(text);
  });
});

describe("operation text", () => {
  const snapshot = {
    url: "http://127.0.0.1/app",
    title: "Demo",
    viewport: { width: 800, height: 600 },
    nodes: [node({ ref: "n1", tag: "html", role: "document" })],
  };

  it("reports the stopped step, evaluate results and the snapshot", () => {
    const text = formatPageOperation(
      {
        status: "cancelled",
        completedSteps: 1,
        steps: [
          { step: 1, action: "evaluate", delayMs: 100, status: "completed", result: { result: { ok: 1 } } },
          {
            step: 2,
            action: "click",
            delayMs: 100,
            status: "cancelled",
            result: { dispatched: "click" },
            phase: "delay",
            error: "stop",
          },
        ],
        snapshot,
      },
      true,
    );
    expect(text).toBe(
      [
        "cancelled; completed steps: 1",
        'Step 2 click cancelled during delay (action dispatched): "stop"',
        "Step 1 result:",
        '"ok": 1',
        'Page: "http://127.0.0.1/app" title="Demo"',
        "Viewport: 800×600",
        "n1 document box=10,21,101,30",
      ].join("\n"),
    );
  });

  it("reports a snapshot error without node lines", () => {
    expect(
      formatPageOperation({ status: "failed", completedSteps: 0, steps: [], snapshotError: "Element n9 is gone." }),
    ).toBe('failed; completed steps: 0\nSnapshot error: "Element n9 is gone."');
  });
});

describe("white space of element text", () => {
  it.each([
    ["already single-spaced", "Item 12 of 40", "Item 12 of 40"],
    ["leading and trailing", "  Save ", "Save"],
    ["runs inside", "Save   now", "Save now"],
    ["tab and line feed", "Save\tnow\n", "Save now"],
    ["no-break space", "Save\u00a0now", "Save now"],
    ["only white space", " \n ", ""],
    ["empty", "", ""],
  ])("%s", (_case, text, expected) => {
    expect(collapseWhite(text)).toBe(expected);
  });
});

describe("references", () => {
  it("answers only the exact form of a reference it gave", () => {
    const operator = new PageOperator(document, null, null);
    const element = document.createElement("button");
    expect(operator.id(element)).toBe("n1");
    expect(operator.refOf(element)).toBe("n1");
    expect(operator.referenced("n1")).toBe(element);
    for (const other of ["n01", "n1.0", "n0", "n", "nNaN", "x1", "n2", " n1"]) {
      expect(operator.referenced(other)).toBeUndefined();
    }
  });
});

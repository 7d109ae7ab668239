// axe-core over what a page shows (WCAG 2.0/2.1 A and AA and best practice): every violation,
// whatever its impact, one line per element, contrast with its colours, so that a failed check
// names what to mend. A contrast that axe cannot decide (a background it cannot see) counts too:
// a check that cannot see a text's background proves nothing about it.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import type { Page } from "playwright-core";

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

export interface AxeScope {
  // Selectors of the parts to check, as axe's include list (a list of selectors per item reaches into
  // shadow roots: ["[data-player-ai]", ".player-panel"]); the whole document when absent.
  include?: string[][];
  // Rules left out, with the reason beside each in the caller.
  disable?: string[];
}

export async function axeViolations(page: Page, scope: AxeScope = {}): Promise<string[]> {
  // Evaluated, not added as a script tag: the settings page's policy refuses inline scripts.
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(axeSource);
  return page.evaluate(async ({ include, disable }) => {
    interface Check {
      data?: { fgColor?: string; bgColor?: string; contrastRatio?: number; messageKey?: string } | null;
    }
    interface Node {
      target: unknown[];
      any: Check[];
    }
    interface Rule {
      id: string;
      nodes: Node[];
    }
    const axe = (window as unknown as { axe: { run(context: unknown, options: unknown): Promise<any> } }).axe;
    const rules = Object.fromEntries((disable ?? []).map((id) => [id, { enabled: false }]));
    const result = await axe.run(include === undefined ? document : { include }, {
      resultTypes: ["violations", "incomplete"],
      rules,
    });
    const line = (prefix: string, rule: Rule, node: Node) => {
      const data = node.any.find((c) => c.data?.contrastRatio !== undefined || c.data?.messageKey)?.data;
      const colours =
        data?.contrastRatio !== undefined && data.contrastRatio > 0
          ? ` ${data.contrastRatio} (${data.fgColor} on ${data.bgColor})`
          : data?.messageKey
            ? ` (${data.messageKey})`
            : "";
      return `${prefix}${rule.id}: ${JSON.stringify(node.target)}${colours}`;
    };
    const violations = (result.violations as Rule[]).flatMap((rule) => rule.nodes.map((n) => line("", rule, n)));
    // Texts partly under an open popup or scrolled out of their area are measured where they show.
    const elsewhere = ["bgOverlap", "elmPartiallyObscured"];
    const undecided = (result.incomplete as Rule[])
      .filter((rule) => rule.id === "color-contrast")
      .flatMap((rule) =>
        rule.nodes
          .filter((n) => !n.any.some((c) => elsewhere.includes(c.data?.messageKey ?? "")))
          .map((n) => line("undecided ", rule, n)),
      );
    return [...violations, ...undecided];
  }, scope);
}

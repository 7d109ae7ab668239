// Accessible names: the library's computation, and for snapshots a quick path
// that gives the library's exact answer in the common cases. The library reads
// the generated content of every element it visits (two pseudo-element styles
// each), which is most of a large page's snapshot; the quick path reads it
// only when the page's style sheets could generate text.
import { computeAccessibleName, getRole } from "dom-accessibility-api";

export const XHTML = "http://www.w3.org/1999/xhtml";

// Roles whose elements never carry a name.
const NAMING_PROHIBITED = new Set([
  "caption",
  "code",
  "deletion",
  "emphasis",
  "generic",
  "insertion",
  "none",
  "paragraph",
  "presentation",
  "strong",
  "subscript",
  "superscript",
]);
// Elements without a role whose name can only come from these attributes;
// skipping the full computation for them keeps large pages fast.
const PLAIN_TAGS = new Set([
  "div",
  "span",
  "p",
  "b",
  "i",
  "u",
  "s",
  "em",
  "strong",
  "small",
  "mark",
  "code",
  "pre",
  "br",
  "label",
  "body",
  "sub",
  "sup",
  "abbr",
  "cite",
  "q",
  "kbd",
  "var",
  "samp",
  "time",
  "font",
  "center",
  "blockquote",
]);
const NAMING_ATTRIBUTES = ["aria-label", "aria-labelledby", "title"];
// Roles named only by the author (no name from content, no native label):
// without a naming attribute their name is empty.
const AUTHOR_NAMED_ROLES = new Set([
  "list",
  "listitem",
  "main",
  "navigation",
  "banner",
  "contentinfo",
  "complementary",
  "article",
  "definition",
  "term",
  "separator",
  "document",
]);
// Roles that may take their name from their content.
const CONTENT_ROLES = new Set([
  "button",
  "cell",
  "checkbox",
  "columnheader",
  "gridcell",
  "heading",
  "label",
  "legend",
  "link",
  "menuitem",
  "menuitemcheckbox",
  "menuitemradio",
  "option",
  "radio",
  "row",
  "rowheader",
  "switch",
  "tab",
  "tooltip",
  "treeitem",
]);
// Inside a name these say their value or selection (embedded controls), or
// nothing (a menu): left to the library.
const EMBEDDED_ROLES = new Set([
  "button",
  "combobox",
  "listbox",
  "textbox",
  "meter",
  "progressbar",
  "scrollbar",
  "slider",
  "spinbutton",
  "menu",
]);
// Elements named from a caption, legend, title child, alt, value, label or
// slotted nodes: left to the library below the element being named.
const OWN_WAY_TAGS = new Set([
  "fieldset",
  "table",
  "caption",
  "svg",
  "img",
  "area",
  "optgroup",
  "input",
  "button",
  "select",
  "textarea",
  "meter",
  "output",
  "progress",
  "slot",
]);
const LABELABLE_TAGS = new Set(["button", "input", "meter", "output", "progress", "select", "textarea"]);
const BEFORE_OR_AFTER = /:(?:before|after)/i;

// An HTML element of this tag (elements of other frames fail instanceof).
export const isHtml = (element: Element, tag: string) => element.localName === tag && element.namespaceURI === XHTML;

// White space other than single inner spaces: only such text needs collapsing.
const UNCOLLAPSED = /^\s|\s$|[^\S ]|  /;

export function collapseWhite(text: string): string {
  return UNCOLLAPSED.test(text) ? text.replace(/\s+/g, " ").trim() : text;
}

// The library's final form of a name: trimmed, runs of white space made one space.
function flat(text: string): string {
  return text.trim().replace(/\s\s+/g, " ");
}

// An attribute's value when it holds more than white space.
function filled(element: Element, name: string): string | null {
  const value = element.getAttribute(name);
  return value !== null && value.trim() !== "" ? value : null;
}

// HTML-AAM fallbacks the library leaves out: a field's placeholder, a figure's caption.
function fallbackName(element: Element): string {
  if (isHtml(element, "input") || isHtml(element, "textarea")) {
    return collapseWhite(element.getAttribute("placeholder") ?? "");
  }
  if (isHtml(element, "figure")) {
    const caption = Array.from(element.children).find((child) => isHtml(child, "figcaption"));
    return caption === undefined ? "" : collapseWhite(caption.textContent ?? "");
  }
  return "";
}

// Empty without the computation when the role or a plain element cannot carry
// a name here; null when the computation must run. `attributed` false says the
// element has no attribute at all.
function emptyWithoutComputing(element: Element, role: string | undefined, attributed = true): "" | null {
  if (role !== undefined && NAMING_PROHIBITED.has(role)) return "";
  const plain = role === undefined ? PLAIN_TAGS.has(element.localName) : AUTHOR_NAMED_ROLES.has(role);
  if (!plain) return null;
  if (!attributed) return "";
  for (const attribute of NAMING_ATTRIBUTES) if (element.hasAttribute(attribute)) return null;
  return "";
}

function libraryName(element: Element): string {
  return computeAccessibleName(element, { computedStyleSupportsPseudoElements: true });
}

export function accessibleName(element: Element, role: string | undefined): string {
  if (emptyWithoutComputing(element, role) === "") return "";
  const name = libraryName(element);
  return name !== "" ? name : fallbackName(element);
}

// A rule set that could give a ::before or ::after box a content: one that
// sets content (or every property) for those, a keyframe or a nested block.
function rulesMayGenerateText(rules: CSSRuleList): boolean {
  for (let i = 0; i < rules.length; i++) {
    const rule = rules[i] as CSSRule & {
      style?: CSSStyleDeclaration;
      selectorText?: string;
      cssRules?: CSSRuleList;
      styleSheet?: CSSStyleSheet | null;
    };
    const style = rule.style;
    if (style !== undefined && (style.getPropertyValue("content") !== "" || style.getPropertyValue("all") !== "")) {
      if (rule.selectorText === undefined || BEFORE_OR_AFTER.test(rule.selectorText)) return true;
    }
    if (rule.styleSheet && sheetMayGenerateText(rule.styleSheet)) return true;
    if (rule.cssRules !== undefined && rulesMayGenerateText(rule.cssRules)) return true;
  }
  return false;
}

function sheetMayGenerateText(sheet: CSSStyleSheet): boolean {
  let rules: CSSRuleList;
  try {
    rules = sheet.cssRules;
  } catch {
    return true; // another origin's sheet: its rules cannot be read
  }
  return rulesMayGenerateText(rules);
}

function sheetsMayGenerateText(owner: DocumentOrShadowRoot): boolean {
  const sheets: CSSStyleSheet[] = Array.from(owner.styleSheets);
  const adopted = (owner as { adoptedStyleSheets?: CSSStyleSheet[] }).adoptedStyleSheets;
  if (adopted !== undefined) sheets.push(...adopted);
  return sheets.some(sheetMayGenerateText);
}

// Whether no style sheet that reaches the tree can generate text: its own and,
// for a shadow tree, those of every tree around it (parts can be styled from there).
function treeWithoutGeneratedText(tree: Node): boolean {
  for (let node = tree; ;) {
    if (node.nodeType === 9) return !sheetsMayGenerateText(node as Document);
    const host = (node as ShadowRoot).host;
    if (node.nodeType !== 11 || host === undefined) return false;
    if (sheetsMayGenerateText(node as ShadowRoot)) return false;
    node = host.getRootNode();
  }
}

interface Part {
  text: string;
  separator: string;
}

// The names of one snapshot, for elements the walk found shown. What the
// quick path cannot decide exactly (references, embedded controls, generated
// text, slots, owned elements, captions and legends) goes to the library.
export class SnapshotNames {
  private readonly plainTrees = new Map<Node, boolean>();

  // `attributed` false says the element has no attribute at all (the walk knows).
  name(element: Element, role: string | undefined, attributed = true): string {
    if (emptyWithoutComputing(element, role, attributed) === "") return "";
    const quick = this.quick(element, role, attributed);
    const name = quick !== null ? flat(quick) : libraryName(element);
    return name !== "" ? name : fallbackName(element);
  }

  private withoutGeneratedText(element: Element): boolean {
    const tree = element.getRootNode();
    let known = this.plainTrees.get(tree);
    if (known === undefined) {
      known = treeWithoutGeneratedText(tree);
      this.plainTrees.set(tree, known);
    }
    return known;
  }

  // The library's steps for the element itself, in its order.
  private quick(element: Element, role: string | undefined, attributed: boolean): string | null {
    if (element.namespaceURI !== XHTML) return null;
    if (attributed) {
      if (element.hasAttribute("hidden") || element.getAttribute("aria-hidden") === "true") return null;
      if (element.hasAttribute("aria-labelledby")) return null;
      const label = (element.getAttribute("aria-label") ?? "").trim();
      if (label !== "") return label;
    }
    const tag = element.localName;
    if (OWN_WAY_TAGS.has(tag) && !LABELABLE_TAGS.has(tag) && tag !== "img") return null;
    if (tag === "img") {
      const alt = filled(element, "alt");
      if (alt !== null) return alt;
    }
    const type = tag === "input" ? (element as HTMLInputElement).type : null;
    if (type === "button" || type === "submit" || type === "reset") {
      const value = filled(element, "value");
      if (value !== null) return value;
      if (type === "submit") return "Submit";
      if (type === "reset") return "Reset";
    }
    const labels = (element as { labels?: ArrayLike<Element> | null }).labels;
    if (labels === undefined && LABELABLE_TAGS.has(tag)) return null;
    if (labels !== undefined && labels !== null && labels.length > 0) return this.labelled(element, labels);
    if (type === "image") return filled(element, "alt") ?? filled(element, "title") ?? "Submit Query";
    if (role === "button") {
      const content = this.content(element, element);
      if (content !== "") return content;
    }
    if (role === "menu") return "";
    if (role !== undefined && CONTENT_ROLES.has(role)) {
      const content = this.content(element, element);
      if (content !== "") return content;
    }
    return attributed ? (filled(element, "title") ?? "") : "";
  }

  // The texts of the element's labels, the empty ones left out.
  private labelled(element: Element, labels: ArrayLike<Element>): string | null {
    const all = Array.from(labels);
    // A label inside another would be read twice: the library reads it once.
    if (all.some((outer) => all.some((inner) => inner !== outer && outer.contains(inner)))) return null;
    const texts: string[] = [];
    for (const label of all) {
      const part = this.part(label, element);
      if (part === null) return null;
      if (part.text !== "") texts.push(part.text);
    }
    return texts.join(" ");
  }

  // The text of the element's child nodes, as the library joins it: elements
  // that are not inline are set apart by spaces.
  private content(element: Element, named: Element): string | null {
    if (!this.withoutGeneratedText(element)) return null;
    if (element.localName === "slot" || element.hasAttribute("aria-owns")) return null;
    let text = "";
    for (let child = element.firstChild; child !== null; child = child.nextSibling) {
      if (child.nodeType === 3) {
        text += child.nodeValue ?? "";
      } else if (child.nodeType === 1) {
        const part = this.part(child as Element, named);
        if (part === null) return null;
        text += part.separator + part.text + part.separator;
      }
    }
    return text.trim();
  }

  // An element met inside a name: its text and how it is set apart.
  private part(element: Element, named: Element): Part | null {
    const win = element.ownerDocument.defaultView;
    if (win === null) return null;
    const style = win.getComputedStyle(element);
    const separator = style.getPropertyValue("display") !== "inline" ? " " : "";
    // The element being named is read once, before its labels reach it.
    if (element === named) return { text: "", separator };
    const hidden =
      element.hasAttribute("hidden") ||
      element.getAttribute("aria-hidden") === "true" ||
      style.getPropertyValue("display") === "none" ||
      style.getPropertyValue("visibility") === "hidden";
    if (hidden) return { text: "", separator };
    if (element.namespaceURI !== XHTML || element.hasAttribute("aria-labelledby")) return null;
    if (OWN_WAY_TAGS.has(element.localName)) return null;
    const role = getRole(element);
    if (role !== null && EMBEDDED_ROLES.has(role)) return null;
    const label = (element.getAttribute("aria-label") ?? "").trim();
    if (label !== "") return { text: label, separator };
    const text = this.content(element, named);
    return text === null ? null : { text, separator };
  }
}

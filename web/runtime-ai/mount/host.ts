// The isolated layer that carries the assistant: a div under the html element
// with a closed shadow root (page scripts cannot reach into it) holding the
// React container; the cursor overlay appends itself. The style sheets are
// adopted by the shadow root, not style elements: a page whose policy refuses
// inline styles (style-src without 'unsafe-inline') refuses style elements in
// shadow roots too, and no policy governs a sheet built by script.
export interface AssistantHost {
  host: HTMLDivElement;
  shadow: ShadowRoot;
  container: HTMLDivElement;
}

function styleSheet(text: string): CSSStyleSheet {
  const sheet = new CSSStyleSheet();
  sheet.replaceSync(text);
  return sheet;
}

export function createAssistantHost(doc: Document, sheets: readonly string[]): AssistantHost {
  const host = doc.createElement("div");
  host.setAttribute("data-player-ai", "");
  const shadow = host.attachShadow({ mode: "closed" });
  shadow.adoptedStyleSheets = sheets.map(styleSheet);
  const container = doc.createElement("div");
  shadow.append(container);
  doc.documentElement.appendChild(host);
  return { host, shadow, container };
}

// A sheet that comes later (the panel's, with its part) joins the host's sheets
// before the mount's last sheet, the cursor's, whose last rule must stay last.
export function addHostSheet(container: HTMLElement, sheet: string): void {
  const root = container.getRootNode() as ShadowRoot;
  if (!(root.adoptedStyleSheets?.length > 0)) return;
  const sheets = [...root.adoptedStyleSheets];
  sheets.splice(sheets.length - 1, 0, styleSheet(sheet));
  root.adoptedStyleSheets = sheets;
}

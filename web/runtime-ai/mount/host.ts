// The isolated layer that carries the assistant: a div under the html element
// with a closed shadow root (page scripts cannot reach into it) holding the
// style sheet and the React container; the cursor overlay appends itself.
export interface AssistantHost {
  host: HTMLDivElement;
  shadow: ShadowRoot;
  container: HTMLDivElement;
}

// The sheets are appended as separate text nodes: the compiled sheet is large
// and stays the one string the script carries.
export function createAssistantHost(doc: Document, sheets: readonly string[]): AssistantHost {
  const host = doc.createElement("div");
  host.setAttribute("data-player-ai", "");
  const shadow = host.attachShadow({ mode: "closed" });
  const style = doc.createElement("style");
  for (const sheet of sheets) style.appendChild(doc.createTextNode(sheet));
  const container = doc.createElement("div");
  shadow.append(style, container);
  doc.documentElement.appendChild(host);
  return { host, shadow, container };
}

// A sheet that comes later (the panel's, with its part) joins the host's style
// before the mount's last sheet, the cursor's, whose last rule must stay last.
export function addHostSheet(container: HTMLElement, sheet: string): void {
  const style = (container.getRootNode() as ShadowRoot).querySelector("style");
  if (style === null) return;
  style.insertBefore(container.ownerDocument.createTextNode(sheet), style.lastChild);
}

// What a page load runs of the assistant's face: the launcher alone, plain
// DOM. The panel with React, its agent and tools is a lazy part, compiled when
// the user first reaches for the launcher (pointer, focus or click); a click
// before it is ready opens the panel as soon as it is. The panel takes the
// launcher's place only once the deployment key is known.
import { loadLazyPart, type LazyPartModule } from "../../lazy/load";
import type { PanelInputs } from "../../mount/mount";
import { applyTheme } from "../../mount/theme";
import type { PageCursor } from "../../page/page-cursor";
import type { LauncherIndexRead } from "../../sessions/session-state";
import { readSessionStateOnce } from "../../sessions/session-store";
import { warmFaces } from "./font-warmup";
import type { PanelRoot } from "../panel-root";
import { typedText } from "../typed-keys";
import { launcherTexts } from "./texts";

type PanelPart = LazyPartModule<"assistant-panel">;

const SVG = "http://www.w3.org/2000/svg";
// lucide's Sparkles, as the panel's own launcher draws it.
const SPARKLES: [string, Record<string, string>][] = [
  [
    "path",
    {
      d: "M11.017 2.814a1 1 0 0 1 1.966 0l1.051 5.558a2 2 0 0 0 1.594 1.594l5.558 1.051a1 1 0 0 1 0 1.966l-5.558 1.051a2 2 0 0 0-1.594 1.594l-1.051 5.558a1 1 0 0 1-1.966 0l-1.051-5.558a2 2 0 0 0-1.594-1.594l-5.558-1.051a1 1 0 0 1 0-1.966l5.558-1.051a2 2 0 0 0 1.594-1.594z",
    },
  ],
  ["path", { d: "M20 2v4" }],
  ["path", { d: "M22 4h-4" }],
  ["circle", { cx: "4", cy: "20", r: "2" }],
];

function sparkles(doc: Document): SVGSVGElement {
  const svg = doc.createElementNS(SVG, "svg");
  const attributes: Record<string, string> = {
    width: "24",
    height: "24",
    viewBox: "0 0 24 24",
    fill: "none",
    stroke: "currentColor",
    "stroke-width": "2",
    "stroke-linecap": "round",
    "stroke-linejoin": "round",
    class: "lucide lucide-sparkles lucide-stars size-5",
    "aria-hidden": "true",
  };
  for (const [name, value] of Object.entries(attributes)) svg.setAttribute(name, value);
  for (const [tag, shape] of SPARKLES) {
    const child = doc.createElementNS(SVG, tag);
    for (const [name, value] of Object.entries(shape)) child.setAttribute(name, value);
    svg.appendChild(child);
  }
  return svg;
}

export class AssistantLauncher {
  private inputs: PanelInputs<PageCursor> | null = null;
  private button: HTMLButtonElement | null = null;
  // Beside the button, not in it: a button's content is not in the accessibility tree.
  private dot: HTMLSpanElement | null = null;
  private part: PanelPart | null = null;
  private panel: PanelRoot | null = null;
  private openWhenReady = false;
  private theme: { host: HTMLElement; setting: string; stop: () => void } | null = null;
  // The deployment key whose stored unread reply the launcher shows.
  private unreadKey: string | null = null;
  // What that read found: the panel lists it at once while it reads again.
  private indexRead: LauncherIndexRead | null = null;
  private disposed = false;
  private stopWarming: (() => void) | null = null;
  // What the user types between their click and the panel's code being ready, and how to stop keeping it.
  private typed = "";
  private stopKeeping: (() => void) | null = null;

  constructor(private readonly container: HTMLElement) {}

  render(inputs: PanelInputs<PageCursor>): void {
    if (this.disposed) return;
    if (this.panel !== null) {
      if (!inputs.deploymentPending) this.panel.render(inputs);
      return;
    }
    this.inputs = inputs;
    this.showButton(inputs);
    this.showPanelWhenReady();
  }

  unmount(): void {
    this.disposed = true;
    this.stopWarming?.();
    this.panel?.unmount();
    this.panel = null;
    this.removeOwnParts();
  }

  // The light launcher's button, its dot, its theme watch and the keys it keeps.
  private removeOwnParts(): void {
    this.button?.remove();
    this.button = null;
    this.dot?.remove();
    this.dot = null;
    this.theme?.stop();
    this.theme = null;
    this.keepTyping(false);
  }

  private showButton(inputs: PanelInputs<PageCursor>): void {
    const texts = launcherTexts[inputs.language];
    if (this.button === null) {
      const button = this.container.ownerDocument.createElement("button");
      button.type = "button";
      button.className = "player-launcher";
      button.appendChild(sparkles(button.ownerDocument));
      button.addEventListener("pointerenter", () => this.prepare());
      button.addEventListener("focus", () => this.prepare());
      button.addEventListener("click", () => {
        this.openWhenReady = true;
        this.keepTyping(true);
        this.prepare();
      });
      // A press counts as well: the panel's code may arrive between press and release, and the
      // button that replaces this one then gets the release alone, which makes no click.
      button.addEventListener("pointerdown", (event) => {
        if (event.button !== 0) return;
        this.openWhenReady = true;
        this.keepTyping(true);
        this.prepare();
      });
      this.container.appendChild(button);
      this.button = button;
      // Once the page has loaded and settled, while the user has not yet opened anything.
      this.stopWarming ??= warmFaces(this.container, 1000);
    }
    this.button.setAttribute("aria-label", texts.open);
    this.dot?.setAttribute("aria-label", texts.unread);
    this.dot?.setAttribute("title", texts.unread);
    const { host, snapshot } = inputs;
    if (this.theme === null || this.theme.host !== host || this.theme.setting !== snapshot.theme) {
      this.theme?.stop();
      this.theme = { host, setting: snapshot.theme, stop: applyTheme(host, snapshot.theme) };
    }
    if (!inputs.deploymentPending && inputs.currentKey !== this.unreadKey) this.showStoredUnread(inputs.currentKey);
  }

  // A stored reply the user has not seen; no request runs before the panel
  // exists, so the launcher is never busy here.
  private showStoredUnread(key: string | null): void {
    this.unreadKey = key;
    this.indexRead = null;
    this.dot?.remove();
    this.dot = null;
    if (key === null) return;
    readSessionStateOnce(key).then(
      (state) => {
        if (this.unreadKey === key) this.indexRead = { deploymentKey: key, state };
        if (this.button === null || this.unreadKey !== key || !state.sessions.some((s) => s.unread)) return;
        const label = launcherTexts[this.inputs?.language ?? "en"].unread;
        const dot = this.container.ownerDocument.createElement("span");
        dot.setAttribute("role", "img");
        dot.setAttribute("aria-label", label);
        dot.setAttribute("title", label);
        dot.className = "player-unread-dot player-launcher-unread";
        this.container.appendChild(dot);
        this.dot = dot;
      },
      () => undefined,
    );
  }

  private prepare(): void {
    loadLazyPart("assistant-panel").then(
      (part) => {
        this.part = part;
        this.showPanelWhenReady();
      },
      (error: unknown) => {
        // Forgotten by the loader: the next reach tries again.
        if (this.openWhenReady)
          console.error("Player AI panel did not open: its code failed to load. The next click tries again.", error);
        else console.error("Player AI panel failed to load.", error);
        this.openWhenReady = false;
        this.keepTyping(false);
      },
    );
  }

  // Once the user asked for the panel, the text they type is meant for it: kept from the page until the panel
  // shows, where its field gets it. A press elsewhere gives the keys back to the page.
  private keepTyping(on: boolean): void {
    if (on === (this.stopKeeping !== null)) return;
    if (!on) {
      this.stopKeeping?.();
      this.stopKeeping = null;
      return;
    }
    const view = this.container.ownerDocument.defaultView;
    if (view === null) return;
    const keep = (event: KeyboardEvent) => {
      const text = event.isTrusted ? typedText(event) : null;
      if (text === null) return;
      event.preventDefault();
      event.stopPropagation();
      this.typed += text;
    };
    const elsewhere = (event: PointerEvent) => {
      if (!event.isTrusted || event.composedPath().includes(this.container)) return;
      this.typed = "";
      this.keepTyping(false);
    };
    view.addEventListener("keydown", keep, true);
    view.addEventListener("pointerdown", elsewhere, true);
    this.stopKeeping = () => {
      view.removeEventListener("keydown", keep, true);
      view.removeEventListener("pointerdown", elsewhere, true);
    };
  }

  // The panel's own launcher takes the place of this one and keeps its focus.
  private showPanelWhenReady(): void {
    const inputs = this.inputs;
    if (this.disposed || this.part === null || this.panel !== null || inputs === null || inputs.deploymentPending)
      return;
    const focused = this.button?.matches(":focus") ?? false;
    const hovered = this.button?.matches(":hover") ?? false;
    this.removeOwnParts();
    const typed = this.openWhenReady ? this.typed : "";
    this.typed = "";
    this.panel = this.part.mountPanel(this.container, inputs, this.openWhenReady, this.indexRead, typed);
    const launcher = this.container.querySelector<HTMLElement>(".player-launcher");
    if (focused && !this.openWhenReady) launcher?.focus();
    // The engine sends no pointer event to an element that appears under a resting pointer, so the
    // new launcher's tooltip would wait for the next move: it is told where the pointer already is.
    if (hovered && !this.openWhenReady && launcher !== null) {
      const view = launcher.ownerDocument.defaultView;
      const box = launcher.getBoundingClientRect();
      if (view !== null)
        launcher.dispatchEvent(
          new view.PointerEvent("pointermove", {
            bubbles: true,
            composed: true,
            pointerType: "mouse",
            clientX: box.left + box.width / 2,
            clientY: box.top + box.height / 2,
          }),
        );
    }
  }
}

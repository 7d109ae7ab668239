// The panel part's entry: the launcher hands its container over once this
// code is compiled, and the panel, with a launcher of its own, renders there.
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { addHostSheet } from "../mount/host";
import type { PanelInputs } from "../mount/mount";
import type { PageCursor } from "../page/page-cursor";
import type { LauncherIndexRead } from "../sessions/session-state";
import sheet from "../styles/player-ai.css?inline";
import { PlayerAiPanel } from "./PlayerAiPanel";

export interface PanelRoot {
  render(inputs: PanelInputs<PageCursor>): void;
  unmount(): void;
}

// The first render is committed before this returns, so that the caller can
// give the new launcher the focus that the old one had. The panel's sheet
// comes with it: a page load styles the launcher alone. The launcher's read of
// the stored index, when it has one, is the list the panel opens with; what the user typed after clicking
// it goes to the panel's first field.
export function mountPanel(
  container: HTMLElement,
  inputs: PanelInputs<PageCursor>,
  initiallyOpen: boolean,
  launcherRead: LauncherIndexRead | null = null,
  typedBefore = "",
): PanelRoot {
  addHostSheet(container, sheet);
  const root = createRoot(container);
  const render = (next: PanelInputs<PageCursor>) =>
    root.render(
      <PlayerAiPanel {...next} initiallyOpen={initiallyOpen} launcherRead={launcherRead} typedBefore={typedBefore} />,
    );
  flushSync(() => render(inputs));
  return { render, unmount: () => root.unmount() };
}

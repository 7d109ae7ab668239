// The in-page assistant script. The Player evaluates it after every runtime
// page load; everything above the mount only defines the assistant, and only
// the launcher, in plain DOM, with its own small sheet: the panel, its sheet
// and React are lazy parts (lazy/parts.ts), which this entry hands to the
// part loader.
import { registerLazyParts } from "./lazy/load";
import { LAZY_PARTS } from "./lazy/parts";
import { mountAssistant } from "./mount/mount";
import { PAGE_CURSOR_CSS, PageCursor } from "./page/page-cursor";
import { AssistantLauncher } from "./panel/launcher/AssistantLauncher";
import sheet from "./styles/launcher.css?inline";

registerLazyParts(LAZY_PARTS);
mountAssistant<PageCursor, AssistantLauncher>({
  sheets: [sheet, PAGE_CURSOR_CSS],
  createCursor: (host, shadow) => new PageCursor(host, shadow),
  disposeCursor: (cursor) => cursor.dispose(),
  createView: (container) => new AssistantLauncher(container),
  render: (launcher, inputs) => launcher.render(inputs),
  unmount: (launcher) => launcher.unmount(),
});

// The in-page assistant script. The Player evaluates it after every runtime
// page load; everything above the mount only defines the assistant, and only
// the launcher: the panel is a lazy part (lazy/parts.ts).
import { createRoot, type Root } from "react-dom/client";
import { mountAssistant } from "./mount/mount";
import { PAGE_CURSOR_CSS, PageCursor } from "./page/page-cursor";
import { AssistantLauncher } from "./panel/AssistantLauncher";
import sheet from "./styles/player-ai.css?inline";

mountAssistant<PageCursor, Root>({
  sheets: [sheet, PAGE_CURSOR_CSS],
  createCursor: (host, shadow) => new PageCursor(host, shadow),
  disposeCursor: (cursor) => cursor.dispose(),
  createRoot: (container) => createRoot(container),
  render: (root, inputs) => root.render(<AssistantLauncher {...inputs} />),
  unmount: (root) => root.unmount(),
});

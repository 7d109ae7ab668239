import type { PlayerTheme } from "./commands";

const DARK_QUERY = "(prefers-color-scheme: dark)";

// Sets data-player-theme and color-scheme; for "system" it follows the media
// query until the returned function is called.
export function applyTheme(element: HTMLElement, theme: PlayerTheme | string): () => void {
  const win = element.ownerDocument.defaultView;
  const query = theme === "system" && win?.matchMedia ? win.matchMedia(DARK_QUERY) : undefined;
  const apply = () => {
    const resolved = theme === "system" ? (query?.matches ? "dark" : "light") : theme;
    element.setAttribute("data-player-theme", resolved);
    element.style.colorScheme = resolved;
  };
  apply();
  if (query === undefined) return () => undefined;
  query.addEventListener("change", apply);
  return () => query.removeEventListener("change", apply);
}

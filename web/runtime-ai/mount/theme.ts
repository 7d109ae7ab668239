// Resolves the snapshot's theme onto the host: the attribute drives the colour
// sets, the inline color-scheme the form controls. "system" follows the media
// query until another theme is applied (the returned function stops it).
import type { PlayerThemeSetting } from "./settings-snapshot";

export const DARK_QUERY = "(prefers-color-scheme: dark)";

export function applyTheme(host: HTMLElement, theme: PlayerThemeSetting): () => void {
  const set = (resolved: "light" | "dark") => {
    host.setAttribute("data-player-theme", resolved);
    host.style.colorScheme = resolved;
  };
  if (theme !== "system") {
    set(theme);
    return () => undefined;
  }
  const query = window.matchMedia(DARK_QUERY);
  const follow = () => set(query.matches ? "dark" : "light");
  follow();
  query.addEventListener("change", follow);
  return () => query.removeEventListener("change", follow);
}

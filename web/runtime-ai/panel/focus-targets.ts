// The elements the focus goes to after the panel's actions (see panel-focus.ts), found by the marks
// their views put on them.
import { READER_ITEM } from "../reader/reader-services";
import { firstOf, type FocusTarget } from "./panel-focus";

const COMPOSER = 'textarea[name="message"]';
// The history (the start view) and its search field.
const HISTORY = "[data-history]";
const HISTORY_SEARCH = "[data-history-search]";

// The documents' search field.
const DOCUMENTS_SEARCH = ".player-reader [data-panel-first-field]";

// A history row's menu button.
const sessionMenu = (id: string) => `[data-session-menu="${CSS.escape(id)}"]`;

export const composerTarget: FocusTarget = firstOf(COMPOSER);

// The history's search once the history shows; without conversations it has none, and the composer takes the keys.
export const historyTarget: FocusTarget = (panel) =>
  panel.querySelector(HISTORY) === null ? null : firstOf(HISTORY_SEARCH, COMPOSER)(panel);

export const documentsSearchTarget: FocusTarget = firstOf(DOCUMENTS_SEARCH);

// Back from a document: the entry or hit it was opened from, so that the user goes on through them from
// there; the documents' search when that is no longer listed.
export const documentClosedTarget =
  (item: string | null): FocusTarget =>
  (panel) =>
    item === null
      ? documentsSearchTarget(panel)
      : firstOf(`.player-reader [${READER_ITEM}="${CSS.escape(item)}"]`, DOCUMENTS_SEARCH)(panel);

// A conversation opened from the history: its composer, once the history has gone.
export const openedTarget: FocusTarget = (panel) =>
  panel.querySelector(HISTORY) !== null ? null : composerTarget(panel);

// A row renamed, or its deletion cancelled: its menu button.
export const rowTarget = (id: string): FocusTarget => firstOf(sessionMenu(id));

// A row deleted: once it has gone, the next row's menu button (the one that took its place, or the one
// above it at the end), else the history's search, else the composer.
export const deletedTarget =
  (id: string, next: string | null): FocusTarget =>
  (panel) =>
    panel.querySelector(sessionMenu(id)) !== null
      ? null
      : firstOf(...(next === null ? [] : [sessionMenu(next)]), HISTORY_SEARCH, COMPOSER)(panel);

// The row whose menu button takes the focus once `id` is deleted from the listed rows.
export function rowAfter(listed: readonly { id: string }[], id: string): string | null {
  const index = listed.findIndex((s) => s.id === id);
  if (index < 0) return null;
  return listed[index + 1]?.id ?? listed[index - 1]?.id ?? null;
}

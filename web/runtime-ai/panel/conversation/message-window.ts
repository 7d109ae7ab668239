// Which groups of a conversation are mounted: a window of a few batches that
// moves as the user scrolls, so that what one task mounts, renders or unmounts
// stays bounded however long the conversation (opening it, scrolling to its
// start, sending and switching away).
import { earlierStart, laterEnd, type MessageGroup } from "./message-groups";

// The groups [first, last); a null last reaches the newest group, and new ones join the window.
export interface ShownWindow {
  first: number;
  last: number | null;
}

// The most a window holds: a batch coming in at one end drops as much at the other. Several
// screens, whatever the batch: a window a screen past either edge of the view never reaches both.
export const windowLimit = { chars: 96 * 1024, count: 96 };

// A conversation opens at its latest batch.
export function latestWindow(groups: readonly MessageGroup[]): ShownWindow {
  return { first: earlierStart(groups, groups.length), last: null };
}

// The window with the batch before it; past the limit its last groups go, but never the group that
// was first (the user reads it), nor any while the log follows its end (`keepEnd`).
export function withEarlier(
  groups: readonly MessageGroup[],
  shown: ShownWindow,
  keepEnd: boolean,
  limit = windowLimit,
): ShownWindow {
  const end = shown.last ?? groups.length;
  const was = Math.min(shown.first, end);
  const first = earlierStart(groups, was);
  if (keepEnd) return { first, last: shown.last };
  return { first, last: reaching(groups, Math.max(laterEnd(groups, first, limit), was + 1, first + 1), end) };
}

// The window with the batch after it; past the limit its first groups go, but never the group that
// was last (the user reads it).
export function withLater(groups: readonly MessageGroup[], shown: ShownWindow, limit = windowLimit): ShownWindow {
  if (shown.last === null) return shown;
  const was = Math.min(shown.last, groups.length);
  const end = laterEnd(groups, was);
  const first = Math.max(Math.min(shown.first, was), Math.min(earlierStart(groups, end, limit), was - 1));
  return { first, last: reaching(groups, end, groups.length) };
}

function reaching(groups: readonly MessageGroup[], last: number, end: number): number | null {
  const within = Math.min(last, end);
  return within >= groups.length ? null : within;
}

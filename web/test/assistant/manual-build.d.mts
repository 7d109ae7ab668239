/** Builds the manual test page script (manual-page-entry.ts) the way the assistant script is built. */
export function buildManualPage(): Promise<string>;

/** A test bundle by name: the run's copy when ctest built them, else built now. */
export function runBundle(
  name: "agent-page" | "manual-page" | "page-tools" | "panel-fixture" | "reader-fixture" | "transport-entry",
): Promise<string>;

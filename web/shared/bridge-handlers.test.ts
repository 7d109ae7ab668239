import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { BRIDGE_HANDLERS } from "./bridge-handlers";

const read = (file: string) => readFileSync(path.resolve(__dirname, "../..", file), "utf8");

// The names in the native handler table, with its one named constant resolved.
function nativeHandlerNames(): string[] {
  const source = read("player/bridge/bridge_call.cpp");
  const table = source.slice(
    source.indexOf("handler_table[] = {"),
    source.indexOf("};", source.indexOf("handler_table[] = {")),
  );
  const constants = new Map(
    [...read("player/bridge/scope_probe.hpp").matchAll(/constexpr std::string_view (\w+) = "(\w+)";/g)].map((m) => [
      m[1],
      m[2],
    ]),
  );
  return [...table.matchAll(/^\s*\{\s*(?:"(\w+)"|(\w+)),/gm)].map((m) => m[1] ?? constants.get(m[2]) ?? m[2]);
}

describe("bridge handler names", () => {
  it("are the native table's, one for one", () => {
    const native = nativeHandlerNames();
    expect(native.length).toBeGreaterThan(0);
    expect(new Set(native)).toEqual(new Set(Object.values(BRIDGE_HANDLERS)));
  });

  it("include the page-bridge script's reports", () => {
    const sent = [...read("web/bridge/page-bridge.ts").matchAll(/send\("(\w+)"/g)].map((m) => m[1]);
    expect(sent).toEqual([BRIDGE_HANDLERS.reportLoadFailure, BRIDGE_HANDLERS.reportNavigationError]);
  });
});

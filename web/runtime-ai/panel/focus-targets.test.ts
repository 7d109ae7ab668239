import { describe, expect, it } from "vitest";
import { rowAfter } from "./focus-targets";

describe("rowAfter", () => {
  const rows = [{ id: "a" }, { id: "b" }, { id: "c" }];
  it.each([
    ["a row with one after it", "a", "b"],
    ["the last row", "c", "b"],
    ["the only row", "only", null],
  ])("%s", (_name, id, next) => {
    expect(rowAfter(id === "only" ? [{ id }] : rows, id)).toBe(next);
  });
});

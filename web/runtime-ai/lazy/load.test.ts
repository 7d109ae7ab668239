import { expect, it } from "vitest";
import { loadLazyPart, registerLazyParts } from "./load";
import type { LazyPartImporters } from "./part-types";

it("loads only the parts its entry registered, each once, and tries again after a refusal", async () => {
  await expect(loadLazyPart("markdown-editor")).rejects.toThrow(
    "The assistant part markdown-editor is not registered.",
  );
  let imports = 0;
  const editor = { createReadOnlyEditor: () => null };
  registerLazyParts({
    "markdown-editor": async () => {
      imports++;
      return editor;
    },
  } as unknown as LazyPartImporters);
  expect(await loadLazyPart("markdown-editor")).toBe(editor);
  expect(await loadLazyPart("markdown-editor")).toBe(editor);
  expect(imports).toBe(1);
});

import { defineConfig } from "vitest/config";

// Pure logic under jsdom; the Chromium suites have their own config.
export default defineConfig({
  test: {
    environment: "jsdom",
    // Generous: the large catalogue tests run long on a loaded machine; a limit only guards against a hang.
    testTimeout: 60_000,
    include: [
      "settings/**/*.test.{ts,tsx}",
      "shared/**/*.test.ts",
      "page-scripts/**/*.test.ts",
      "runtime-ai/**/*.test.ts",
      "scripts/**/*.test.ts",
    ],
  },
});

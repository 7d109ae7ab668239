import { defineConfig } from "vitest/config";

// Page scripts in Debian's Chromium; each file launches its own browser.
export default defineConfig({
  test: {
    environment: "node",
    include: ["test/**/*.chromium.test.ts"],
    testTimeout: 30_000,
    hookTimeout: 60_000,
    maxWorkers: 2,
    // Pages answer within milliseconds here, but CI machines can be busy.
    expect: { poll: { timeout: 10_000 } },
  },
});

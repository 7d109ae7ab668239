import { defineConfig } from "vitest/config";

// Page scripts in Debian's Chromium; each file launches its own browser.
export default defineConfig({
  test: {
    environment: "node",
    include: ["test/**/*.chromium.test.ts"],
    // Pages answer within milliseconds here, but CI machines can be busy: the limits only
    // guard against a hang, and every wait polls for its condition.
    testTimeout: 120_000,
    hookTimeout: 180_000,
    maxWorkers: 2,
    expect: { poll: { timeout: 30_000 } },
  },
});

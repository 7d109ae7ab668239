import { defineConfig } from "vitest/config";

// Pure logic under jsdom; the Chromium suites have their own config.
export default defineConfig({
  test: {
    environment: "jsdom",
    include: ["settings/**/*.test.{ts,tsx}", "shared/**/*.test.ts", "bridge/**/*.test.ts", "runtime-ai/**/*.test.ts"],
  },
});

import { defineConfig } from "vitest/config";

// The agent's overhead per turn in Chromium; run by tests/e2e-assistant/bench_agent_overhead.sh.
export default defineConfig({
  test: {
    environment: "node",
    include: ["test/assistant/agent-overhead.bench-run.ts"],
    testTimeout: 300_000,
    hookTimeout: 120_000,
  },
});

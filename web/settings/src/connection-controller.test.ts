// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PlayerCommands } from "./commands";
import { ConnectionController } from "./connection-controller";
import { RETRY_DELAY_MS } from "./connection-state";
import { playerSnapshot as snapshot } from "./test-snapshots";
import { SETTINGS_TEXT } from "./texts";

interface Pending {
  command: string;
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

// Every command waits until the test answers it, in the order they were sent.
function fakePlayer() {
  const pending: Pending[] = [];
  const sent: string[] = [];
  const call = (command: string) => (): Promise<never> => {
    sent.push(command);
    return new Promise((resolve, reject) => pending.push({ command, resolve: resolve as never, reject }));
  };
  const commands = {
    loadState: call("load_player_state"),
    cancelConnection: call("cancel_runtime_connection"),
    connect: call("connect_runtime"),
    retry: call("retry_runtime"),
  } as unknown as PlayerCommands;
  const take = (command: string): Pending => {
    const i = pending.findIndex((p) => p.command === command);
    if (i < 0) throw new Error(`${command} was not sent; waiting: ${pending.map((p) => p.command).join(", ")}`);
    return pending.splice(i, 1)[0];
  };
  return {
    commands,
    sent,
    waiting: () => pending.map((p) => p.command),
    answer: async (command: string, value: unknown) => {
      take(command).resolve(value);
      await vi.advanceTimersByTimeAsync(0);
    },
    fail: async (command: string, error: unknown) => {
      take(command).reject(error);
      await vi.advanceTimersByTimeAsync(0);
    },
  };
}

const refused = { detail: "connection refused", retryable: true, identityChanged: false };
const changed = { detail: "identity changed", retryable: false, identityChanged: true };

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("ConnectionController", () => {
  it("connects once by itself however often the root mounts, dropping an earlier mount's answer", async () => {
    const player = fakePlayer();
    const flow = new ConnectionController(player.commands);
    flow.start();
    flow.stop();
    flow.start();
    await player.answer("load_player_state", snapshot("connecting", "http://a.test"));
    expect(flow.getState().view).toBe("loading");
    await player.answer("load_player_state", snapshot("connecting", "http://a.test"));
    expect(player.sent).toEqual(["load_player_state", "load_player_state", "connect_runtime"]);
    expect(flow.getState().view).toBe("connecting");
    flow.stop();
    flow.start();
    await player.answer("load_player_state", snapshot("connecting", "http://a.test"));
    expect(player.sent.filter((c) => c === "connect_runtime")).toHaveLength(1);
  });

  it("tells its listeners of each change", async () => {
    const player = fakePlayer();
    const flow = new ConnectionController(player.commands);
    const seen: string[] = [];
    const unsubscribe = flow.subscribe(() => seen.push(flow.getState().view));
    flow.start();
    await player.answer("load_player_state", snapshot("settings", null));
    unsubscribe();
    flow.back();
    expect(seen).toEqual(["welcome"]);
  });

  it("retries a retryable failure every 5 s until Settings cancels, and drops the late answer", async () => {
    const player = fakePlayer();
    const flow = new ConnectionController(player.commands);
    flow.start();
    await player.answer("load_player_state", snapshot("connecting", "http://a.test"));
    await player.fail("connect_runtime", refused);
    expect(flow.getState()).toMatchObject({ view: "error", retryable: true, diagnostic: null });
    await player.answer("load_player_state", snapshot("error", "http://a.test"));
    expect(flow.getState()).toMatchObject({ view: "error", diagnostic: "connection refused", retryCount: 1 });

    await vi.advanceTimersByTimeAsync(RETRY_DELAY_MS - 1);
    expect(player.waiting()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(player.waiting()).toEqual(["retry_runtime"]);
    // The error view stays while it retries.
    expect(flow.getState()).toMatchObject({ view: "error", diagnostic: "connection refused" });
    await player.fail("retry_runtime", { ...refused, detail: "still refused" });
    await player.answer("load_player_state", snapshot("error", "http://a.test"));
    expect(flow.getState()).toMatchObject({ view: "error", diagnostic: "still refused", retryCount: 2 });

    await vi.advanceTimersByTimeAsync(RETRY_DELAY_MS);
    expect(player.waiting()).toEqual(["retry_runtime"]);
    const opening = flow.openSettingsFromStatus();
    await player.answer("cancel_runtime_connection", null);
    await opening;
    expect(flow.getState().view).toBe("settings");
    await player.fail("retry_runtime", refused);
    await vi.advanceTimersByTimeAsync(3 * RETRY_DELAY_MS);
    expect(player.waiting()).toEqual([]);
    expect(flow.getState()).toMatchObject({ view: "settings", diagnostic: "still refused", retryable: false });
  });

  it("never retries a refusal text, nor a failure whose state reload failed", async () => {
    const player = fakePlayer();
    const flow = new ConnectionController(player.commands);
    flow.start();
    await player.answer("load_player_state", snapshot("connecting", "http://a.test"));
    await player.fail("connect_runtime", "Command connect_runtime not allowed by ACL");
    await player.answer("load_player_state", snapshot("error", "http://a.test"));
    expect(flow.getState()).toMatchObject({
      view: "error",
      retryable: false,
      diagnostic: "Command connect_runtime not allowed by ACL",
    });

    flow.back();
    await player.fail("retry_runtime", refused);
    await player.fail("load_player_state", undefined);
    expect(flow.getState()).toMatchObject({
      view: "error",
      retryable: false,
      diagnostic: "connection refused\nThe operation failed.",
    });
    await vi.advanceTimersByTimeAsync(3 * RETRY_DELAY_MS);
    expect(player.waiting()).toEqual([]);
  });

  it("rejects a connect from the settings page with the text the device section shows", async () => {
    const player = fakePlayer();
    const flow = new ConnectionController(player.commands);
    flow.start();
    await player.answer("load_player_state", snapshot("settings", "http://a.test"));
    const saved = snapshot("settings", "http://b.test");

    // Caught at once: the rejection comes before the test looks at it.
    const first = flow.connectFromSettings(saved).catch((error: Error) => error.message);
    expect(flow.getState()).toMatchObject({ view: "settings", snapshot: saved });
    await player.fail("connect_runtime", changed);
    await player.answer("load_player_state", saved);
    expect(await first).toBe(SETTINGS_TEXT.en.deviceChangedHint);
    expect(flow.getState()).toMatchObject({ view: "settings", identityChanged: true, diagnostic: "identity changed" });

    const second = flow.connectFromSettings(saved).catch((error: Error) => error.message);
    expect(flow.getState()).toMatchObject({ identityChanged: false, diagnostic: null });
    await player.fail("connect_runtime", refused);
    await player.answer("load_player_state", saved);
    expect(await second).toBe("connection refused");
    await vi.advanceTimersByTimeAsync(3 * RETRY_DELAY_MS);
    expect(player.waiting()).toEqual([]);
  });

  it("stays on the page until the Player navigates away after a success", async () => {
    const player = fakePlayer();
    const flow = new ConnectionController(player.commands);
    flow.start();
    await player.answer("load_player_state", snapshot("settings", "http://a.test"));
    flow.back();
    expect(flow.getState().view).toBe("connecting");
    await player.answer("retry_runtime", null);
    expect(flow.getState().view).toBe("connecting");
    expect(player.waiting()).toEqual([]);
  });

  it("shows the error view when the start-up state or the way to the settings fails", async () => {
    const player = fakePlayer();
    const flow = new ConnectionController(player.commands);
    flow.start();
    await player.fail("load_player_state", "no state");
    expect(flow.getState()).toMatchObject({ view: "error", diagnostic: "no state" });
    const opening = flow.openSettingsFromStatus();
    await player.answer("cancel_runtime_connection", null);
    // Without a state yet the page asks for one first.
    await player.fail("load_player_state", new Error("still none"));
    await opening;
    expect(flow.getState()).toMatchObject({ view: "error", diagnostic: "still none" });
  });

  it("stops retrying when the root goes", async () => {
    const player = fakePlayer();
    const flow = new ConnectionController(player.commands);
    flow.start();
    await player.answer("load_player_state", snapshot("connecting", "http://a.test"));
    await player.fail("connect_runtime", refused);
    await player.answer("load_player_state", snapshot("error", "http://a.test"));
    flow.stop();
    await vi.advanceTimersByTimeAsync(3 * RETRY_DELAY_MS);
    expect(player.waiting()).toEqual([]);
  });
});

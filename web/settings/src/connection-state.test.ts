// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  connectionFailure,
  connectionTransition,
  initialConnectionState,
  retryDue,
  type ConnectionEvent,
  type ConnectionState,
} from "./connection-state";
import { playerSnapshot as snapshot } from "./test-snapshots";

const stored = snapshot("settings", "http://a.test");
const state = (change: Partial<ConnectionState>): ConnectionState => ({ ...initialConnectionState, ...change });
// An error view that retries, after three failed attempts.
const retrying = state({ view: "error", snapshot: stored, retryable: true, retryCount: 2, attempt: 3 });

describe("connectionTransition", () => {
  it.each<[string, ConnectionState, ConnectionEvent, Partial<ConnectionState>]>([
    [
      "start-up answer without an origin shows the welcome",
      initialConnectionState,
      { type: "loaded", snapshot: snapshot("settings", null, "why") },
      { view: "welcome", diagnostic: "why", snapshot: snapshot("settings", null, "why") },
    ],
    [
      "an empty origin is none",
      initialConnectionState,
      { type: "loaded", snapshot: snapshot("settings", "") },
      { view: "welcome", snapshot: snapshot("settings", "") },
    ],
    [
      "start-up answer with an origin shows the settings",
      initialConnectionState,
      { type: "loaded", snapshot: stored },
      { view: "settings", snapshot: stored },
    ],
    [
      "a connecting Player starts the automatic connect",
      initialConnectionState,
      { type: "loaded", snapshot: snapshot("connecting", "http://a.test") },
      { view: "connecting", autoConnectDone: true, snapshot: snapshot("connecting", "http://a.test") },
    ],
    [
      "the Player's error view is shown with its text",
      initialConnectionState,
      { type: "loaded", snapshot: snapshot("error", null, "bad file") },
      { view: "error", diagnostic: "bad file", snapshot: snapshot("error", null, "bad file") },
    ],
    [
      "an unanswered start-up shows the error",
      initialConnectionState,
      { type: "loadFailed", diagnostic: "The operation failed." },
      { view: "error", diagnostic: "The operation failed." },
    ],
    [
      "an attempt from the status page shows connecting and drops the diagnostic",
      retrying,
      { type: "attemptStarted", mode: "startup" },
      { view: "connecting", diagnostic: null, attempt: 4 },
    ],
    [
      "an attempt from the settings page stays there",
      state({ view: "settings", diagnostic: "old" }),
      { type: "attemptStarted", mode: "settings" },
      { view: "settings", diagnostic: null, attempt: 1 },
    ],
    [
      "an automatic retry leaves the error view as it is",
      state({ ...retrying, diagnostic: "old" }),
      { type: "attemptStarted", mode: "automatic" },
      { attempt: 4 },
    ],
    [
      "a retryable failure of the status page retries",
      state({ view: "connecting", attempt: 1 }),
      { type: "attemptFailed", attempt: 1, mode: "startup", retryable: true, identityChanged: false },
      { view: "error", retryable: true },
    ],
    [
      "a failure in the settings page never retries",
      state({ view: "settings", attempt: 1 }),
      { type: "attemptFailed", attempt: 1, mode: "settings", retryable: true, identityChanged: true },
      { view: "settings", retryable: false, identityChanged: true },
    ],
    [
      "the reload's state replaces the snapshot",
      state({ view: "error", attempt: 1 }),
      { type: "attemptReloaded", attempt: 1, snapshot: stored },
      { snapshot: stored },
    ],
    ["a failed reload ends the retries", retrying, { type: "attemptReloadFailed", attempt: 3 }, { retryable: false }],
    [
      "the end of a status page attempt counts it and tells why",
      retrying,
      { type: "attemptEnded", attempt: 3, mode: "automatic", detail: "refused" },
      { diagnostic: "refused", retryCount: 3 },
    ],
    [
      "the end of a settings attempt is not counted",
      state({ view: "settings", attempt: 1 }),
      { type: "attemptEnded", attempt: 1, mode: "settings", detail: "refused" },
      { diagnostic: "refused", retryCount: 0 },
    ],
    [
      "Settings on the status page drops the attempt and the retries",
      retrying,
      { type: "cancelRequested" },
      { attempt: 4, retryable: false },
    ],
    [
      "the settings page opens with the state it was given",
      state({ view: "error" }),
      { type: "settingsOpened", snapshot: stored },
      { view: "settings", snapshot: stored },
    ],
    [
      "the settings page opens with the state it had",
      retrying,
      { type: "settingsOpened", snapshot: null },
      { view: "settings", snapshot: stored },
    ],
    [
      "a saved address clears the changed identity",
      state({ view: "settings", identityChanged: true }),
      { type: "deviceSaved", snapshot: stored },
      { snapshot: stored, identityChanged: false },
    ],
    ["a detached root drops its attempts", retrying, { type: "detached" }, { attempt: 4 }],
    [
      "back without an origin shows the welcome",
      state({ view: "settings" }),
      { type: "welcomeShown" },
      { view: "welcome" },
    ],
  ])("%s", (_, before, event, change) => {
    expect(connectionTransition(before, event)).toEqual({ ...before, ...change });
  });

  it("keeps the automatic connect to one per page load", () => {
    const connecting = snapshot("connecting", "http://a.test");
    const first = connectionTransition(initialConnectionState, { type: "loaded", snapshot: connecting });
    const again = connectionTransition(connectionTransition(first, { type: "detached" }), {
      type: "loaded",
      snapshot: connecting,
    });
    expect([first.autoConnectDone, again.autoConnectDone]).toEqual([true, true]);
  });

  it.each<ConnectionEvent>([
    { type: "attemptFailed", attempt: 2, mode: "startup", retryable: false, identityChanged: true },
    { type: "attemptReloaded", attempt: 2, snapshot: stored },
    { type: "attemptReloadFailed", attempt: 2 },
    { type: "attemptEnded", attempt: 2, mode: "startup", detail: "late" },
  ])("drops the answer of a superseded attempt: $type", (event) => {
    expect(connectionTransition(retrying, event)).toBe(retrying);
  });

  it("retries only in the error view of a retryable failure", () => {
    expect([
      retryDue(retrying),
      retryDue({ ...retrying, retryable: false }),
      retryDue({ ...retrying, view: "settings" }),
    ]).toEqual([true, false, false]);
  });
});

describe("connectionFailure", () => {
  it.each<[string, unknown, ReturnType<typeof connectionFailure>]>([
    [
      "a connection error with its flags",
      { detail: "refused", retryable: true, identityChanged: false },
      { detail: "refused", retryable: true, identityChanged: false },
    ],
    [
      "flags only when exactly true",
      { detail: "x", retryable: "true", identityChanged: 1 },
      { detail: "x", retryable: false, identityChanged: false },
    ],
    [
      "a refusal text",
      "Command connect_runtime not allowed by ACL",
      {
        detail: "Command connect_runtime not allowed by ACL",
        retryable: false,
        identityChanged: false,
      },
    ],
    ["an error object", new Error("boom"), { detail: "boom", retryable: false, identityChanged: false }],
    ["nothing usable", undefined, { detail: "fallback", retryable: false, identityChanged: false }],
    ["a blank text", "  ", { detail: "fallback", retryable: false, identityChanged: false }],
  ])("%s", (_, error, want) => {
    expect(connectionFailure(error, "fallback")).toEqual(want);
  });
});

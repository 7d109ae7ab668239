// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  deviceTransition,
  discoveredEntries,
  initialDeviceState,
  type DeviceEvent,
  type DeviceState,
} from "./device-state";

const press = { instanceId: "a", name: "Press", origins: ["https://10.0.0.2:9210", "https://10.0.0.3:9210"] };
const oven = { instanceId: "b", name: "Oven", origins: ["https://10.0.0.4:9210"] };
const idle = initialDeviceState("http://a.test");

describe("deviceTransition", () => {
  it.each<[string, DeviceState, DeviceEvent, Partial<DeviceState>]>([
    [
      "a search drops the last answer",
      { ...idle, discovered: [oven] },
      { type: "searchStarted" },
      {
        searching: true,
        discovered: null,
      },
    ],
    [
      "its answer is listed",
      { ...idle, searching: true },
      { type: "searchAnswered", runtimes: [press] },
      {
        discovered: [press],
      },
    ],
    [
      "its end keeps the answer",
      { ...idle, searching: true, discovered: [] },
      { type: "searchEnded" },
      {
        searching: false,
      },
    ],
    [
      "a confirmation holds for one connection",
      { ...idle, deviceVerified: true },
      {
        type: "connectStarted",
        label: "Press",
      },
      { deviceVerified: false, connectingLabel: "Press" },
    ],
    [
      "the end of a connection clears its label",
      { ...idle, connectingLabel: "Press" },
      { type: "connectEnded" },
      {
        connectingLabel: null,
      },
    ],
    [
      "the address is what was typed",
      idle,
      { type: "originEdited", text: " http://b.test " },
      {
        originInput: " http://b.test ",
      },
    ],
  ])("%s", (_, before, event, change) => {
    expect(deviceTransition(before, event)).toEqual({ ...before, ...change });
  });

  it("starts from the stored address, or none", () => {
    expect([idle.originInput, initialDeviceState(null).originInput]).toEqual(["http://a.test", ""]);
  });
});

it("lists one entry per runtime and origin, in the answer's order", () => {
  expect(discoveredEntries([press, oven]).map(({ runtime, origin }) => `${runtime.name} ${origin}`)).toEqual([
    "Press https://10.0.0.2:9210",
    "Press https://10.0.0.3:9210",
    "Oven https://10.0.0.4:9210",
  ]);
  expect(discoveredEntries(null)).toEqual([]);
});

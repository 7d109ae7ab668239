import { describe, expect, it } from "vitest";
import { frameThrottle, type FrameClock } from "./frame-throttle";

function fakeFrames() {
  let next = 1;
  const pending = new Map<number, () => void>();
  const clock: FrameClock = {
    request: (callback) => {
      pending.set(next, callback);
      return next++;
    },
    cancel: (handle) => void pending.delete(handle),
  };
  const frame = () => {
    const due = [...pending.values()];
    pending.clear();
    for (const callback of due) callback();
  };
  return { clock, frame, pending: () => pending.size };
}

describe("frameThrottle", () => {
  it("renders the first change at once and the rest of a frame's changes together when it comes", () => {
    const frames = fakeFrames();
    let renders = 0;
    const throttle = frameThrottle(() => renders++, frames.clock);
    throttle.changed();
    expect(renders).toBe(1);
    throttle.changed();
    throttle.changed();
    expect(renders).toBe(1);
    frames.frame();
    expect(renders).toBe(2);
    // A quiet frame ends the burst: the next change renders at once again.
    frames.frame();
    expect(frames.pending()).toBe(0);
    throttle.changed();
    expect(renders).toBe(3);
  });

  it("renders once a frame while changes go on, and nothing after cancel", () => {
    const frames = fakeFrames();
    let renders = 0;
    const throttle = frameThrottle(() => renders++, frames.clock);
    for (let i = 0; i < 5; i++) {
      throttle.changed();
      throttle.changed();
      frames.frame();
    }
    // The first at once, then one at each of the five frames.
    expect(renders).toBe(6);
    throttle.changed();
    throttle.cancel();
    frames.frame();
    expect(renders).toBe(6);
    expect(frames.pending()).toBe(0);
  });
});

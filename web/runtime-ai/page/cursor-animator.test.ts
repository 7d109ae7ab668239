import { describe, expect, it } from "vitest";
import { CursorAnimator } from "./cursor-animator";
import { createCursorState, paintCursor, startMotion, type CursorStyle } from "./cursor-motion";
import { chooseCandidate, cursorPathCandidates, pathMetrics, pathScore, planCursorPath } from "./cursor-path";
import { advanceSpring, createSpring, SIMULATION_STEP, springSettled } from "./cursor-spring";

const viewport = { width: 1280, height: 720 };

describe("planCursorPath", () => {
  it("offers twenty candidates: two single curves, then eighteen arcs", () => {
    const candidates = cursorPathCandidates({ x: 200, y: 600 }, { x: 900, y: 200 }, viewport);
    expect(candidates).toHaveLength(20);
    expect(candidates.slice(0, 2).every((c) => c.arc === null && c.segments.length === 1)).toBe(true);
    expect(candidates.slice(2).every((c) => c.arc !== null && c.segments.length === 2)).toBe(true);
  });

  it.each([
    // In these the best-scoring candidate overall leaves the margin.
    ["down the left edge", { x: 40, y: 40 }, { x: 30, y: 690 }],
    ["along the top edge", { x: 40, y: 40 }, { x: 640, y: 25 }],
    ["to the left edge", { x: 40, y: 160 }, { x: 30, y: 690 }],
    ["top-left corner", { x: 640, y: 400 }, { x: 30, y: 30 }],
  ])("keeps 20 px from the edges when a candidate can (%s)", (_name, start, end) => {
    const candidates = cursorPathCandidates(start, end, viewport);
    expect(candidates.some((c) => pathMetrics(c, viewport).inBounds)).toBe(true);
    const path = planCursorPath(start, end, viewport);
    expect(pathMetrics(path, viewport).inBounds).toBe(true);
    expect(path.segments[path.segments.length - 1].end).toEqual(end);
  });

  it("takes the lowest score overall when no candidate stays inside", () => {
    // The start itself lies in the margin, so every candidate is out of bounds.
    const start = { x: 5, y: 5 };
    const end = { x: 700, y: 500 };
    const candidates = cursorPathCandidates(start, end, viewport);
    const scores = candidates.map((c) => pathScore(c, pathMetrics(c, viewport)));
    expect(candidates.some((c) => pathMetrics(c, viewport).inBounds)).toBe(false);
    const best = scores.indexOf(Math.min(...scores));
    expect(planCursorPath(start, end, viewport)).toEqual(candidates[best]);
  });

  it("prefers candidates in bounds and keeps the earlier one on equal scores", () => {
    expect(
      chooseCandidate([
        { score: 5, inBounds: true },
        { score: 5, inBounds: true },
      ]),
    ).toBe(0);
    expect(
      chooseCandidate([
        { score: 1, inBounds: false },
        { score: 9, inBounds: true },
        { score: 9, inBounds: true },
      ]),
    ).toBe(1);
    expect(
      chooseCandidate([
        { score: 3, inBounds: false },
        { score: 2, inBounds: false },
        { score: 2, inBounds: false },
      ]),
    ).toBe(1);
  });
});

describe("moves", () => {
  it("scoots within 196 px and plans a curve beyond", () => {
    for (const [distance, mode] of [
      [196, "scoot"],
      [197, "bezier"],
    ] as const) {
      const state = createCursorState({ x: 100, y: 100 });
      startMotion(state, { x: 100 + distance, y: 100 }, viewport);
      expect(state.motion?.mode).toBe(mode);
    }
  });
});

describe("springs", () => {
  it("settle on their target and then hold it exactly", () => {
    const spring = createSpring(0, 0.19, 0.9);
    spring.target = 300;
    let frames = 0;
    while (!springSettled(spring) && frames < 600) {
      advanceSpring(spring, 1 / 60);
      frames++;
    }
    expect(frames).toBeLessThan(120);
    expect(spring.value).toBe(300);
  });

  it("simulate at most one frame after a pause longer than a second", () => {
    const paused = createSpring(0, 0.42, 0.86);
    paused.target = 1;
    advanceSpring(paused, 2);
    const oneFrame = createSpring(0, 0.42, 0.86);
    oneFrame.target = 1;
    advanceSpring(oneFrame, 1 / 60);
    expect(paused.scriptTime - paused.simulationTime).toBeLessThan(SIMULATION_STEP);
    expect(paused.value).toBeCloseTo(oneFrame.value, 12);
    expect(paused.value).toBeLessThan(0.1);
  });
});

describe("painting", () => {
  it.each([
    [
      "at rest, fully visible",
      (s: ReturnType<typeof createCursorState>) => s,
      "translate3d(88.123px, 38px, 0) rotate(316deg) scale(1, 1)",
      "1",
      "blur(0px)",
    ],
    [
      "half faded and stretched",
      (s: ReturnType<typeof createCursorState>) => {
        s.visibility.value = 0.5;
        s.stretch.value = 0.8;
        return s;
      },
      "translate3d(88.123px, 38px, 0) rotate(316deg) scale(0.56, 0.7)",
      "0.5",
      "blur(2.5px)",
    ],
    [
      "scooting along an axis",
      (s: ReturnType<typeof createCursorState>) => {
        s.scootAxisRotation = 30.00049;
        s.scootStretch.value = 0.9;
        s.scootRotation.value = 50;
        return s;
      },
      "translate3d(88.123px, 38px, 0) rotate(30deg) scale(1, 0.9) rotate(-30deg) rotate(6deg) scale(1, 1)",
      "1",
      "blur(0px)",
    ],
  ])("%s", (_name, prepare, transform, opacity, filter) => {
    const state = prepare(createCursorState({ x: 100.12345, y: 50 }));
    expect(paintCursor(state, 0)).toEqual({ transform, opacity, filter });
  });
});

// A window whose animation frames run only when the test says so.
function fakeWindow(reduced = false) {
  let now = 0;
  let next = 1;
  const frames = new Map<number, (t: number) => void>();
  const win = {
    matchMedia: () => ({ matches: reduced }),
    performance: { now: () => now },
    requestAnimationFrame: (cb: (t: number) => void) => {
      frames.set(next, cb);
      return next++;
    },
    cancelAnimationFrame: (id: number) => frames.delete(id),
  } as unknown as Window;
  return {
    win,
    frames,
    tick(ms = 1000 / 60) {
      now += ms;
      const due = [...frames.values()];
      frames.clear();
      for (const cb of due) cb(now);
    },
  };
}

describe("CursorAnimator", () => {
  it("arrives at a far target through animation frames and stops requesting them", async () => {
    const fake = fakeWindow();
    const painted: CursorStyle[] = [];
    const animator = new CursorAnimator(fake.win, (s) => painted.push(s));
    await animator.moveTo({ x: 100, y: 600 }, viewport);
    let arrived = false;
    const move = animator.moveTo({ x: 1000, y: 150 }, viewport).then(() => (arrived = true));
    let frames = 0;
    while (!arrived && frames < 600) {
      fake.tick();
      frames++;
      await Promise.resolve();
    }
    await move;
    expect(frames).toBeGreaterThan(5);
    expect(painted[painted.length - 1].transform.startsWith("translate3d(988px, 138px, 0)")).toBe(true);
    // The wobble settles and the loop ends by itself.
    for (let i = 0; i < 200 && fake.frames.size > 0; i++) fake.tick();
    expect(fake.frames.size).toBe(0);
  });

  it("shows the cursor at once on the target with reduced motion, requesting no frame", async () => {
    const fake = fakeWindow(true);
    const painted: CursorStyle[] = [];
    const animator = new CursorAnimator(fake.win, (s) => painted.push(s));
    await animator.moveTo({ x: 50, y: 50 }, viewport);
    await animator.moveTo({ x: 900, y: 500 }, viewport);
    expect(fake.frames.size).toBe(0);
    expect(painted[painted.length - 1].transform).toBe("translate3d(888px, 488px, 0) rotate(316deg) scale(1, 1)");
  });

  it("rejects a pending move on reset and on abort", async () => {
    const fake = fakeWindow();
    const painted: CursorStyle[] = [];
    const animator = new CursorAnimator(fake.win, (s) => painted.push(s));
    await animator.moveTo({ x: 100, y: 100 }, viewport);
    const reset = animator.moveTo({ x: 800, y: 500 }, viewport);
    fake.tick();
    animator.reset();
    await expect(reset).rejects.toMatchObject({ name: "AbortError", message: "Cursor movement cancelled." });
    expect(painted[painted.length - 1]).toEqual({ transform: "", opacity: "0", filter: "blur(5px)" });

    await animator.moveTo({ x: 100, y: 100 }, viewport);
    const controller = new AbortController();
    const aborted = animator.moveTo({ x: 800, y: 500 }, viewport, controller.signal);
    controller.abort(new Error("stopped by user"));
    await expect(aborted).rejects.toThrow("stopped by user");
  });
});

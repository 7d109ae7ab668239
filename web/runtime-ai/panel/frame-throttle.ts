// At most one render a frame, the first at once: a change after a quiet frame
// renders without waiting for the next frame (the first characters of a reply
// show one frame sooner), changes while a frame is pending render together
// when it comes, and a burst that goes on renders once a frame.
export interface FrameClock {
  request(callback: () => void): number;
  cancel(handle: number): void;
}

const windowFrames: FrameClock = {
  request: (callback) => requestAnimationFrame(callback),
  cancel: (handle) => cancelAnimationFrame(handle),
};

export function frameThrottle(
  listener: () => void,
  frames: FrameClock = windowFrames,
): { changed(): void; cancel(): void } {
  let frame = 0;
  let dirty = false;
  const tick = () => {
    frame = 0;
    if (!dirty) return;
    dirty = false;
    frame = frames.request(tick);
    listener();
  };
  return {
    changed() {
      if (frame !== 0) {
        dirty = true;
        return;
      }
      frame = frames.request(tick);
      listener();
    },
    cancel() {
      if (frame !== 0) frames.cancel(frame);
      frame = 0;
      dirty = false;
    },
  };
}

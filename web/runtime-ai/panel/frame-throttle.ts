// At most one render a frame, the first at once: a change after a quiet frame
// renders without waiting for the next frame, changes while a frame is pending
// render together when it comes, and a burst that goes on renders once a
// frame. An urgent change (the first characters of a reply) renders at once
// even while a frame is pending: the frame may be far off when painting is
// slow, and what comes after it still waits for that frame.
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
): { changed(urgent?: boolean): void; cancel(): void } {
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
    changed(urgent = false) {
      if (frame !== 0) {
        dirty = !urgent;
        if (urgent) listener();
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

// One motion of the cursor, a frame at a time: a short sideways scoot or a planned curve, followed
// by its springs, and the style each frame paints. Knows nothing of the page.
import {
  clamp,
  distance,
  dot,
  normalise360,
  REST_HEADING,
  sub,
  wrap180,
  type Bounds,
  type Point,
} from "./cursor-geometry";
import {
  pathPointAt,
  pathProgressSpring,
  planCursorPath,
  tangentHeading,
  unitBetween,
  type CursorPath,
} from "./cursor-path";
import {
  advanceSpring,
  createSpring,
  retargetAngle,
  retune,
  SIMULATION_STEP,
  snapSpring,
  springSettled,
  type CursorSpring,
} from "./cursor-spring";

export interface CursorStyle {
  transform: string;
  opacity: string;
  filter: string;
}

type Motion =
  | {
      mode: "scoot";
      start: Point;
      end: Point;
      axisRotation: number;
      rotationTarget: number;
      progress: CursorSpring;
    }
  | { mode: "bezier"; path: CursorPath; progress: CursorSpring };

export interface CursorState {
  point: Point;
  motion: Motion | null;
  rotation: number;
  scootAxisRotation: number;
  thinkStartedAt: number | null;
  positionX: CursorSpring;
  positionY: CursorSpring;
  rotationSpring: CursorSpring;
  axisSpring: CursorSpring;
  scootRotation: CursorSpring;
  scootStretch: CursorSpring;
  stretch: CursorSpring;
  visibility: CursorSpring;
}

export const SCOOT_DISTANCE = 196;
const ARRIVAL_TOLERANCE = 0.85;
const ARRIVAL_SPEED = 12;
const WOBBLE_SECONDS = 1.41;
const WOBBLE_PERIOD = 0.66;
const WOBBLE_DEGREES = 12.5;

export function createCursorState(point: Point): CursorState {
  return {
    point: { ...point },
    motion: null,
    rotation: REST_HEADING,
    scootAxisRotation: 0,
    thinkStartedAt: null,
    positionX: createSpring(point.x, 0.19, 0.9),
    positionY: createSpring(point.y, 0.19, 0.9),
    rotationSpring: createSpring(REST_HEADING, 0.12, 0.9),
    axisSpring: createSpring(0, 0.12, 0.9),
    scootRotation: createSpring(0, 0.055, 0.82),
    scootStretch: createSpring(1, 0.12, 0.86),
    stretch: createSpring(1, 0.2, 0.85),
    visibility: createSpring(1, 0.42, 0.86),
  };
}

export function finishAt(state: CursorState, point: Point): void {
  state.motion = null;
  state.point = { ...point };
  snapSpring(state.positionX, point.x);
  snapSpring(state.positionY, point.y);
  snapSpring(state.rotationSpring, REST_HEADING);
  state.rotation = REST_HEADING;
  snapSpring(state.axisSpring, 0);
  snapSpring(state.scootRotation, 0);
  snapSpring(state.scootStretch, 1);
  state.scootAxisRotation = 0;
  snapSpring(state.stretch, 1);
}

// --- painting ---

function round3(n: number): string {
  const r = Math.round(n * 1000) / 1000;
  return String(r === 0 ? 0 : r);
}

export function shownRotation(state: CursorState, nowSeconds: number): number {
  if (state.thinkStartedAt === null) return state.rotation;
  const t = Math.max(0, nowSeconds - state.thinkStartedAt);
  const r = Math.min(1, t / WOBBLE_SECONDS);
  if (r >= 1) {
    state.thinkStartedAt = null;
    return state.rotation;
  }
  return state.rotation + Math.sin((2 * Math.PI * t) / WOBBLE_PERIOD) * Math.sin(Math.PI * r) * WOBBLE_DEGREES;
}

export function paintCursor(state: CursorState, nowSeconds: number): CursorStyle {
  const v = clamp(state.visibility.value, 0, 1);
  const factor = 0.4 + 0.6 * v;
  const pieces = [`translate3d(${round3(state.point.x - 12)}px, ${round3(state.point.y - 12)}px, 0)`];
  const axis = state.scootAxisRotation;
  const squash = clamp(state.scootStretch.value, 0, 1);
  if (Math.abs(wrap180(axis)) > 0.001 || Math.abs(squash - 1) > 0.001) {
    pieces.push(`rotate(${round3(axis)}deg) scale(1, ${round3(squash)}) rotate(${round3(-axis)}deg)`);
  }
  const heading = normalise360(shownRotation(state, nowSeconds) + state.scootRotation.value);
  pieces.push(`rotate(${round3(heading)}deg) scale(${round3(state.stretch.value * factor)}, ${round3(factor)})`);
  return { transform: pieces.join(" "), opacity: round3(v), filter: `blur(${round3(5 * (1 - v))}px)` };
}

// --- advancing one frame ---

function followPosition(state: CursorState, dt: number): void {
  advanceSpring(state.positionX, dt);
  advanceSpring(state.positionY, dt);
  advanceSpring(state.rotationSpring, dt);
  advanceSpring(state.axisSpring, dt);
  state.point = { x: state.positionX.value, y: state.positionY.value };
  state.rotation = state.rotationSpring.value;
  state.scootAxisRotation = state.axisSpring.value;
}

function positionResting(state: CursorState, at: Point): boolean {
  return (
    distance(state.point, at) <= ARRIVAL_TOLERANCE &&
    Math.abs(state.positionX.velocity) <= ARRIVAL_SPEED &&
    Math.abs(state.positionY.velocity) <= ARRIVAL_SPEED
  );
}

// Advances the motion by dt; true when it arrived in this frame.
export function advanceMotion(state: CursorState, dt: number, nowSeconds: number): boolean {
  const motion = state.motion;
  if (motion === null) {
    state.stretch.target = 1;
    state.scootStretch.target = 1;
    state.scootRotation.target = 0;
    return false;
  }
  state.thinkStartedAt = null;
  advanceSpring(motion.progress, dt);
  if (motion.mode === "bezier") {
    const before = state.point;
    const { point, tangent } = pathPointAt(motion.path, motion.progress.value);
    state.positionX.target = point.x;
    state.positionY.target = point.y;
    retargetAngle(state.rotationSpring, tangentHeading(tangent));
    state.axisSpring.target = 0;
    followPosition(state, dt);
    const speed = distance(before, state.point) / Math.max(dt, SIMULATION_STEP);
    state.stretch.target = clamp(1 - speed / 5500, 0.65, 1);
    state.scootStretch.target = 1;
    state.scootRotation.target = 0;
    if (motion.progress.value >= 0.999 && Math.abs(motion.progress.velocity) < 0.01 && positionResting(state, point)) {
      const end = motion.path.end;
      const heading = tangentHeading(pathPointAt(motion.path, 1).tangent);
      state.motion = null;
      state.point = { ...end };
      snapSpring(state.positionX, end.x);
      snapSpring(state.positionY, end.y);
      snapSpring(state.rotationSpring, heading);
      state.rotation = heading;
      snapSpring(state.axisSpring, 0);
      state.scootAxisRotation = 0;
      snapSpring(state.stretch, 1);
      state.thinkStartedAt = nowSeconds;
      return true;
    }
    return false;
  }
  state.positionX.target = motion.end.x;
  state.positionY.target = motion.end.y;
  retargetAngle(state.axisSpring, motion.axisRotation);
  retargetAngle(state.rotationSpring, REST_HEADING);
  followPosition(state, dt);
  const along = sub(motion.end, motion.start);
  const len2 = dot(along, along);
  const f = clamp(len2 < 0.001 ? 1 : dot(sub(state.point, motion.start), along) / len2, 0, 1);
  state.stretch.target = 1;
  state.scootStretch.target = 1 - 0.15 * Math.sin(Math.PI * f);
  state.scootRotation.target = motion.rotationTarget * Math.sin(Math.PI * f);
  if (f >= 0.999 && Math.abs(motion.progress.velocity) < 0.01 && positionResting(state, motion.end)) {
    finishAt(state, motion.end);
    state.thinkStartedAt = nowSeconds;
    return true;
  }
  return false;
}

// Starts a move from the state's point; false when it finishes at once.
export function startMotion(state: CursorState, point: Point, bounds: Bounds): void {
  const d = distance(state.point, point);
  if (d <= SCOOT_DISTANCE) {
    const u = unitBetween(state.point, point);
    const axis = (Math.atan2(point.y - state.point.y, point.x - state.point.x) * 180) / Math.PI;
    retune(state.positionX, 0.19, 0.9);
    retune(state.positionY, 0.19, 0.9);
    state.positionX.target = point.x;
    state.positionY.target = point.y;
    retargetAngle(state.rotationSpring, REST_HEADING);
    retargetAngle(state.axisSpring, axis);
    const progress = createSpring(0, 0.19, 0.94);
    progress.target = 1;
    state.motion = {
      mode: "scoot",
      start: { ...state.point },
      end: { ...point },
      axisRotation: axis,
      rotationTarget: clamp(u.x * 0.75 - u.y * 0.62, -1, 1) * 70,
      progress,
    };
    return;
  }
  const path = planCursorPath({ ...state.point }, { ...point }, bounds);
  const tuning = pathProgressSpring(path);
  const progress = createSpring(0, tuning.response, tuning.dampingFraction);
  progress.target = 1;
  const positionResponse = clamp(tuning.response * 0.18, 0.035, 0.12);
  retune(state.positionX, positionResponse, 0.9);
  retune(state.positionY, positionResponse, 0.9);
  state.motion = { mode: "bezier", path, progress };
}

export function motionEnd(state: CursorState): Point {
  const m = state.motion;
  if (m === null) return state.point;
  return m.mode === "bezier" ? m.path.end : m.end;
}

export function stateBusy(state: CursorState): boolean {
  if (state.motion !== null || state.thinkStartedAt !== null) return true;
  return [
    state.positionX,
    state.positionY,
    state.rotationSpring,
    state.axisSpring,
    state.scootRotation,
    state.scootStretch,
    state.stretch,
    state.visibility,
  ].some((s) => s.value !== s.target || !springSettled(s));
}

// Motion of the assistant's cursor overlay: a planned curve (or a short
// sideways scoot) followed with fixed-step damped springs, so the pointer
// looks hand-moved. Knows nothing of the page: points are top-level viewport
// CSS pixels and every painted style goes to the render callback.

export interface Point {
  x: number;
  y: number;
}

export interface Bounds {
  width: number;
  height: number;
}

export interface PathSegment {
  control1: Point;
  control2: Point;
  end: Point;
}

export interface CursorPath {
  start: Point;
  end: Point;
  arc: Point | null;
  segments: PathSegment[];
}

export interface PathMetrics {
  length: number;
  energy: number;
  totalTurn: number;
  maxChange: number;
  inBounds: boolean;
}

export interface CursorSpring {
  value: number;
  target: number;
  velocity: number;
  force: number;
  simulationTime: number;
  scriptTime: number;
  response: number;
  dampingFraction: number;
}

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

export const SIMULATION_STEP = 1 / 240;
const FRAME_STEP = 1 / 60;
const REST_DEGREES = -44;
export const REST_HEADING = 316;
const REST_RADIANS = (REST_DEGREES * Math.PI) / 180;
const REST: Point = { x: Math.sin(REST_RADIANS), y: -Math.cos(REST_RADIANS) };
export const SCOOT_DISTANCE = 196;
const ARRIVAL_TOLERANCE = 0.85;
const ARRIVAL_SPEED = 12;
const EDGE_MARGIN = 20;
const SAMPLES_PER_CURVE = 24;
const WOBBLE_SECONDS = 1.41;
const WOBBLE_PERIOD = 0.66;
const WOBBLE_DEGREES = 12.5;

const NO_SEGMENT = "Cursor motion path has no segment for progress.";
const CANCELLED = "Cursor movement cancelled.";

// --- small vector and number helpers ---

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const add = (a: Point, b: Point): Point => ({ x: a.x + b.x, y: a.y + b.y });
const sub = (a: Point, b: Point): Point => ({ x: a.x - b.x, y: a.y - b.y });
const scale = (a: Point, k: number): Point => ({ x: a.x * k, y: a.y * k });
const dot = (a: Point, b: Point) => a.x * b.x + a.y * b.y;
const distance = (a: Point, b: Point) => Math.hypot(a.x - b.x, a.y - b.y);

function wrap180(degrees: number): number {
  let d = degrees % 360;
  if (d > 180) d -= 360;
  if (d < -180) d += 360;
  return d;
}

function normalise360(degrees: number): number {
  const d = degrees % 360;
  return d < 0 ? d + 360 : d;
}

function wrapPi(radians: number): number {
  let r = radians % (2 * Math.PI);
  if (r > Math.PI) r -= 2 * Math.PI;
  if (r < -Math.PI) r += 2 * Math.PI;
  return r;
}

// --- path planning ---

// Control point at most `len` along `u` from `p`, stopping at the viewport's edge.
function clampRay(p: Point, u: Point, len: number, bounds: Bounds): Point {
  let edge = Infinity;
  if (u.x > 0) edge = Math.min(edge, (bounds.width - p.x) / u.x);
  else if (u.x < 0) edge = Math.min(edge, -p.x / u.x);
  if (u.y > 0) edge = Math.min(edge, (bounds.height - p.y) / u.y);
  else if (u.y < 0) edge = Math.min(edge, -p.y / u.y);
  return add(p, scale(u, Math.max(0, Math.min(len, edge))));
}

function bezierPoint(from: Point, s: PathSegment, t: number): Point {
  const m = 1 - t;
  const a = m * m * m;
  const b = 3 * m * m * t;
  const c = 3 * m * t * t;
  const d = t * t * t;
  return {
    x: a * from.x + b * s.control1.x + c * s.control2.x + d * s.end.x,
    y: a * from.y + b * s.control1.y + c * s.control2.y + d * s.end.y,
  };
}

function bezierTangent(from: Point, s: PathSegment, t: number): Point {
  const m = 1 - t;
  const a = 3 * m * m;
  const b = 6 * m * t;
  const c = 3 * t * t;
  return {
    x: a * (s.control1.x - from.x) + b * (s.control2.x - s.control1.x) + c * (s.end.x - s.control2.x),
    y: a * (s.control1.y - from.y) + b * (s.control2.y - s.control1.y) + c * (s.end.y - s.control2.y),
  };
}

function segmentStart(path: CursorPath, index: number): Point {
  return index === 0 ? path.start : path.segments[index - 1].end;
}

export function pathMetrics(path: CursorPath, bounds?: Bounds): PathMetrics {
  const inside = (p: Point) =>
    bounds === undefined ||
    (p.x >= EDGE_MARGIN &&
      p.x <= bounds.width - EDGE_MARGIN &&
      p.y >= EDGE_MARGIN &&
      p.y <= bounds.height - EDGE_MARGIN);
  let inBounds = inside(path.start);
  let length = 0;
  let energy = 0;
  let totalTurn = 0;
  let maxChange = 0;
  let previous = path.start;
  let previousAngle: number | null = null;
  path.segments.forEach((segment, index) => {
    const from = segmentStart(path, index);
    for (let k = 1; k <= SAMPLES_PER_CURVE; k++) {
      const p = bezierPoint(from, segment, k / SAMPLES_PER_CURVE);
      if (!inside(p)) inBounds = false;
      const step = sub(p, previous);
      const stepLength = Math.hypot(step.x, step.y);
      length += stepLength;
      if (stepLength > 0.01) {
        const angle = Math.atan2(step.y, step.x);
        if (previousAngle !== null) {
          const change = wrapPi(angle - previousAngle);
          energy += change * change;
          totalTurn += Math.abs(change);
          maxChange = Math.max(maxChange, Math.abs(change));
        }
        previousAngle = angle;
      }
      previous = p;
    }
  });
  return { length, energy, totalTurn, maxChange, inBounds };
}

function againstRest(start: Point, end: Point): number {
  return clamp((-dot(unitBetween(start, end), REST) - 0.08) / 0.92, 0, 1);
}

function unitBetween(start: Point, end: Point): Point {
  const v = sub(end, start);
  const len = Math.hypot(v.x, v.y);
  return len < 0.001 ? { x: 1, y: 0 } : scale(v, 1 / len);
}

export function pathScore(path: CursorPath, metrics: PathMetrics): number {
  const d = distance(path.start, path.end);
  return (
    metrics.length +
    Math.max(0, metrics.length / Math.max(1, d) - 1) * 320 +
    metrics.energy * 140 +
    metrics.maxChange * 180 +
    metrics.totalTurn * 18 +
    againstRest(path.start, path.end) * 90 +
    (path.arc ? 45 : 0)
  );
}

// Lowest score among the candidates that stay in bounds, else among all;
// the earlier candidate wins a tie.
export function chooseCandidate(candidates: readonly { score: number; inBounds: boolean }[]): number {
  const pick = (onlyInBounds: boolean) => {
    let best = -1;
    candidates.forEach((c, i) => {
      if (onlyInBounds && !c.inBounds) return;
      if (best < 0 || c.score < candidates[best].score) best = i;
    });
    return best;
  };
  const inBounds = pick(true);
  return inBounds >= 0 ? inBounds : pick(false);
}

export function cursorPathCandidates(start: Point, end: Point, bounds: Bounds): CursorPath[] {
  const d = distance(start, end);
  const a = unitBetween(start, end);
  const departure = Math.max(48, Math.min(640, d * 0.41960295031576633, d * 0.9));
  const arrival = Math.max(48, Math.min(640, d * 0.15, d * 0.9));
  const back = scale(REST, -1);
  const control1 = clampRay(start, REST, departure, bounds);
  const control2 = clampRay(end, back, arrival, bounds);
  const candidates: CursorPath[] = [
    { start, end, arc: null, segments: [{ control1, control2, end }] },
    {
      start,
      end,
      arc: null,
      segments: [
        {
          control1: clampRay(start, REST, departure * 0.65, bounds),
          control2: clampRay(end, back, arrival * 0.65, bounds),
          end,
        },
      ],
    },
  ];
  const normal: Point = { x: -a.y, y: a.x };
  const side = dot(normal, REST) >= 0 ? 1 : -1;
  const mid = scale(add(start, end), 0.5);
  const bulge = Math.max(50, Math.min(520, d * 0.2765523188064277));
  const handle = Math.max(38, Math.min(440, d * 0.5783555327868779));
  for (const n of [0.55, 0.8, 1.05]) {
    for (const stretch of [0.65, 1, 1.35]) {
      for (const c of [side, -side]) {
        const g = add(add(mid, scale(normal, c * bulge * n)), scale(REST, departure * 0.16));
        const h = handle * stretch;
        candidates.push({
          start,
          end,
          arc: g,
          segments: [
            { control1, control2: sub(g, scale(a, h)), end: g },
            { control1: add(g, scale(a, h)), control2, end },
          ],
        });
      }
    }
  }
  return candidates;
}

export function planCursorPath(start: Point, end: Point, bounds: Bounds): CursorPath {
  const candidates = cursorPathCandidates(start, end, bounds);
  const scored = candidates.map((path) => {
    const metrics = pathMetrics(path, bounds);
    return { score: pathScore(path, metrics), inBounds: metrics.inBounds };
  });
  return candidates[chooseCandidate(scored)];
}

// Response and damping of the progress spring that runs a path.
export function pathProgressSpring(path: CursorPath): { response: number; dampingFraction: number } {
  const m = pathMetrics(path);
  const d = distance(path.start, path.end);
  const excess = Math.max(0, m.length / Math.max(1, d) - 1);
  const size = clamp((m.length - 180) / 760, 0, 1);
  const complexity = clamp(
    clamp(excess / 0.55, 0, 1) * 0.42 +
      clamp(m.totalTurn / (1.4 * Math.PI), 0, 1) * 0.38 +
      clamp(m.energy / 1.25, 0, 1) * 0.2,
    0,
    1,
  );
  const arc = path.arc !== null;
  const response = clamp(
    (0.42 + size * 0.22 + complexity * 0.12 + againstRest(path.start, path.end) * 0.28 + (arc ? 0.04 : 0)) *
      0.7 *
      (arc ? 0.9 : 1),
    0.12,
    2.2,
  );
  return { response, dampingFraction: 0.9 };
}

export function pathPointAt(path: CursorPath, progress: number): { point: Point; tangent: Point } {
  const p = clamp(progress, 0, 1);
  const count = path.segments.length;
  let index = Math.floor(p * count);
  let local = p * count - index;
  if (index >= count) {
    index = count - 1;
    local = 1;
  }
  const segment = path.segments[index];
  if (segment === undefined) throw new Error(NO_SEGMENT);
  const from = segmentStart(path, index);
  return { point: bezierPoint(from, segment, local), tangent: bezierTangent(from, segment, local) };
}

export function tangentHeading(tangent: Point): number {
  if (Math.hypot(tangent.x, tangent.y) < 0.001) return REST_HEADING;
  return normalise360((Math.atan2(tangent.y, tangent.x) * 180) / Math.PI + 90);
}

// --- springs ---

export function createSpring(value: number, response: number, dampingFraction: number): CursorSpring {
  return { value, target: value, velocity: 0, force: 0, simulationTime: 0, scriptTime: 0, response, dampingFraction };
}

export function advanceSpring(spring: CursorSpring, dt: number): void {
  const step = SIMULATION_STEP;
  const k = Math.min((2 * Math.PI) ** 2 / Math.max(0.001, spring.response) ** 2, 1 / (2 * step * step));
  const c = 2 * Math.sqrt(k) * spring.dampingFraction;
  spring.scriptTime += Math.max(0, dt);
  // After a long pause, simulate only the last frame's worth instead of catching up.
  if (spring.scriptTime - spring.simulationTime > 1) spring.simulationTime = spring.scriptTime - FRAME_STEP;
  while (spring.scriptTime - spring.simulationTime > 1e-9) {
    const half = spring.velocity + (spring.force * step) / 2;
    spring.value += half * step;
    spring.force = -half * c + (spring.target - spring.value) * k;
    spring.velocity = half + (spring.force * step) / 2;
    spring.simulationTime += step;
  }
  if (springSettled(spring)) spring.value = spring.target;
}

export function springSettled(spring: CursorSpring): boolean {
  if (Math.max(spring.velocity ** 2, spring.force ** 2) > 0.06 ** 2) return false;
  const gap = spring.target - spring.value;
  return spring.target === 0 || gap * gap <= (0.01 * spring.target) ** 2;
}

export function snapSpring(spring: CursorSpring, value: number): void {
  spring.value = value;
  spring.target = value;
  spring.velocity = 0;
  spring.force = 0;
  spring.simulationTime = 0;
  spring.scriptTime = 0;
}

function retargetAngle(spring: CursorSpring, degrees: number): void {
  spring.target = spring.value + wrap180(degrees - spring.value);
}

function retune(spring: CursorSpring, response: number, dampingFraction: number): void {
  spring.response = response;
  spring.dampingFraction = dampingFraction;
}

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

function finishAt(state: CursorState, point: Point): void {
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

function motionEnd(state: CursorState): Point {
  const m = state.motion;
  if (m === null) return state.point;
  return m.mode === "bezier" ? m.path.end : m.end;
}

function stateBusy(state: CursorState): boolean {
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

interface PendingMove {
  resolve(): void;
  reject(reason: unknown): void;
  detach(): void;
}

export type CursorRender = (style: CursorStyle) => void;

export class CursorAnimator {
  private readonly win: Window;
  private readonly render: CursorRender;
  private state: CursorState | null = null;
  private pending: PendingMove | null = null;
  private frame: number | null = null;
  private firstFrame = false;
  private lastFrameAt = 0;
  private snappedAfterHide = false;

  constructor(win: Window, render: CursorRender) {
    this.win = win;
    this.render = render;
  }

  get reduced(): boolean {
    return this.win.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
  }

  moveTo(point: Point, bounds: Bounds, signal?: AbortSignal): Promise<void> {
    return new Promise<void>((resolve, reject) => {
      if (signal?.aborted) {
        reject(signal.reason);
        return;
      }
      this.reject(new DOMException(CANCELLED, "AbortError"));
      if (this.state === null) this.state = createCursorState(point);
      const state = this.state;
      state.visibility.target = 1;
      state.thinkStartedAt = null;
      let justSnapped = false;
      if (state.visibility.value <= 0.001 && !this.snappedAfterHide) {
        this.snappedAfterHide = true;
        snapSpring(state.visibility, 1);
        justSnapped = true;
      }
      const reduced = this.reduced;
      if (reduced || justSnapped || distance(state.point, point) <= 0.5) {
        finishAt(state, point);
        if (reduced) snapSpring(state.visibility, 1);
        this.paint();
        if (!reduced) this.schedule();
        resolve();
        return;
      }
      startMotion(state, point, bounds);
      const onAbort = () => {
        this.reject(signal?.reason);
        this.hide();
      };
      signal?.addEventListener("abort", onAbort, { once: true });
      this.pending = { resolve, reject, detach: () => signal?.removeEventListener("abort", onAbort) };
      this.firstFrame = true;
      this.paint();
      this.schedule();
    });
  }

  hide(): void {
    const state = this.state;
    if (state === null) return;
    this.reject(new DOMException(CANCELLED, "AbortError"));
    finishAt(state, state.point);
    state.visibility.target = 0;
    if (this.reduced) {
      snapSpring(state.visibility, 0);
      state.thinkStartedAt = null;
      this.cancelFrame();
      this.paint();
      return;
    }
    this.paint();
    this.schedule();
  }

  reset(): void {
    this.reject(new DOMException(CANCELLED, "AbortError"));
    this.cancelFrame();
    this.state = null;
    this.snappedAfterHide = false;
    this.render({ transform: "", opacity: "0", filter: "blur(5px)" });
  }

  paint(): void {
    if (this.state !== null) this.render(paintCursor(this.state, this.now()));
  }

  schedule(): void {
    if (this.frame !== null || this.state === null) return;
    this.frame = this.win.requestAnimationFrame((time) => this.step(time));
  }

  resolve(): void {
    const pending = this.pending;
    this.pending = null;
    pending?.detach();
    pending?.resolve();
  }

  reject(reason: unknown): void {
    const pending = this.pending;
    this.pending = null;
    pending?.detach();
    pending?.reject(reason);
  }

  private now(): number {
    return this.win.performance.now() / 1000;
  }

  private cancelFrame(): void {
    if (this.frame !== null) this.win.cancelAnimationFrame(this.frame);
    this.frame = null;
  }

  private step(time: number): void {
    this.frame = null;
    const state = this.state;
    if (state === null) return;
    if (this.reduced) {
      finishAt(state, motionEnd(state));
      snapSpring(state.visibility, state.visibility.target);
      state.thinkStartedAt = null;
      this.paint();
      this.resolve();
      return;
    }
    const seconds = time / 1000;
    const dt = this.firstFrame ? FRAME_STEP : Math.max(FRAME_STEP, seconds - this.lastFrameAt);
    this.firstFrame = false;
    this.lastFrameAt = seconds;
    const arrived = advanceMotion(state, dt, this.now());
    advanceSpring(state.visibility, dt);
    advanceSpring(state.stretch, dt);
    advanceSpring(state.scootStretch, dt);
    advanceSpring(state.scootRotation, dt);
    this.paint();
    if (arrived) this.resolve();
    if (stateBusy(state)) this.schedule();
  }
}

// The cursor's planned way to a point: candidate curves that leave along the resting heading and
// arrive against it, scored for length, bends and turns, and followed by progress along them.
import {
  add,
  clamp,
  distance,
  dot,
  normalise360,
  REST,
  REST_HEADING,
  scale,
  sub,
  wrapPi,
  type Bounds,
  type Point,
} from "./cursor-geometry";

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

const EDGE_MARGIN = 20;
const SAMPLES_PER_CURVE = 24;
const NO_SEGMENT = "Cursor motion path has no segment for progress.";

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

export function unitBetween(start: Point, end: Point): Point {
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

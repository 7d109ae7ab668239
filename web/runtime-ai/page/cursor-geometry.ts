// Points and angles of the assistant's cursor: top-level viewport CSS pixels, and the heading the
// pointer rests at.

export interface Point {
  x: number;
  y: number;
}

export interface Bounds {
  width: number;
  height: number;
}

const REST_DEGREES = -44;
export const REST_HEADING = 316;
const REST_RADIANS = (REST_DEGREES * Math.PI) / 180;
// The direction the resting pointer points in.
export const REST: Point = { x: Math.sin(REST_RADIANS), y: -Math.cos(REST_RADIANS) };

export const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
export const add = (a: Point, b: Point): Point => ({ x: a.x + b.x, y: a.y + b.y });
export const sub = (a: Point, b: Point): Point => ({ x: a.x - b.x, y: a.y - b.y });
export const scale = (a: Point, k: number): Point => ({ x: a.x * k, y: a.y * k });
export const dot = (a: Point, b: Point) => a.x * b.x + a.y * b.y;
export const distance = (a: Point, b: Point) => Math.hypot(a.x - b.x, a.y - b.y);

export function wrap180(degrees: number): number {
  let d = degrees % 360;
  if (d > 180) d -= 360;
  if (d < -180) d += 360;
  return d;
}

export function normalise360(degrees: number): number {
  const d = degrees % 360;
  return d < 0 ? d + 360 : d;
}

export function wrapPi(radians: number): number {
  let r = radians % (2 * Math.PI);
  if (r > Math.PI) r -= 2 * Math.PI;
  if (r < -Math.PI) r += 2 * Math.PI;
  return r;
}

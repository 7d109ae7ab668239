// Fixed-step damped springs: each value the cursor shows follows its target through one.
import { wrap180 } from "./cursor-geometry";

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

export const SIMULATION_STEP = 1 / 240;
export const FRAME_STEP = 1 / 60;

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

export function retargetAngle(spring: CursorSpring, degrees: number): void {
  spring.target = spring.value + wrap180(degrees - spring.value);
}

export function retune(spring: CursorSpring, response: number, dampingFraction: number): void {
  spring.response = response;
  spring.dampingFraction = dampingFraction;
}

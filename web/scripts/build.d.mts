// Types of the build's exports that the test suites use.
export interface LazyPart {
  name: string;
  entry: string;
}
export function buildAssistant(options?: {
  entry?: string;
  extraParts?: LazyPart[];
  fromPlayer?: Map<string, string> | null;
}): Promise<string>;
export function readLazyParts(): Promise<LazyPart[]>;
export function unguardPropertyFallback(css: string): string;
export function remToPx(css: string): string;
export const VALIDATION_ID_TOKEN: string;
export const HANDLER_NAME_TOKEN: string;

// The one reading of a caught value as text. A text stands as it is; an error gives its message,
// or its string form ("TypeError: …") where the kind of failure is worth showing; anything else
// its string form. With a fallback, a blank text or a value that is neither gives the fallback.
export interface ErrorTextOptions {
  withName?: boolean;
  fallback?: string;
}

export function errorText(error: unknown, { withName = false, fallback }: ErrorTextOptions = {}): string {
  let text: string | undefined;
  if (typeof error === "string") text = error;
  else if (withName) text = String(error);
  // Read by shape: an error from another frame is not an instance of this frame's Error.
  else if (typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string")
    text = (error as { message: string }).message;
  if (fallback !== undefined && (text === undefined || text.trim() === "")) return fallback;
  return text ?? String(error);
}

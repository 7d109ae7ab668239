export type Invoke = (command: string, args: Record<string, unknown>) => Promise<unknown>;

export const UNKNOWN_ERROR = "The operation failed.";
export const LOADING = "Preparing operator screen…";

// A non-blank text as it stands, else a non-blank error message, else the fallback.
export function errorText(error: unknown, fallback: string): string {
  if (typeof error === "string") return error.trim() === "" ? fallback : error;
  if (error instanceof Error && error.message.trim() !== "") return error.message;
  return fallback;
}

export function shellInvoke(win: Window): Invoke | undefined {
  const ipc = (win as unknown as { __quinletIpc?: { invoke?: unknown } }).__quinletIpc;
  if (ipc === null || typeof ipc !== "object" || typeof ipc.invoke !== "function") return undefined;
  const invoke = ipc.invoke;
  return (command, args) => invoke.call(ipc, command, args) as Promise<unknown>;
}

// Everything that came from the Player is set as text, never as markup.
export async function showPlayerState(root: HTMLElement, invoke: Invoke | undefined): Promise<void> {
  const doc = root.ownerDocument;
  root.replaceChildren();
  const main = doc.createElement("main");
  main.className = "startup";
  const hint = doc.createElement("p");
  hint.className = "startup-hint";
  hint.setAttribute("role", "status");
  hint.textContent = LOADING;
  main.append(hint);
  root.append(main);

  let content: HTMLElement;
  try {
    if (invoke === undefined) throw new Error(UNKNOWN_ERROR);
    const state = await invoke("load_player_state", {});
    content = doc.createElement("pre");
    content.className = "player-state";
    content.textContent = JSON.stringify(state, null, 2) ?? String(state);
  } catch (error) {
    content = doc.createElement("p");
    content.className = "status-detail";
    content.setAttribute("role", "alert");
    content.textContent = errorText(error, UNKNOWN_ERROR);
  }
  main.className = "status-page";
  main.replaceChildren(content);
}

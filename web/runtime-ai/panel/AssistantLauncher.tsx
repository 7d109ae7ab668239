// What a page load runs of the assistant's face: the launcher alone. The
// panel with its agent and tools is a lazy part, compiled when the user first
// reaches for the launcher (pointer, focus or click); a click before it is
// ready opens the panel as soon as it is.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { Sparkles } from "lucide-react";
import { loadLazyPart, type LazyPartModule } from "../lazy/load";
import type { PanelInputs } from "../mount/mount";
import { applyTheme } from "../mount/theme";
import type { PageCursor } from "../page/page-cursor";
import { readSessionStateOnce } from "../sessions/session-store";
import { panelTexts } from "./texts";
import { UnreadDot } from "./UnreadDot";

type PanelPart = LazyPartModule<"assistant-panel">;

// A stored reply the user has not seen; no request runs before the panel
// exists, so the launcher is never busy here.
function useStoredUnread(currentKey: string | null, wanted: boolean): boolean {
  const [unread, setUnread] = useState(false);
  useEffect(() => {
    if (!wanted || currentKey === null) return;
    let live = true;
    readSessionStateOnce(currentKey).then(
      (state) => live && setUnread(state.sessions.some((s) => s.unread)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [currentKey, wanted]);
  return unread;
}

export function AssistantLauncher(props: PanelInputs<PageCursor>) {
  const { host, snapshot, currentKey, language } = props;
  const [part, setPart] = useState<PanelPart | null>(null);
  const [openWhenReady, setOpenWhenReady] = useState(false);
  const unread = useStoredUnread(currentKey, part === null);
  const frame = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const refocus = useRef(false);
  const texts = panelTexts[language];

  useEffect(() => (part === null ? applyTheme(host, snapshot.theme) : undefined), [part, host, snapshot.theme]);

  const prepare = useCallback(() => {
    loadLazyPart("assistant-panel").then(
      (loaded) => {
        refocus.current = button.current?.matches(":focus") ?? false;
        setPart(loaded);
      },
      (error: unknown) => {
        // Forgotten by the loader: the next reach tries again.
        console.error("Player AI panel failed to load.", error);
        setOpenWhenReady(false);
      },
    );
  }, []);

  // The panel's own launcher takes the place of this one and keeps its focus.
  useLayoutEffect(() => {
    if (part === null || openWhenReady || !refocus.current) return;
    frame.current?.querySelector<HTMLElement>(".player-launcher")?.focus();
  }, [part, openWhenReady]);

  if (part !== null) {
    const Panel = part.PlayerAiPanel;
    return (
      <div ref={frame} className="contents">
        <Panel {...props} initiallyOpen={openWhenReady} />
      </div>
    );
  }
  return (
    <button
      ref={button}
      type="button"
      className="player-launcher"
      aria-label={texts.open}
      onPointerEnter={prepare}
      onFocus={prepare}
      onClick={() => {
        setOpenWhenReady(true);
        prepare();
      }}
    >
      <Sparkles aria-hidden="true" className="size-5" />
      {unread ? <UnreadDot label={texts.unread} className="player-launcher-unread" /> : null}
    </button>
  );
}

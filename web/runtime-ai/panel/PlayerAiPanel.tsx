// The assistant's visible face: the launcher while closed; open, the panel
// with its header and the body of its view (panel-views.tsx).
import { useCallback, useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import { LoaderCircle, Sparkles } from "lucide-react";
import { Tooltip } from "radix-ui";
import { MotionConfig } from "framer-motion";
import { AssistantController } from "../agent/assistant-controller";
import { buildAssistantTools } from "../agent/assistant-tools";
import type { PanelInputs } from "../mount/mount";
import { applyTheme } from "../mount/theme";
import type { PageCursor } from "../page/page-cursor";
import { activeSession, type LauncherIndexRead } from "../sessions/session-state";
import { conversationBody, readUnderWay } from "./views/ConversationArea";
import { frameThrottle } from "./frame-throttle";
import { PanelHeader } from "./views/PanelHeader";
import { FocusAfterContext, keptKey, usePanelFocus, useRunFocus, useTypingGuard, type KeptKey } from "./panel-focus";
import { composerTarget, historyTarget } from "./focus-targets";
import { conversationView, panelView, reopenedView, useViewStore, type PanelView } from "./views/panel-views";
import { PortalContainerContext } from "./portal";
import { RenderBoundary } from "./RenderBoundary";
import type { RowEditState } from "./history/StartView";
import { panelTexts } from "./texts";
import { LiveText } from "./LiveText";
import { UnreadDot } from "./UnreadDot";
import { WithTooltip } from "./WithTooltip";

export type PlayerAiPanelProps = PanelInputs<PageCursor> & {
  // Suites give a controller with a scripted model and an in-memory store.
  createController?: () => AssistantController;
  // The launcher's click came before the panel's code was ready.
  initiallyOpen?: boolean;
  // The launcher's read of the stored index, listed until the panel's own read comes.
  launcherRead?: LauncherIndexRead | null;
  // Typed after that click, while the panel's code was still coming: the first view's field gets it.
  typedBefore?: string;
};

// The history's search and its rows' rename and delete state: a reset clears them together.
interface HistoryEdit {
  search: string;
  rows: RowEditState;
}
const noHistoryEdit: HistoryEdit = { search: "", rows: { editing: null, confirmDelete: null } };

function useHistoryEdit(generation: number) {
  const [edit, setEdit] = useState(noHistoryEdit);
  useEffect(() => setEdit(noHistoryEdit), [generation]);
  const onSearch = useCallback((search: string) => setEdit((e) => ({ ...e, search })), []);
  const onRows = useCallback((rows: RowEditState) => setEdit((e) => ({ ...e, rows })), []);
  return { ...edit, onSearch, onRows };
}

function useController(props: PlayerAiPanelProps): AssistantController {
  const [controller] = useState(
    () =>
      props.createController?.() ??
      new AssistantController({ buildTools: buildAssistantTools, launcherRead: props.launcherRead ?? null }),
  );
  const { currentKey, snapshot, cursor, host } = props;
  useEffect(() => {
    controller.configure({ deploymentKey: currentKey, ai: snapshot.ai, cursor, host });
  }, [controller, currentKey, snapshot.ai, cursor, host]);
  useEffect(() => () => controller.dispose(), [controller]);
  return controller;
}

// A streamed reply changes the view at every chunk; the panel renders at most
// once per frame, the first change at once.
function useFrameView(controller: AssistantController) {
  const subscribe = useCallback(
    (listener: () => void) => {
      const throttle = frameThrottle(listener);
      const unsubscribe = controller.subscribe(throttle.changed);
      return () => {
        throttle.cancel();
        unsubscribe();
      };
    },
    [controller],
  );
  return useSyncExternalStore(subscribe, controller.getView);
}

function PanelOrLauncher(props: PlayerAiPanelProps) {
  const { host, snapshot, currentKey, language, initializationError } = props;
  const controller = useController(props);
  const view = useFrameView(controller);
  const [open, setOpen] = useState(props.initiallyOpen ?? false);
  const [shown, setShown] = useState<PanelView>(conversationView);
  const [wide, setWide] = useState(false);
  const [portal, setPortal] = useState<HTMLDivElement | null>(null);
  const [composer, setComposer] = useState("");
  useViewStore(shown);
  const texts = panelTexts[language];
  const panel = useRef<HTMLElement>(null);
  const launcher = useRef<HTMLButtonElement>(null);
  // Set by Collapse: the focus it gives back to the launcher shows no tooltip, which would stay over the
  // page until the focus moves on.
  const collapsed = useRef(false);
  const focusAfter = usePanelFocus(open, shown.kind, panel, launcher, props.typedBefore);
  // Typed with the panel folded during a run: the composer's draft takes it, and a status says so.
  const [keptFolded, setKeptFolded] = useState(false);
  const keepForComposer = useCallback((key: KeptKey) => {
    if ("text" in key) setComposer((draft) => draft + key.text);
    else if (key.key === "Backspace") setComposer((draft) => draft.slice(0, -1));
    else return;
    setKeptFolded(true);
  }, []);
  const quietLauncher = useCallback(() => {
    collapsed.current = true;
  }, []);
  useRunFocus(controller, { panel, launcher, host, keep: keepForComposer, quietLauncher });
  useEffect(() => {
    if (open) setKeptFolded(false);
  }, [open]);
  const strayKey = useTypingGuard();

  useEffect(() => applyTheme(host, snapshot.theme), [host, snapshot.theme]);
  // Before the commit's end: keys kept while the panel came go into the field just after it, and a clear
  // of the same commit must not wipe them.
  useLayoutEffect(() => setComposer(""), [view.composerClears]);
  const history = useHistoryEdit(view.generation);

  // While the conversations are read the header stays as the history's: there is no conversation to leave.
  const startView = conversationBody(view, readUnderWay(view, currentKey, initializationError)) !== "messages";
  const unread = view.state.sessions.some((s) => s.unread);
  const newChatDisabled = view.busy || !view.loaded;
  const parts = panelView(shown, {
    language,
    currentKey,
    show: setShown,
    conversation: {
      controller,
      view,
      language,
      currentKey,
      hasModel: snapshot.ai !== null,
      initializationError,
      composer,
      onComposer: setComposer,
      ...history,
    },
    startView,
    title: activeSession(view.state)?.title ?? null,
    onNewChat: () => {
      controller.newChat();
      focusAfter(composerTarget);
    },
    onHistory: () => {
      controller.newChat();
      focusAfter(historyTarget);
    },
    newChatDisabled,
    focusAfter,
  });
  useEffect(() => controller.setAttention(open && parts.attention), [controller, open, parts.attention]);

  return (
    <MotionConfig reducedMotion="user">
      <PortalContainerContext.Provider value={portal}>
        <FocusAfterContext.Provider value={focusAfter}>
          <Tooltip.Provider delayDuration={300}>
            {open ? (
              <section
                ref={panel}
                tabIndex={-1}
                aria-label={texts.title}
                className={
                  "player-panel" + (wide ? " player-panel-wide" : "") + " bg-background text-foreground outline-none"
                }
              >
                <PanelHeader
                  language={language}
                  view={parts}
                  wide={wide}
                  onSettings={() => void controller.openSettings()}
                  onToggleWide={() => setWide((w) => !w)}
                  onClose={() => {
                    collapsed.current = true;
                    setOpen(false);
                    setShown((view) => reopenedView(view, currentKey));
                  }}
                />
                <RenderBoundary
                  key={shown.kind}
                  fallback={(error) => (
                    <div role="alert" className="px-3 py-2 text-xs break-words whitespace-pre-wrap text-destructive">
                      {texts.viewFailed + String(error instanceof Error ? error.message : error)}
                    </div>
                  )}
                >
                  {parts.body}
                </RenderBoundary>
              </section>
            ) : (
              // The panel's own tooltip, not the title attribute: WebKit keeps a native tooltip on
              // screen after its element has gone until the pointer moves, here over Send.
              <WithTooltip label={texts.open}>
                <button
                  ref={launcher}
                  type="button"
                  className="player-launcher"
                  aria-label={texts.open}
                  onClick={() => setOpen(true)}
                  onKeyDown={(event) => {
                    const stray = strayKey(event.nativeEvent);
                    // During a run the text typed here is the user's next message; Enter, or a Space on its
                    // own, still opens the panel.
                    const kept = view.busy ? keptKey(event.nativeEvent) : null;
                    const opens =
                      kept === null || "key" in kept ? kept?.key !== "Backspace" : kept.text === " " && !stray;
                    if (!opens) {
                      keepForComposer(kept!);
                      event.preventDefault();
                    } else if (stray) event.preventDefault();
                  }}
                  // Focus given back on closing shows no tooltip; Tab to the launcher shows it.
                  onFocus={(event) => {
                    const givenBack = collapsed.current;
                    collapsed.current = false;
                    if (givenBack || !event.currentTarget.matches(":focus-visible")) event.preventDefault();
                  }}
                >
                  {view.busy ? (
                    <LoaderCircle aria-hidden="true" className="size-5 animate-spin" />
                  ) : (
                    <Sparkles aria-hidden="true" className="size-5" />
                  )}
                </button>
              </WithTooltip>
            )}
            {/* Beside the launcher, not in it: a button's content is not in the accessibility tree. */}
            {!open && unread ? <UnreadDot label={texts.unread} className="player-launcher-unread" /> : null}
            {/* Says so as the dot comes. */}
            <LiveText className="sr-only" text={!open && unread ? texts.unread : ""} />
            <LiveText className="sr-only" text={!open && keptFolded ? texts.keptTyping : ""} />
            <div ref={setPortal} className="player-portals pointer-events-auto" />
          </Tooltip.Provider>
        </FocusAfterContext.Provider>
      </PortalContainerContext.Provider>
    </MotionConfig>
  );
}

// A failure anywhere in the panel leaves the launcher, which opens it afresh.
export function PlayerAiPanel(props: PlayerAiPanelProps) {
  const texts = panelTexts[props.language];
  return (
    <RenderBoundary
      fallback={(_error, retry) => (
        <button type="button" className="player-launcher" aria-label={texts.open} onClick={retry}>
          <Sparkles aria-hidden="true" className="size-5" />
        </button>
      )}
    >
      <PanelOrLauncher {...props} />
    </RenderBoundary>
  );
}

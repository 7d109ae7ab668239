// The assistant's visible face: the launcher while closed; open, the panel
// with its header and either the documents or the conversation area.
import { useCallback, useEffect, useState, useSyncExternalStore } from "react";
import { LoaderCircle, Sparkles } from "lucide-react";
import { Tooltip } from "radix-ui";
import { MotionConfig } from "framer-motion";
import { AssistantController } from "../agent/assistant-controller";
import { buildAssistantTools } from "../agent/assistant-tools";
import type { PanelInputs } from "../mount/mount";
import { applyTheme } from "../mount/theme";
import type { PageCursor } from "../page/page-cursor";
import { DocumentReader } from "../reader/DocumentReader";
import { activeSession } from "../sessions/session-state";
import { ConversationArea } from "./ConversationArea";
import { PanelHeader } from "./PanelHeader";
import { PortalContainerContext } from "./portal";
import type { RowEditState } from "./StartView";
import { panelTexts } from "./texts";
import { UnreadDot } from "./UnreadDot";

export type PlayerAiPanelProps = PanelInputs<PageCursor> & {
  // Suites give a controller with a scripted model and an in-memory store.
  createController?: () => AssistantController;
  // The launcher's click came before the panel's code was ready.
  initiallyOpen?: boolean;
};

const noRowEdit: RowEditState = { editing: null, confirmDelete: null };

function useController(props: PlayerAiPanelProps): AssistantController {
  const [controller] = useState(
    () => props.createController?.() ?? new AssistantController({ buildTools: buildAssistantTools }),
  );
  const { currentKey, snapshot, cursor, host } = props;
  useEffect(() => {
    controller.configure({ deploymentKey: currentKey, ai: snapshot.ai, cursor, host });
  }, [controller, currentKey, snapshot.ai, cursor, host]);
  useEffect(() => () => controller.dispose(), [controller]);
  return controller;
}

// A streamed reply changes the view at every chunk; the panel renders at most once per frame.
function useFrameView(controller: AssistantController) {
  const subscribe = useCallback(
    (listener: () => void) => {
      let frame = 0;
      const unsubscribe = controller.subscribe(() => {
        if (frame === 0) {
          frame = requestAnimationFrame(() => {
            frame = 0;
            listener();
          });
        }
      });
      return () => {
        cancelAnimationFrame(frame);
        unsubscribe();
      };
    },
    [controller],
  );
  return useSyncExternalStore(subscribe, controller.getView);
}

export function PlayerAiPanel(props: PlayerAiPanelProps) {
  const { host, snapshot, currentKey, language, initializationError } = props;
  const controller = useController(props);
  const view = useFrameView(controller);
  const [open, setOpen] = useState(props.initiallyOpen ?? false);
  const [documents, setDocuments] = useState(false);
  const [wide, setWide] = useState(false);
  const [portal, setPortal] = useState<HTMLDivElement | null>(null);
  const [composer, setComposer] = useState("");
  const [search, setSearch] = useState("");
  const [rows, setRows] = useState<RowEditState>(noRowEdit);
  const texts = panelTexts[language];

  useEffect(() => applyTheme(host, snapshot.theme), [host, snapshot.theme]);
  useEffect(() => setComposer(""), [view.composerClears]);
  useEffect(() => {
    setSearch("");
    setRows(noRowEdit);
  }, [view.generation]);
  useEffect(() => controller.setAttention(open && !documents), [controller, open, documents]);

  const startView = view.state.activeSessionId === null && view.messages.length === 0;
  const unread = view.state.sessions.some((s) => s.unread);
  const newChatDisabled = view.busy || !view.loaded;

  return (
    <MotionConfig reducedMotion="user">
      <PortalContainerContext.Provider value={portal}>
        <Tooltip.Provider delayDuration={300}>
          {open ? (
            <section
              aria-label={texts.title}
              className={"player-panel" + (wide ? " player-panel-wide" : "") + " bg-background text-foreground"}
            >
              <PanelHeader
                language={language}
                documents={documents}
                startView={startView}
                title={activeSession(view.state)?.title ?? null}
                wide={wide}
                newChatDisabled={newChatDisabled}
                onBack={() => setDocuments(false)}
                onNewChat={() => controller.newChat()}
                onToggleDocuments={() => setDocuments((shown) => !shown)}
                onSettings={() => void controller.openSettings()}
                onToggleWide={() => setWide((w) => !w)}
                onClose={() => setOpen(false)}
              />
              {documents ? (
                <div className="min-h-0 flex-1">
                  <DocumentReader key={currentKey ?? ""} language={language} currentKey={currentKey} />
                </div>
              ) : (
                <ConversationArea
                  controller={controller}
                  view={view}
                  language={language}
                  currentKey={currentKey}
                  hasModel={snapshot.ai !== null}
                  initializationError={initializationError}
                  composer={composer}
                  onComposer={setComposer}
                  search={search}
                  onSearch={setSearch}
                  rows={rows}
                  onRows={setRows}
                />
              )}
            </section>
          ) : (
            <button
              type="button"
              className="player-launcher"
              aria-label={texts.open}
              title={texts.open}
              onClick={() => setOpen(true)}
            >
              {view.busy ? (
                <LoaderCircle aria-hidden="true" className="size-5 animate-spin" />
              ) : (
                <Sparkles aria-hidden="true" className="size-5" />
              )}
              {unread ? <UnreadDot label={texts.unread} className="player-launcher-unread" /> : null}
            </button>
          )}
          <div ref={setPortal} className="player-portals pointer-events-auto" />
        </Tooltip.Provider>
      </PortalContainerContext.Provider>
    </MotionConfig>
  );
}

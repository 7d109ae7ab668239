// One conversation in the history: select it, rename it or delete it.
import { useEffect, useId, useRef } from "react";
import { Check, Ellipsis, Pencil, Trash, X } from "lucide-react";
import { DropdownMenu } from "radix-ui";
import type { AssistantSession } from "../../sessions/session-state";
import { formatExactTime, formatRelativeTime, panelLocale } from "../format-time";
import { HeaderButton } from "../HeaderButton";
import { usePortalContainer } from "../portal";
import { panelTexts, type PanelLanguage } from "../texts";
import { UnreadDot } from "../UnreadDot";
import { WithTooltip } from "../WithTooltip";

export interface SessionRowProps {
  session: AssistantSession;
  active: boolean;
  busy: boolean;
  now: number;
  language: PanelLanguage;
  editText: string | null;
  confirmingDelete: boolean;
  onSelect(): void;
  onStartRename(): void;
  onEditText(text: string): void;
  onSubmitRename(): void;
  onCancelRename(): void;
  onAskDelete(): void;
  onDelete(): void;
  onCancelDelete(): void;
}

const rowBase = "flex min-h-9 items-center gap-2 rounded-md px-2";

// The menu's own move to its first or last item looks for the focus in the document, which inside the
// panel's shadow root sees only the host, and so goes on to the last item: the row moves it itself.
const FIRST_KEYS = ["ArrowDown", "Home", "PageUp"];
const LAST_KEYS = ["ArrowUp", "End", "PageDown"];

function menuItem(content: HTMLElement, last: boolean): HTMLElement | undefined {
  const items = [...content.querySelectorAll<HTMLElement>('[role="menuitem"]:not([data-disabled])')];
  return last ? items.at(-1) : items[0];
}

export function SessionRow(props: SessionRowProps) {
  const { session, active, busy, now, language, editText, confirmingDelete } = props;
  const texts = panelTexts[language];
  const portal = usePortalContainer();
  const field = useRef<HTMLInputElement>(null);
  const editing = editText !== null;
  // Opened from the keyboard, the menu starts on its first item, as the platform's menus do.
  const byKeyboard = useRef(false);
  // The deletion's question takes the focus on its Cancel, the choice that loses nothing; the menu closing
  // must not take it back to its button.
  const cancelDelete = useRef<HTMLButtonElement>(null);
  const askingDelete = useRef(false);
  const question = useId();
  const exactTime = useId();

  useEffect(() => {
    if (editing) field.current?.focus();
  }, [editing]);
  useEffect(() => {
    if (confirmingDelete) cancelDelete.current?.focus({ preventScroll: true });
  }, [confirmingDelete]);

  if (editing) {
    return (
      <form
        className={rowBase + " bg-accent"}
        onSubmit={(event) => {
          event.preventDefault();
          props.onSubmitRename();
        }}
      >
        <input
          ref={field}
          value={editText}
          aria-label={texts.titleField}
          onChange={(event) => props.onEditText(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Escape") {
              event.preventDefault();
              props.onCancelRename();
            }
          }}
          className="h-7 min-w-0 flex-1 rounded-md border border-input bg-background px-2 text-sm text-foreground outline-none focus-visible:ring-2 focus-visible:ring-ring"
        />
        <WithTooltip label={texts.saveName}>
          <button
            type="submit"
            aria-label={texts.saveName}
            className="inline-flex size-8 shrink-0 cursor-pointer items-center justify-center rounded-md hover:bg-background focus-visible:ring-2 focus-visible:ring-ring focus-visible:outline-none [&_svg]:size-4"
          >
            <Check aria-hidden="true" />
          </button>
        </WithTooltip>
        <HeaderButton label={texts.cancel} icon={<X aria-hidden="true" />} onClick={props.onCancelRename} />
      </form>
    );
  }

  const time = formatRelativeTime(session.updatedAt, now, panelLocale(language));
  // Read after the title and the menu button's name: rows of the same title are told apart.
  const exact = formatExactTime(session.updatedAt, panelLocale(language));
  const described = exact === "" ? undefined : exactTime;
  return (
    <div
      // Escape answers the deletion's question as its Cancel does (not the menu's own Escape, in its portal).
      onKeyDown={(event) => {
        if (!confirmingDelete || event.key !== "Escape" || !event.currentTarget.contains(event.target as Node)) return;
        event.preventDefault();
        props.onCancelDelete();
      }}
    >
      <div
        className={
          rowBase +
          " group/row text-sm hover:bg-accent hover:text-accent-foreground has-[[data-row-title]:focus-visible]:ring-2 has-[[data-row-title]:focus-visible]:ring-ring" +
          (active ? " bg-accent text-accent-foreground" : "")
        }
      >
        {/* Only a cut title has one: below the row, its text under the title's own (the tooltip's
            8 px inset), where the pointer is, and inside the panel at any width. */}
        <WithTooltip label={session.title} side="bottom" align="start" alignOffset={-8} whenCut>
          <button
            type="button"
            disabled={busy}
            aria-current={active ? "true" : undefined}
            aria-describedby={described}
            onClick={props.onSelect}
            // The row shows its ring while the title has the focus.
            data-row-title=""
            className="min-w-0 flex-1 cursor-pointer truncate py-2 text-left outline-none disabled:cursor-not-allowed"
          >
            {session.title}
          </button>
        </WithTooltip>
        {session.unread ? <UnreadDot label={texts.unread} /> : null}
        {described === undefined ? null : (
          <span id={exactTime} hidden>
            {exact}
          </span>
        )}
        {/* On the highlighted row the muted grey reads below 4.5:1: the row's own colour, a little lighter. */}
        {time !== "" ? (
          <span
            className={
              "shrink-0 text-xs tabular-nums group-hover/row:text-accent-foreground/80 " +
              (active ? "text-accent-foreground/80" : "text-muted-foreground")
            }
          >
            {time}
          </span>
        ) : null}
        <DropdownMenu.Root modal={false}>
          <DropdownMenu.Trigger
            disabled={busy}
            onPointerDown={() => {
              byKeyboard.current = false;
            }}
            onKeyDown={() => {
              byKeyboard.current = true;
            }}
            aria-label={texts.manage + session.title}
            aria-describedby={described}
            data-session-menu={session.id}
            className="player-session-actions inline-flex size-6 shrink-0 cursor-pointer items-center justify-center rounded-md hover:bg-background focus-visible:ring-2 focus-visible:ring-ring focus-visible:outline-none disabled:pointer-events-none [&_svg]:size-4"
          >
            <Ellipsis aria-hidden="true" />
          </DropdownMenu.Trigger>
          <DropdownMenu.Portal container={portal}>
            <DropdownMenu.Content
              align="end"
              sideOffset={4}
              // The menu focuses itself as it opens, then its items; from the keyboard, its first item
              // takes that focus at once.
              onFocusCapture={(event) => {
                if (!byKeyboard.current || event.target !== event.currentTarget) return;
                byKeyboard.current = false;
                const first = menuItem(event.currentTarget, false);
                if (first === undefined) return;
                event.stopPropagation();
                first.focus({ preventScroll: true });
              }}
              onKeyDown={(event) => {
                const last = LAST_KEYS.includes(event.key);
                if (event.target !== event.currentTarget || (!last && !FIRST_KEYS.includes(event.key))) return;
                event.preventDefault();
                menuItem(event.currentTarget, last)?.focus({ preventScroll: true });
              }}
              onCloseAutoFocus={(event) => {
                if (!askingDelete.current) return;
                askingDelete.current = false;
                event.preventDefault();
              }}
              className="z-50 min-w-32 rounded-md border border-popover-border bg-popover p-1 text-sm text-popover-foreground shadow-md"
            >
              <DropdownMenu.Item
                onSelect={props.onStartRename}
                className="flex cursor-pointer items-center gap-2 rounded-sm px-2 py-1.5 outline-none data-highlighted:bg-accent [&_svg]:size-4"
              >
                <Pencil aria-hidden="true" />
                {texts.rename}
              </DropdownMenu.Item>
              <DropdownMenu.Item
                onSelect={() => {
                  askingDelete.current = true;
                  props.onAskDelete();
                }}
                className="flex cursor-pointer items-center gap-2 rounded-sm px-2 py-1.5 text-destructive outline-none data-highlighted:bg-destructive/10 data-highlighted:text-destructive-text [&_svg]:size-4"
              >
                <Trash aria-hidden="true" />
                {texts.remove}
              </DropdownMenu.Item>
            </DropdownMenu.Content>
          </DropdownMenu.Portal>
        </DropdownMenu.Root>
      </div>
      {confirmingDelete ? (
        <div role="alertdialog" aria-labelledby={question} className="flex items-center gap-2 px-2 py-1.5 text-xs">
          <span id={question} className="min-w-0 flex-1">
            {texts.deleteQuestion}
          </span>
          <button
            type="button"
            disabled={busy}
            onClick={props.onDelete}
            className="h-7 cursor-pointer rounded-md bg-destructive px-2.5 text-xs font-medium text-white hover:opacity-90 dark:text-primary-foreground focus-visible:ring-2 focus-visible:ring-ring focus-visible:outline-none disabled:opacity-50"
          >
            {texts.remove}
          </button>
          <button
            ref={cancelDelete}
            type="button"
            onClick={props.onCancelDelete}
            className="h-7 cursor-pointer rounded-md px-2.5 text-xs hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring focus-visible:outline-none"
          >
            {texts.cancel}
          </button>
        </div>
      ) : null}
    </div>
  );
}

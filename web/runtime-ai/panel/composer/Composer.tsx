// The request field: Enter sends, Shift+Enter adds a line, and during a run
// its Escapes go to the controller, where two within two seconds stop it.
import { useLayoutEffect, useRef, type FormEvent, type KeyboardEvent } from "react";
import { ArrowUp, Square } from "lucide-react";
import { panelTexts, type PanelLanguage } from "../texts";
import { LiveText } from "../LiveText";
import { WithTooltip } from "../WithTooltip";

const MIN_HEIGHT = 64;
const MAX_HEIGHT = 192;

export interface ComposerProps {
  value: string;
  onChange(value: string): void;
  onSend(text: string): void;
  onStop(): void;
  onEscape(): void;
  // One Escape was taken: the hint for the second shows.
  escapeArmed: boolean;
  busy: boolean;
  disabled: boolean;
  language: PanelLanguage;
}

export function Composer(props: ComposerProps) {
  const { value, onChange, onSend, onStop, onEscape, escapeArmed, busy, disabled, language } = props;
  const texts = panelTexts[language];
  const field = useRef<HTMLTextAreaElement>(null);
  const form = useRef<HTMLFormElement>(null);
  const submit = useRef<HTMLButtonElement>(null);
  const composing = useRef(false);

  useLayoutEffect(() => {
    const el = field.current;
    if (el === null) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(MAX_HEIGHT, Math.max(MIN_HEIGHT, el.scrollHeight))}px`;
  }, [value]);

  const send = (event: FormEvent) => {
    event.preventDefault();
    if (disabled || busy || value.trim() === "") return;
    onSend(value);
  };

  const onFieldKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== "Enter" || event.shiftKey) return;
    const native = event.nativeEvent;
    if (event.defaultPrevented || composing.current || native.isComposing || native.keyCode === 229) return;
    event.preventDefault();
    if (submit.current !== null && !submit.current.disabled) form.current?.requestSubmit();
  };

  const onFormKeyDown = (event: KeyboardEvent<HTMLFormElement>) => {
    if (!busy || event.key !== "Escape" || event.repeat || event.defaultPrevented) return;
    if (composing.current || event.nativeEvent.isComposing) return;
    event.preventDefault();
    onEscape();
  };

  const label = busy ? texts.stop : texts.send;
  return (
    <form ref={form} onSubmit={send} onKeyDown={onFormKeyDown} className="pointer-events-auto">
      <div className="flex flex-col rounded-(--radius-2xl) border border-ai-composer-border bg-ai-composer shadow-ai-surface focus-within:border-ring has-[textarea:focus]:ring-2 has-[textarea:focus]:ring-ring">
        <textarea
          ref={field}
          name="message"
          data-panel-first-field=""
          value={value}
          disabled={disabled}
          aria-label={texts.message}
          placeholder={texts.placeholder}
          rows={1}
          onChange={(event) => onChange(event.target.value)}
          onKeyDown={onFieldKeyDown}
          onCompositionStart={() => {
            composing.current = true;
          }}
          onCompositionEnd={() => {
            window.setTimeout(() => {
              composing.current = false;
            }, 0);
          }}
          className="w-full resize-none bg-transparent px-3.5 pt-3 text-sm text-foreground outline-none placeholder:text-muted-foreground disabled:cursor-not-allowed disabled:opacity-60"
        />
        <div className="flex items-center justify-end gap-2 px-2.5 pb-2.5">
          <LiveText className="mr-auto pl-1 text-xs text-muted-foreground" text={escapeArmed ? texts.escapeHint : ""} />
          <WithTooltip label={label}>
            {busy ? (
              <button
                key="stop"
                type="button"
                aria-label={label}
                // The button goes with the run: the user's next key belongs in the field.
                onClick={() => {
                  onStop();
                  field.current?.focus({ preventScroll: true });
                }}
                className="inline-flex size-8 cursor-pointer items-center justify-center rounded-full bg-primary text-primary-foreground hover:opacity-90 focus-visible:ring-2 focus-visible:ring-ring focus-visible:outline-none"
              >
                <Square aria-hidden="true" className="size-3.5" fill="currentColor" />
              </button>
            ) : (
              <button
                key="send"
                ref={submit}
                type="submit"
                aria-label={label}
                disabled={disabled || value.trim() === ""}
                className="inline-flex size-8 cursor-pointer items-center justify-center rounded-full bg-primary text-primary-foreground hover:opacity-90 focus-visible:ring-2 focus-visible:ring-ring focus-visible:outline-none disabled:cursor-not-allowed disabled:opacity-40"
              >
                <ArrowUp aria-hidden="true" className="size-4" />
              </button>
            )}
          </WithTooltip>
        </div>
      </div>
    </form>
  );
}

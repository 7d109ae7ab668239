// Under a finished reply: copy its text, and its clock time while the pointer or the focus is in it.
import { useState } from "react";
import { Check, Copy } from "lucide-react";
import { formatClockTime, panelLocale } from "../format-time";
import { copyText, type PanelMessage } from "./message-groups";
import { panelTexts, type PanelLanguage } from "../texts";
import { WithTooltip } from "../WithTooltip";

// The string form of a caught failure ("Error: …" for a plain error).
export function failureText(error: unknown): string {
  return String(error);
}

export function CopyRow({ message, language }: { message: PanelMessage; language: PanelLanguage }) {
  const texts = panelTexts[language];
  const [copied, setCopied] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const copy = async () => {
    setError(null);
    try {
      const clipboard = navigator.clipboard as Clipboard | undefined;
      if (typeof clipboard?.writeText !== "function") throw new Error(texts.noClipboard);
      await clipboard.writeText(copyText(message));
      setCopied(true);
    } catch (failure) {
      setError(failureText(failure));
    }
  };
  const label = copied ? texts.copied : texts.copy;
  const time = typeof message.timestamp === "number" ? formatClockTime(message.timestamp, panelLocale(language)) : "";
  return (
    <>
      <div className="mt-1 flex items-center gap-2 text-xs text-muted-foreground">
        <WithTooltip label={label}>
          <button
            type="button"
            aria-label={label}
            onClick={copy}
            className="inline-flex size-6 cursor-pointer items-center justify-center rounded-md hover:bg-accent hover:text-accent-foreground focus-visible:ring-2 focus-visible:ring-ring focus-visible:outline-none [&_svg]:size-3.5"
          >
            {copied ? <Check aria-hidden="true" /> : <Copy aria-hidden="true" />}
          </button>
        </WithTooltip>
        {time !== "" ? (
          <span className="tabular-nums opacity-0 transition-opacity group-focus-within/answer:opacity-100 group-hover/answer:opacity-100">
            {time}
          </span>
        ) : null}
      </div>
      {error !== null ? (
        <div role="alert" className="mt-1 text-xs text-destructive">
          {error}
        </div>
      ) : null}
    </>
  );
}

// One tool result: a closed line with its icon, summary, steps and state;
// opened, the result's images and texts.
import { Camera, ChevronRight, MousePointer2 } from "lucide-react";
import { Collapsible } from "radix-ui";
import { messageParts, shownTextOf, toolResultFailed, toolResultLine, type PanelMessage } from "./message-groups";
import { panelTexts, type PanelLanguage } from "../texts";
import { toolDescriptor, type ToolIcon } from "../../agent/tool-descriptors";

const toolIcons = { pointer: MousePointer2, camera: Camera } satisfies Record<ToolIcon, unknown>;

export function ToolResultView({ message, language }: { message: PanelMessage; language: PanelLanguage }) {
  const failed = toolResultFailed(message);
  const icon = toolDescriptor(message.toolName)?.icon ?? "pointer";
  const Icon = toolIcons[icon];
  const parts = messageParts(message);
  return (
    <article
      data-player-message="toolResult"
      className={"text-xs " + (failed ? "text-destructive" : "text-muted-foreground")}
    >
      <Collapsible.Root>
        <Collapsible.Trigger className="group flex w-full min-w-0 cursor-pointer items-center gap-1.5 rounded-sm py-0.5 text-left focus-visible:ring-2 focus-visible:ring-ring focus-visible:outline-none">
          <Icon className="size-3.5 shrink-0" aria-hidden="true" data-player-icon={icon} />
          <span className="min-w-0 truncate">{toolResultLine(message, language)}</span>
          <ChevronRight
            aria-hidden="true"
            className="size-3.5 shrink-0 opacity-0 transition-transform group-hover:opacity-100 group-focus-visible:opacity-100 group-data-[state=open]:rotate-90 group-data-[state=open]:opacity-100"
          />
        </Collapsible.Trigger>
        <Collapsible.Content className="mt-1 max-h-60 space-y-2 overflow-auto rounded-md border border-border p-2">
          {parts.map((part, i) =>
            part.type === "image" && typeof part.data === "string" && typeof part.mimeType === "string" ? (
              <img
                key={i}
                src={`data:${part.mimeType};base64,${part.data}`}
                alt={panelTexts[language].screenshot}
                className="max-w-full rounded-md"
              />
            ) : part.type === "text" ? (
              <pre key={i} className="font-mono break-all whitespace-pre-wrap">
                {shownTextOf(part, language)}
              </pre>
            ) : null,
          )}
        </Collapsible.Content>
      </Collapsible.Root>
    </article>
  );
}

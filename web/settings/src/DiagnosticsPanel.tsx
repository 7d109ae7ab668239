// The diagnostics panel below the sections: what the operator hands to maintenance, with a copy
// button that runs as a task of the device section.
import { ChevronDown, Copy } from "lucide-react";
import { Collapsible } from "radix-ui";
import { useSettings } from "./settings-context";
import { Button } from "./ui";

export function DiagnosticsPanel({
  diagnostics,
  copied,
  onCopied,
}: {
  diagnostics: string;
  // Once copied, the button says so for as long as the page is open.
  copied: boolean;
  onCopied(): void;
}) {
  const { texts, tasks, busySection } = useSettings();
  const busy = busySection !== null;
  return (
    <Collapsible.Root className="flex flex-col gap-2">
      <Collapsible.Trigger asChild>
        <Button variant="ghost" className="group w-fit px-2" disabled={busy}>
          <ChevronDown className="transition-transform group-data-[state=open]:rotate-180" aria-hidden />
          {texts.diagnostics}
        </Button>
      </Collapsible.Trigger>
      <Collapsible.Content className="flex flex-col items-start gap-2">
        <pre className="max-h-64 w-full overflow-auto rounded-md bg-muted p-3 text-xs break-all whitespace-pre-wrap">
          {diagnostics}
        </pre>
        <Button
          variant="outline"
          disabled={busy}
          onClick={() =>
            void tasks.runSectionTask("device", async () => {
              await navigator.clipboard.writeText(diagnostics);
              onCopied();
            })
          }
        >
          <Copy aria-hidden />
          {copied ? texts.copied : texts.copyDetails}
        </Button>
      </Collapsible.Content>
    </Collapsible.Root>
  );
}

// The device section: the runtime's address, the search for nearby runtimes, and the
// confirmation of a changed device before connecting to it.
import { ArrowRight, Monitor, RefreshCw } from "lucide-react";
import { Checkbox } from "radix-ui";
import { useId, useReducer } from "react";
import { deviceTransition, discoveredEntries, initialDeviceState } from "./device-state";
import { parseRuntimeOrigin } from "./rules";
import { SectionHeading, SectionStatusLine } from "./SectionFrame";
import { sectionError, useSettings } from "./settings-context";
import { Button, Card, CardContent, CardHeader, FieldLabel, Input, StatusLine, cx } from "./ui";

export function DeviceSection() {
  const { commands, snapshot, identityChanged, texts, tasks, sectionStatus, onConnect } = useSettings();
  const [state, dispatch] = useReducer(deviceTransition, snapshot.config.runtimeOrigin, initialDeviceState);
  const { originInput, discovered, searching, deviceVerified, connectingLabel } = state;
  const inputId = useId();
  const headingId = useId();
  const deviceName = snapshot.config.runtimeIdentity?.name;
  const lastError = sectionError(sectionStatus, "device");

  const connectToOrigin = (text: string, label: string | null) =>
    tasks.runSectionTask("device", async () => {
      const origin = parseRuntimeOrigin(text);
      if (identityChanged && origin === snapshot.config.runtimeOrigin) {
        if (!deviceVerified) throw new Error(texts.deviceChangedHint);
        await commands.forgetIdentity();
      }
      dispatch({ type: "connectStarted", label: label ?? origin });
      try {
        const saved = await tasks.saveSection({ section: "device", runtimeOrigin: origin });
        await onConnect(saved);
      } finally {
        dispatch({ type: "connectEnded" });
      }
    });

  const searchRuntimes = () =>
    tasks.runSectionTask("device", async () => {
      dispatch({ type: "searchStarted" });
      try {
        dispatch({ type: "searchAnswered", runtimes: await commands.discoverRuntimes() });
      } finally {
        dispatch({ type: "searchEnded" });
      }
    });

  const entries = discoveredEntries(discovered);

  return (
    <Card aria-labelledby={headingId}>
      <CardHeader>
        <div className="flex min-w-0 flex-col gap-1">
          <SectionHeading id={headingId} icon={<Monitor aria-hidden />}>
            {texts.device}
          </SectionHeading>
          {deviceName ? <p className="text-sm break-all text-muted-foreground">{deviceName}</p> : null}
        </div>
        <Button variant="outline" aria-busy={searching || undefined} onClick={() => void searchRuntimes()}>
          <RefreshCw className={cx(searching && "motion-safe:animate-spin")} aria-hidden />
          {texts.searchDevices}
        </Button>
      </CardHeader>
      <CardContent>
        <form
          className="flex flex-col gap-2"
          onSubmit={(e) => {
            e.preventDefault();
            if (originInput.trim() !== "") void connectToOrigin(originInput, null);
          }}
        >
          <FieldLabel htmlFor={inputId}>{texts.runtime}</FieldLabel>
          <div className="flex gap-2">
            <Input
              id={inputId}
              type="text"
              value={originInput}
              placeholder={texts.runtimePlaceholder}
              autoCapitalize="off"
              autoComplete="off"
              spellCheck={false}
              aria-invalid={lastError === "runtimeOriginInvalid" || undefined}
              onChange={(e) => dispatch({ type: "originEdited", text: e.target.value })}
            />
            <Button type="submit" disabled={originInput.trim() === ""}>
              {texts.connect}
            </Button>
          </div>
        </form>

        {identityChanged ? (
          <div className="flex items-center gap-3">
            <Checkbox.Root
              id="verified-device"
              checked={deviceVerified}
              onCheckedChange={(v) => dispatch({ type: "verifiedChanged", verified: v === true })}
              className="flex size-5 shrink-0 items-center justify-center rounded-sm border border-input bg-card data-[state=checked]:bg-primary data-[state=checked]:text-primary-foreground"
            >
              <Checkbox.Indicator>
                <CheckMark />
              </Checkbox.Indicator>
            </Checkbox.Root>
            <label htmlFor="verified-device" className="flex min-h-11 items-center text-sm">
              {texts.acceptDeviceChange}
            </label>
          </div>
        ) : null}

        {entries.length > 0 ? (
          <ul aria-label={texts.nearbyDevices} className="m-0 flex list-none flex-col gap-2 p-0">
            {entries.map(({ runtime, origin }) => (
              <li key={`${runtime.instanceId} ${origin}`}>
                <button
                  type="button"
                  className="flex w-full items-center justify-between gap-3 rounded-md border border-input bg-card px-4 py-2 text-left text-sm font-medium hover:bg-muted disabled:opacity-50 [&_svg]:size-4 [&_svg]:shrink-0"
                  aria-label={`${texts.connect} ${runtime.name} ${origin}`}
                  onClick={() => void connectToOrigin(origin, runtime.name)}
                >
                  {/* The space keeps the two lines apart in the text the name must contain. */}
                  <span className="flex min-w-0 flex-col">
                    <span className="truncate">{runtime.name}</span>{" "}
                    <span className="truncate text-xs font-normal text-muted-foreground">{origin}</span>
                  </span>
                  <ArrowRight aria-hidden />
                </button>
              </li>
            ))}
          </ul>
        ) : null}
        {discovered !== null && discovered.length === 0 ? <StatusLine>{texts.runtimeDiscoveryEmpty}</StatusLine> : null}

        {searching ? (
          <StatusLine>{null}</StatusLine>
        ) : (
          <SectionStatusLine
            section="device"
            running={connectingLabel !== null ? `${texts.connecting} ${connectingLabel}` : texts.working}
          />
        )}
      </CardContent>
    </Card>
  );
}

function CheckMark() {
  return (
    <svg viewBox="0 0 16 16" className="size-3.5" aria-hidden>
      <path d="M3 8.5l3 3 7-7" fill="none" stroke="currentColor" strokeWidth="2" />
    </svg>
  );
}

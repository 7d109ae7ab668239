import { ArrowLeft, ArrowRight, ChevronDown, Copy, MessageSquare, Monitor, RefreshCw, SunMoon } from "lucide-react";
import { AlertDialog, Checkbox, Collapsible, Select, Switch, ToggleGroup } from "radix-ui";
import { useId, useState, type ReactNode } from "react";
import { PROVIDERS, catalogModels, catalogProvider } from "../../shared/provider-catalog";
import type {
  DiscoveredRuntime,
  PlayerAiApi,
  PlayerCommands,
  PlayerLanguage,
  PlayerStateSnapshot,
  PlayerTheme,
  SavePlayerSettingsRequest,
} from "./commands";
import {
  CUSTOM_PROVIDER,
  applyDiscoveredModels,
  assistantFlags,
  assistantSaveRequest,
  changeApiKeyInput,
  chooseModel,
  chooseProvider,
  diagnosticsText,
  discoverModelsRequest,
  editEndpoint,
  formFrom,
  initialAssistantState,
  parseRuntimeOrigin,
  toggleClearKey,
  type AssistantState,
} from "./rules";
import { isSettingsTextKey, type SettingsText } from "./texts";
import {
  Button,
  Card,
  CardContent,
  CardHeader,
  ErrorLine,
  FieldLabel,
  Input,
  SearchableSelect,
  StatusLine,
  cx,
} from "./ui";

type Section = "device" | "display" | "assistant";
interface SectionStatus {
  section: Section;
  error?: string;
}

export interface SettingsPageProps {
  commands: PlayerCommands;
  snapshot: PlayerStateSnapshot;
  diagnostic: string | null;
  identityChanged: boolean;
  texts: SettingsText;
  onSaved(snapshot: PlayerStateSnapshot): void;
  onConnect(snapshot: PlayerStateSnapshot): Promise<void>;
  onBack(): void;
}

interface SectionTasks {
  busySection: Section | null;
  sectionStatus: SectionStatus | null;
  runSectionTask(section: Section, task: () => Promise<unknown>): Promise<void>;
  saveSection(request: SavePlayerSettingsRequest): Promise<PlayerStateSnapshot>;
  lastError(section: Section): string | undefined;
  clearStatus(section: Section): void;
}

export function SettingsPage(props: SettingsPageProps) {
  const { commands, snapshot, diagnostic, identityChanged, texts, onSaved, onConnect, onBack } = props;
  const [busySection, setBusySection] = useState<Section | null>(null);
  const [sectionStatus, setSectionStatus] = useState<SectionStatus | null>(null);
  const [unsavedDialogOpen, setUnsavedDialogOpen] = useState(false);
  const [copied, setCopied] = useState(false);
  const [assistant, setAssistant] = useState<AssistantState>(() => initialAssistantState(snapshot.config.ai));

  const tasks: SectionTasks = {
    busySection,
    sectionStatus,
    async runSectionTask(section, task) {
      setBusySection(section);
      setSectionStatus(null);
      try {
        await task();
      } catch (error) {
        setSectionStatus({ section, error: error instanceof Error ? error.message : String(error) });
      } finally {
        setBusySection(null);
      }
    },
    async saveSection(request) {
      const answer = await commands.saveSettings(request);
      onSaved(answer);
      setSectionStatus({ section: request.section });
      return answer;
    },
    lastError: (section) => (sectionStatus?.section === section ? sectionStatus.error : undefined),
    clearStatus: (section) => setSectionStatus((s) => (s?.section === section ? null : s)),
  };

  const busy = busySection !== null;
  const { changed } = assistantFlags(assistant, snapshot.config.ai, snapshot.hasApiKey);
  const diagnostics = diagnosticsText(
    snapshot.config.runtimeOrigin,
    snapshot.config.runtimeIdentity?.instanceId,
    diagnostic,
  );

  return (
    <main className="settings mx-auto flex max-w-3xl flex-col gap-6 px-4">
      {/* Opaque: where the engine paints on the processor a backdrop blur is not drawn, and the page
          scrolled beneath would read through a translucent header. */}
      <header className="sticky top-0 z-10 -mx-4 flex items-center gap-2 bg-background px-4 py-3">
        <Button
          variant="ghost"
          className="px-0"
          aria-label={texts.back}
          disabled={busy}
          onClick={() => (changed ? setUnsavedDialogOpen(true) : onBack())}
        >
          <ArrowLeft className="!size-5" aria-hidden />
        </Button>
        <h1 className="text-xl font-semibold">{texts.settings}</h1>
      </header>

      <AlertDialog.Root open={unsavedDialogOpen} onOpenChange={setUnsavedDialogOpen}>
        <AlertDialog.Portal>
          <AlertDialog.Overlay className="fixed inset-0 z-40 bg-black/40" />
          <AlertDialog.Content className="settings fixed top-1/2 left-1/2 z-50 flex w-[min(28rem,calc(100vw-2rem))] -translate-1/2 flex-col gap-3 rounded-(--radius) border border-border bg-card p-6 text-foreground shadow-lg">
            <AlertDialog.Title className="text-lg font-semibold">{texts.unsavedChanges}</AlertDialog.Title>
            <AlertDialog.Description className="text-sm text-muted-foreground">
              {texts.unsavedHint}
            </AlertDialog.Description>
            <div className="mt-2 flex justify-end gap-2">
              <AlertDialog.Cancel asChild>
                <Button variant="outline">{texts.continueEditing}</Button>
              </AlertDialog.Cancel>
              <AlertDialog.Action asChild>
                <Button onClick={onBack}>{texts.discard}</Button>
              </AlertDialog.Action>
            </div>
          </AlertDialog.Content>
        </AlertDialog.Portal>
      </AlertDialog.Root>

      <fieldset disabled={busy} className="m-0 flex min-w-0 flex-col gap-6 border-0 p-0">
        <DeviceSection
          commands={commands}
          snapshot={snapshot}
          identityChanged={identityChanged}
          texts={texts}
          tasks={tasks}
          onConnect={onConnect}
        />
        <DisplaySection snapshot={snapshot} texts={texts} tasks={tasks} />
        <AssistantSection
          commands={commands}
          snapshot={snapshot}
          texts={texts}
          tasks={tasks}
          state={assistant}
          setState={setAssistant}
        />
      </fieldset>

      {diagnostic ? (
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
                  setCopied(true);
                })
              }
            >
              <Copy aria-hidden />
              {copied ? texts.copied : texts.copyDetails}
            </Button>
          </Collapsible.Content>
        </Collapsible.Root>
      ) : null}
    </main>
  );
}

function SectionStatusLine({
  section,
  tasks,
  texts,
  running,
}: {
  section: Section;
  tasks: SectionTasks;
  texts: SettingsText;
  running: ReactNode;
}) {
  if (tasks.busySection === section) return <StatusLine>{running}</StatusLine>;
  const status = tasks.sectionStatus;
  // An empty line holds the place, so that what follows never moves when a status appears.
  if (status?.section !== section) return <StatusLine>{null}</StatusLine>;
  if (status.error !== undefined) {
    return <ErrorLine>{isSettingsTextKey(status.error) ? texts[status.error] : status.error}</ErrorLine>;
  }
  return <StatusLine>{texts.saved}</StatusLine>;
}

function SectionHeading({ id, icon, children }: { id: string; icon: ReactNode; children: ReactNode }) {
  return (
    <h2 id={id} className="flex items-center gap-2 text-base font-semibold [&_svg]:size-5">
      {icon}
      {children}
    </h2>
  );
}

// ---- Device ----

function DeviceSection({
  commands,
  snapshot,
  identityChanged,
  texts,
  tasks,
  onConnect,
}: {
  commands: PlayerCommands;
  snapshot: PlayerStateSnapshot;
  identityChanged: boolean;
  texts: SettingsText;
  tasks: SectionTasks;
  onConnect(snapshot: PlayerStateSnapshot): Promise<void>;
}) {
  const [originInput, setOriginInput] = useState(snapshot.config.runtimeOrigin ?? "");
  const [discovered, setDiscovered] = useState<DiscoveredRuntime[] | null>(null);
  const [deviceVerified, setDeviceVerified] = useState(false);
  const [searching, setSearching] = useState(false);
  const [connectingLabel, setConnectingLabel] = useState<string | null>(null);
  const inputId = useId();
  const headingId = useId();
  const deviceName = snapshot.config.runtimeIdentity?.name;

  const connectToOrigin = (text: string, label: string | null) =>
    tasks.runSectionTask("device", async () => {
      const origin = parseRuntimeOrigin(text);
      if (identityChanged && origin === snapshot.config.runtimeOrigin) {
        if (!deviceVerified) throw new Error(texts.deviceChangedHint);
        await commands.forgetIdentity();
      }
      setDeviceVerified(false);
      setConnectingLabel(label ?? origin);
      try {
        const saved = await tasks.saveSection({ section: "device", runtimeOrigin: origin });
        await onConnect(saved);
      } finally {
        setConnectingLabel(null);
      }
    });

  const searchRuntimes = () =>
    tasks.runSectionTask("device", async () => {
      setSearching(true);
      setDiscovered(null);
      try {
        setDiscovered(await commands.discoverRuntimes());
      } finally {
        setSearching(false);
      }
    });

  const entries = (discovered ?? []).flatMap((runtime) => runtime.origins.map((origin) => ({ runtime, origin })));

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
              aria-invalid={tasks.lastError("device") === "runtimeOriginInvalid" || undefined}
              onChange={(e) => setOriginInput(e.target.value)}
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
              onCheckedChange={(v) => setDeviceVerified(v === true)}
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
                  <span className="flex min-w-0 flex-col">
                    <span className="truncate">{runtime.name}</span>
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
            tasks={tasks}
            texts={texts}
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

// ---- Display ----

function ChoiceGroup<T extends string>({
  label,
  value,
  choices,
  onChoose,
}: {
  label: string;
  value: T;
  choices: { value: T; label: string }[];
  onChoose(value: T): void;
}) {
  const id = useId();
  return (
    <div className="flex flex-col gap-2">
      <span id={id} className="w-fit text-sm font-medium">
        {label}
      </span>
      <ToggleGroup.Root
        type="single"
        aria-labelledby={id}
        value={value}
        onValueChange={(next) => {
          if (next !== "" && next !== value) onChoose(next as T);
        }}
        className="inline-flex w-fit flex-wrap rounded-md border border-input bg-muted p-1"
      >
        {choices.map((c) => (
          <ToggleGroup.Item
            key={c.value}
            value={c.value}
            className="rounded-sm px-4 text-sm data-[state=on]:bg-primary data-[state=on]:font-medium data-[state=on]:text-primary-foreground data-[state=on]:shadow-xs disabled:cursor-not-allowed disabled:opacity-50"
          >
            {c.label}
          </ToggleGroup.Item>
        ))}
      </ToggleGroup.Root>
    </div>
  );
}

function DisplaySection({
  snapshot,
  texts,
  tasks,
}: {
  snapshot: PlayerStateSnapshot;
  texts: SettingsText;
  tasks: SectionTasks;
}) {
  const headingId = useId();
  const { theme, language } = snapshot.config;
  const save = (next: { theme: PlayerTheme; language: PlayerLanguage }) =>
    void tasks.runSectionTask("display", () => tasks.saveSection({ section: "display", ...next }));
  return (
    <Card aria-labelledby={headingId}>
      <CardHeader>
        <SectionHeading id={headingId} icon={<SunMoon aria-hidden />}>
          {texts.display}
        </SectionHeading>
      </CardHeader>
      <CardContent>
        <ChoiceGroup<PlayerTheme>
          label={texts.theme}
          value={theme}
          choices={[
            { value: "system", label: texts.system },
            { value: "light", label: texts.light },
            { value: "dark", label: texts.dark },
          ]}
          onChoose={(t) => save({ theme: t, language })}
        />
        <ChoiceGroup<PlayerLanguage>
          label={texts.language}
          value={language}
          choices={[
            { value: "system", label: texts.system },
            { value: "zh", label: texts.chinese },
            { value: "en", label: texts.english },
          ]}
          onChoose={(l) => save({ theme, language: l })}
        />
        <SectionStatusLine section="display" tasks={tasks} texts={texts} running={texts.working} />
      </CardContent>
    </Card>
  );
}

// ---- Assistant ----

function AssistantSection({
  commands,
  snapshot,
  texts,
  tasks,
  state,
  setState,
}: {
  commands: PlayerCommands;
  snapshot: PlayerStateSnapshot;
  texts: SettingsText;
  tasks: SectionTasks;
  state: AssistantState;
  setState(update: (s: AssistantState) => AssistantState): void;
}) {
  const stored = snapshot.config.ai;
  const { hasApiKey } = snapshot;
  const { form, keyUpdate, customModels } = state;
  const flags = assistantFlags(state, stored, hasApiKey);
  const custom = form.provider === CUSTOM_PROVIDER;
  const endpointId = useId();
  const keyId = useId();
  const lastError = tasks.lastError("assistant");
  const hasStatus = tasks.busySection === "assistant" || tasks.sectionStatus?.section === "assistant";
  const providerName = catalogProvider(form.provider)?.name;

  const modelOptions = custom
    ? customModels.map((m) => ({ id: m.id, label: m.id }))
    : catalogModels(form.provider).map((m) => ({ id: m.id, label: providerName === undefined ? m.id : m.name }));

  const refreshModels = () =>
    tasks.runSectionTask("assistant", async () => {
      const request = discoverModelsRequest(state, stored, hasApiKey);
      const models = await commands.discoverModels(request);
      setState((s) => applyDiscoveredModels(s, request.endpoint, models));
      if (models.length === 0) throw new Error(texts.noModels);
    });

  const saveAssistant = () =>
    tasks.runSectionTask("assistant", async () => {
      const request = assistantSaveRequest(state, stored, hasApiKey, texts);
      const answer = await tasks.saveSection(request);
      setState((s) => ({ ...s, form: formFrom(answer.config.ai), keyUpdate: { action: "keep" } }));
    });

  return (
    <Card aria-labelledby="assistant-heading">
      <CardHeader>
        <SectionHeading id="assistant-heading" icon={<MessageSquare aria-hidden />}>
          {texts.ai}
        </SectionHeading>
        <Switch.Root
          aria-label={texts.enableAssistant}
          checked={form.enabled}
          onCheckedChange={(enabled) => setState((s) => ({ ...s, form: { ...s.form, enabled } }))}
          className="relative inline-flex h-6 w-11 shrink-0 items-center rounded-full bg-input transition-colors data-[state=checked]:bg-primary disabled:opacity-50"
        >
          <Switch.Thumb className="block size-5 translate-x-0.5 rounded-full bg-card shadow transition-transform data-[state=checked]:translate-x-[1.375rem]" />
        </Switch.Root>
      </CardHeader>
      {form.enabled || flags.changed || hasStatus ? (
        <CardContent>
          <form
            className="flex flex-col gap-4"
            onSubmit={(e) => {
              e.preventDefault();
              if (flags.changed && tasks.busySection === null) void saveAssistant();
            }}
          >
            {form.enabled ? (
              <>
                <SearchableSelect
                  label={texts.provider}
                  options={[
                    ...PROVIDERS.map((p) => ({ id: p.id, label: p.name })),
                    { id: CUSTOM_PROVIDER, label: texts.customService },
                  ]}
                  value={form.provider}
                  searchText={texts.search}
                  noMatchesText={texts.noMatches}
                  onChange={(id) => {
                    setState((s) => chooseProvider(s, id, stored));
                    tasks.clearStatus("assistant");
                  }}
                />
                {custom ? (
                  <div className="grid gap-4 sm:grid-cols-[2fr_1fr]">
                    <div className="flex min-w-0 flex-col gap-2">
                      <FieldLabel htmlFor={endpointId}>{texts.endpoint}</FieldLabel>
                      <Input
                        id={endpointId}
                        type="text"
                        value={form.endpoint}
                        autoCapitalize="off"
                        autoComplete="off"
                        spellCheck={false}
                        aria-invalid={lastError === "modelEndpointInvalid" || undefined}
                        onChange={(e) => {
                          const text = e.target.value;
                          setState((s) => editEndpoint(s, text));
                        }}
                      />
                    </div>
                    <ApiSelect
                      label={texts.api}
                      value={form.api}
                      texts={texts}
                      onChange={(api) => setState((s) => ({ ...s, form: { ...s.form, api } }))}
                    />
                  </div>
                ) : null}
                <div className="flex flex-col gap-2">
                  <FieldLabel htmlFor={keyId}>{texts.apiKey}</FieldLabel>
                  <div className="flex gap-2">
                    <Input
                      id={keyId}
                      type="password"
                      autoComplete="new-password"
                      value={keyUpdate.action === "replace" ? keyUpdate.value : ""}
                      placeholder={
                        flags.storedKeyUsable && flags.effectiveKeyUpdate.action === "keep" ? texts.keySaved : ""
                      }
                      onChange={(e) => {
                        const text = e.target.value;
                        setState((s) => changeApiKeyInput(s, text, stored, hasApiKey));
                      }}
                    />
                    {flags.storedKeyUsable ? (
                      <Button variant="ghost" onClick={() => setState(toggleClearKey)}>
                        {keyUpdate.action === "clear" ? texts.undo : texts.clearKey}
                      </Button>
                    ) : null}
                  </div>
                  {flags.storedKeyUsable && keyUpdate.action === "clear" ? (
                    <p className="text-sm text-muted-foreground">
                      {flags.clearDisables ? texts.keyWillDisable : texts.keyWillClear}
                    </p>
                  ) : null}
                </div>
                <div className="flex items-end gap-2">
                  <div className="min-w-0 flex-1">
                    <SearchableSelect
                      label={texts.model}
                      options={modelOptions}
                      value={form.model?.id ?? null}
                      placeholder={texts.selectModel}
                      invalid={lastError === texts.modelRequired}
                      searchText={texts.search}
                      noMatchesText={texts.noMatches}
                      onChange={(id) => setState((s) => chooseModel(s, id))}
                    />
                  </div>
                  {custom ? (
                    <Button variant="outline" onClick={() => void refreshModels()}>
                      <RefreshCw aria-hidden />
                      {texts.refresh}
                    </Button>
                  ) : null}
                </div>
              </>
            ) : null}
            <div className="flex items-center justify-between gap-4">
              <div className="min-w-0">
                <SectionStatusLine section="assistant" tasks={tasks} texts={texts} running={texts.working} />
              </div>
              <Button type="submit" disabled={!flags.changed || tasks.busySection !== null}>
                {texts.save}
              </Button>
            </div>
          </form>
        </CardContent>
      ) : null}
    </Card>
  );
}

function ApiSelect({
  label,
  value,
  texts,
  onChange,
}: {
  label: string;
  value: PlayerAiApi;
  texts: SettingsText;
  onChange(api: PlayerAiApi): void;
}) {
  const id = useId();
  const items: { value: PlayerAiApi; label: string }[] = [
    { value: "openai-completions", label: texts.completions },
    { value: "openai-responses", label: texts.responses },
  ];
  return (
    <div className="flex min-w-0 flex-col gap-2">
      <FieldLabel htmlFor={id}>{label}</FieldLabel>
      <Select.Root value={value} onValueChange={(v) => onChange(v as PlayerAiApi)}>
        <Select.Trigger
          id={id}
          aria-label={label}
          className="flex w-full items-center justify-between gap-2 rounded-md border border-input bg-card px-3 text-sm disabled:opacity-50"
        >
          <Select.Value />
          <Select.Icon>
            <ChevronDown className="size-4 opacity-60" aria-hidden />
          </Select.Icon>
        </Select.Trigger>
        <Select.Portal>
          <Select.Content
            position="popper"
            sideOffset={4}
            className="z-50 w-(--radix-select-trigger-width) rounded-md border border-border bg-card text-foreground shadow-md"
          >
            <Select.Viewport className="p-1">
              {items.map((item) => (
                <Select.Item
                  key={item.value}
                  value={item.value}
                  className="flex min-h-11 cursor-default items-center rounded-sm px-3 text-sm outline-none data-[highlighted]:bg-muted"
                >
                  <Select.ItemText>{item.label}</Select.ItemText>
                </Select.Item>
              ))}
            </Select.Viewport>
          </Select.Content>
        </Select.Portal>
      </Select.Root>
    </div>
  );
}

// The assistant section: the model provider, endpoint, API key and model of Player AI. Its form
// is the page's (the back button asks before dropping its changes); rules.ts derives the rest.
import { ChevronDown, MessageSquare, RefreshCw } from "lucide-react";
import { Select, Switch } from "radix-ui";
import { useId } from "react";
import { PROVIDERS, catalogModels, catalogProvider } from "../../shared/provider-catalog";
import type { PlayerAiApi } from "./commands";
import {
  CUSTOM_PROVIDER,
  applyDiscoveredModels,
  assistantFlags,
  assistantSaveRequest,
  changeApiKeyInput,
  chooseModel,
  chooseProvider,
  discoverModelsRequest,
  editEndpoint,
  formFrom,
  keyMayBeStored,
  toggleClearKey,
  type AssistantState,
} from "./rules";
import { SectionHeading, SectionStatusLine } from "./SectionFrame";
import { sectionError, useSettings } from "./settings-context";
import type { SettingsText } from "./texts";
import { Button, Card, CardContent, CardHeader, FieldLabel, Input, SearchableSelect } from "./ui";

export function AssistantSection({
  state,
  setState,
}: {
  state: AssistantState;
  setState(update: (s: AssistantState) => AssistantState): void;
}) {
  const { commands, snapshot, texts, tasks, busySection, sectionStatus } = useSettings();
  const stored = snapshot.config.ai;
  const hasApiKey = keyMayBeStored(snapshot);
  // Only a key read back is shown as saved and offered for clearing.
  const keyRead = snapshot.hasApiKey;
  const storageError = snapshot.secureStorageAvailable ? null : snapshot.secureStorageError;
  const { form, keyUpdate, customModels } = state;
  const flags = assistantFlags(state, stored, hasApiKey);
  const custom = form.provider === CUSTOM_PROVIDER;
  const endpointId = useId();
  const keyId = useId();
  const lastError = sectionError(sectionStatus, "assistant");
  const hasStatus = busySection === "assistant" || sectionStatus?.section === "assistant";
  const providerName = catalogProvider(form.provider)?.name;

  const modelOptions = custom
    ? customModels.map((m) => ({ id: m.id, label: m.id }))
    : catalogModels(form.provider).map((m) => ({ id: m.id, label: providerName === undefined ? m.id : m.name }));

  const refreshModels = () =>
    tasks.runSectionTask("assistant", async () => {
      const request = discoverModelsRequest(state, stored, hasApiKey);
      const models = await commands.discoverModels(request);
      setState((s) => applyDiscoveredModels(s, request.endpoint, models));
      // The list's own unlock prompt may have opened the keyring the page still calls locked.
      if (!snapshot.secureStorageAvailable) await tasks.reloadState();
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
              if (flags.changed && busySection === null) void saveAssistant();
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
                        keyRead && flags.storedKeyUsable && flags.effectiveKeyUpdate.action === "keep"
                          ? texts.keySaved
                          : ""
                      }
                      onChange={(e) => {
                        const text = e.target.value;
                        setState((s) => changeApiKeyInput(s, text, stored, hasApiKey));
                      }}
                    />
                    {keyRead && flags.storedKeyUsable ? (
                      <Button variant="ghost" onClick={() => setState(toggleClearKey)}>
                        {keyUpdate.action === "clear" ? texts.undo : texts.clearKey}
                      </Button>
                    ) : null}
                  </div>
                  {storageError ? <p className="text-sm break-words text-destructive">{storageError}</p> : null}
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
                <SectionStatusLine section="assistant" running={texts.working} />
              </div>
              <Button type="submit" disabled={!flags.changed || busySection !== null}>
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

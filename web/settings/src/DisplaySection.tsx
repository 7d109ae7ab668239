// The display section: the theme and the language, each saved as soon as it is chosen.
import { SunMoon } from "lucide-react";
import { ToggleGroup } from "radix-ui";
import { useId, useRef, type KeyboardEvent } from "react";
import { radioArrowChoice } from "../../shared/radio-keys";
import type { PlayerLanguage, PlayerTheme } from "./commands";
import { SectionHeading, SectionStatusLine } from "./SectionFrame";
import { useSettings } from "./settings-context";
import { Card, CardContent, CardHeader } from "./ui";

export function DisplaySection() {
  const { snapshot, texts, tasks } = useSettings();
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
        <SectionStatusLine section="display" running={texts.working} />
      </CardContent>
    </Card>
  );
}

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
  const items = useRef(new Map<T, HTMLButtonElement>());
  // The group's own roving focus only moves the focus, and a flag telling an arrow's focus from Tab's
  // does not hold in WebKitGTK: the group moves and selects itself, one Tab stop on the chosen value.
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const from = choices.findIndex((c) => items.current.get(c.value) === event.target);
    const chosen = radioArrowChoice(event, from, choices.length);
    if (chosen === null) return;
    event.preventDefault();
    const next = choices[chosen].value;
    // Focused first: the save's task gives the focus back to the control that has it.
    items.current.get(next)?.focus();
    if (next !== value) onChoose(next);
  };
  return (
    <div className="flex flex-col gap-2">
      <span id={id} className="w-fit text-sm font-medium">
        {label}
      </span>
      <ToggleGroup.Root
        type="single"
        aria-labelledby={id}
        value={value}
        rovingFocus={false}
        onKeyDown={onKeyDown}
        onValueChange={(next) => {
          if (next !== "" && next !== value) onChoose(next as T);
        }}
        className="inline-flex w-fit flex-wrap rounded-md border border-input bg-muted p-1"
      >
        {choices.map((c) => (
          <ToggleGroup.Item
            key={c.value}
            value={c.value}
            ref={(element) => {
              if (element === null) items.current.delete(c.value);
              else items.current.set(c.value, element);
            }}
            tabIndex={c.value === value ? 0 : -1}
            className="rounded-sm px-4 text-sm data-[state=on]:bg-primary data-[state=on]:font-medium data-[state=on]:text-primary-foreground data-[state=on]:shadow-xs disabled:cursor-not-allowed disabled:opacity-50"
          >
            {c.label}
          </ToggleGroup.Item>
        ))}
      </ToggleGroup.Root>
    </div>
  );
}

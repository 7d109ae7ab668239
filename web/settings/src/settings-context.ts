// What the settings page's sections share: the page's inputs and the section tasks. The page
// provides it once; the task functions keep their identity for the life of the page.
import { createContext, useContext, useEffect, useMemo, useRef, useState } from "react";
import type { PlayerCommands, PlayerStateSnapshot, SavePlayerSettingsRequest } from "./commands";
import type { SettingsText } from "./texts";

export type Section = "device" | "display" | "assistant";

// The outcome of a section's last finished task; no error is a success.
export interface SectionStatus {
  section: Section;
  error?: string;
}

export interface SectionTasks {
  // Runs one task of a section: every control is disabled meanwhile, and its failure becomes the
  // section's status.
  runSectionTask(section: Section, task: () => Promise<unknown>): Promise<void>;
  saveSection(request: SavePlayerSettingsRequest): Promise<PlayerStateSnapshot>;
  // Reads the Player's state again, for what changed outside a save (a keyring unlocked meanwhile).
  reloadState(): Promise<void>;
  clearStatus(section: Section): void;
}

export interface SettingsContextValue {
  commands: PlayerCommands;
  snapshot: PlayerStateSnapshot;
  identityChanged: boolean;
  texts: SettingsText;
  busySection: Section | null;
  sectionStatus: SectionStatus | null;
  tasks: SectionTasks;
  // The device section saved an address: connects to it; rejects with the text to show.
  onConnect(snapshot: PlayerStateSnapshot): Promise<void>;
}

const SettingsContext = createContext<SettingsContextValue | null>(null);

export const SettingsProvider = SettingsContext.Provider;

export function useSettings(): SettingsContextValue {
  const value = useContext(SettingsContext);
  if (value === null) throw new Error("a settings section outside the settings page");
  return value;
}

export function sectionError(status: SectionStatus | null, section: Section): string | undefined {
  return status?.section === section ? status.error : undefined;
}

// The page frame's task state, and the tasks that change it.
export function useSectionTasks(
  commands: PlayerCommands,
  onSaved: (snapshot: PlayerStateSnapshot) => void,
): { busySection: Section | null; sectionStatus: SectionStatus | null; tasks: SectionTasks } {
  const [busySection, setBusySection] = useState<Section | null>(null);
  const [sectionStatus, setSectionStatus] = useState<SectionStatus | null>(null);
  // The control the task came from: disabled with the others while it runs, it lost the focus, and
  // gets it back at the end unless the user has put it elsewhere meanwhile.
  const used = useRef<Element | null>(null);
  useEffect(() => {
    if (busySection !== null) return;
    const control = used.current;
    used.current = null;
    const focused = document.activeElement;
    if (!(control instanceof HTMLElement) || !control.isConnected) return;
    if (focused === null || focused === document.body) control.focus({ preventScroll: true });
  }, [busySection]);
  const tasks = useMemo<SectionTasks>(
    () => ({
      async runSectionTask(section, task) {
        used.current = document.activeElement;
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
      async reloadState() {
        onSaved(await commands.loadState());
      },
      clearStatus: (section) => setSectionStatus((s) => (s?.section === section ? null : s)),
    }),
    [commands, onSaved],
  );
  return { busySection, sectionStatus, tasks };
}

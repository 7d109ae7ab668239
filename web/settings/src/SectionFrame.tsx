// The pieces every settings section has: its heading and its status line at the end.
import type { ReactNode } from "react";
import { useSettings, type Section } from "./settings-context";
import { isSettingsTextKey } from "./texts";
import { ErrorLine, StatusLine } from "./ui";

export function SectionStatusLine({ section, running }: { section: Section; running: ReactNode }) {
  const { busySection, sectionStatus: status, texts } = useSettings();
  if (busySection === section) return <StatusLine>{running}</StatusLine>;
  // An empty line holds the place, so that what follows never moves when a status appears.
  if (status?.section !== section) return <StatusLine>{null}</StatusLine>;
  if (status.error !== undefined) {
    return <ErrorLine>{isSettingsTextKey(status.error) ? texts[status.error] : status.error}</ErrorLine>;
  }
  return <StatusLine>{texts.saved}</StatusLine>;
}

export function SectionHeading({ id, icon, children }: { id: string; icon: ReactNode; children: ReactNode }) {
  return (
    <h2 id={id} className="flex items-center gap-2 text-base font-semibold [&_svg]:size-5">
      {icon}
      {children}
    </h2>
  );
}

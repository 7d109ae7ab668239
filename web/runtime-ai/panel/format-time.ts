// Times shown by the panel: the age of a conversation in its history row and
// the clock time beside a reply; the row's exact time, for a screen reader.
import { languageTag } from "../../shared/language-tag";
import type { PanelLanguage } from "./texts";

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;
const WEEK = 7 * DAY;

export function panelLocale(language: PanelLanguage | string): string {
  return languageTag(language);
}

// Building a formatter costs far more than formatting, and every rendered copy
// row asks for one: one formatter per locale, kept for the page's life.
const relativeFormats = new Map<string, Intl.RelativeTimeFormat>();
const clockFormats = new Map<string, Intl.DateTimeFormat>();
const exactFormats = new Map<string, Intl.DateTimeFormat>();

function cachedFormat<T>(formats: Map<string, T>, locale: string, make: (locale: string) => T): T {
  let format = formats.get(locale);
  if (format === undefined) {
    format = make(locale);
    formats.set(locale, format);
  }
  return format;
}

// Empty for an invalid time or an age above seven days.
export function formatRelativeTime(time: number, now: number, locale: string): string {
  if (!Number.isFinite(time) || !Number.isFinite(now)) return "";
  const age = Math.max(0, now - time);
  if (age > WEEK) return "";
  const format = cachedFormat(
    relativeFormats,
    panelLocale(locale),
    (l) => new Intl.RelativeTimeFormat(l, { numeric: "always", style: "narrow" }),
  );
  if (age < HOUR) return format.format(-Math.max(1, Math.floor(age / MINUTE)), "minute");
  if (age < DAY) return format.format(-Math.floor(age / HOUR), "hour");
  return format.format(-Math.floor(age / DAY), "day");
}

// Nothing for an invalid time.
function formatDate(
  time: number,
  locale: string,
  formats: Map<string, Intl.DateTimeFormat>,
  options: Intl.DateTimeFormatOptions,
): string {
  if (!Number.isFinite(time)) return "";
  const date = new Date(time);
  if (Number.isNaN(date.getTime())) return "";
  return cachedFormat(formats, panelLocale(locale), (l) => new Intl.DateTimeFormat(l, options)).format(date);
}

export function formatClockTime(time: number, locale: string): string {
  return formatDate(time, locale, clockFormats, { hour: "numeric", minute: "2-digit", hour12: true });
}

// Date and time to the second: two conversations of the same title, started in the same minute, still
// read apart.
export function formatExactTime(time: number, locale: string): string {
  return formatDate(time, locale, exactFormats, { dateStyle: "medium", timeStyle: "medium" });
}

// Times shown by the panel: the age of a conversation in its history row and
// the clock time beside a reply.
import type { PanelLanguage } from "./texts";

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;
const WEEK = 7 * DAY;

export function panelLocale(language: PanelLanguage | string): string {
  return language === "zh" || language === "zh-CN" ? "zh-CN" : "en";
}

// Empty for an invalid time or an age above seven days.
export function formatRelativeTime(time: number, now: number, locale: string): string {
  if (!Number.isFinite(time) || !Number.isFinite(now)) return "";
  const age = Math.max(0, now - time);
  if (age > WEEK) return "";
  const format = new Intl.RelativeTimeFormat(panelLocale(locale), {
    numeric: "always",
    style: "narrow",
  });
  if (age < HOUR) return format.format(-Math.max(1, Math.floor(age / MINUTE)), "minute");
  if (age < DAY) return format.format(-Math.floor(age / HOUR), "hour");
  return format.format(-Math.floor(age / DAY), "day");
}

export function formatClockTime(time: number, locale: string): string {
  if (!Number.isFinite(time)) return "";
  const date = new Date(time);
  if (Number.isNaN(date.getTime())) return "";
  return new Intl.DateTimeFormat(panelLocale(locale), {
    hour: "numeric",
    minute: "2-digit",
    hour12: true,
  }).format(date);
}

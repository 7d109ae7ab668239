// What a page going away kept in local storage, read entry by entry: one entry that cannot be read
// spoils none of the others, and nothing kept is written over.
import type { IDBPDatabase } from "idb";
import { beforeEach, expect, it } from "vitest";
import { storeKept, writeSessionChangeNow } from "./writes";

const KEY = "deployment";
const KEPT = `quinlet-player-ai kept ${KEY}`;

const entry = (id: string) => ({
  page: `page-${id}`,
  serial: 0,
  change: {
    state: {
      version: 1,
      activeSessionId: id,
      sessions: [{ id, title: id, createdAt: 1, updatedAt: 1, unread: false, messageCount: 1 }],
    },
    messages: [{ sessionId: id, at: [[0, { role: "user", content: `kept ${id}`, timestamp: 1 }]] }],
    removed: [],
    withoutPixels: [],
    keptAt: 1,
  },
});
// Read by no reader: a state that is no index, and a value that is no entry at all.
const BROKEN = { page: "page-x", serial: 0, change: { state: { version: 9 } } };
const NOT_JSON = '[{"page":"cut off';

// An empty store that records the conversations each index written lists.
function fakeDatabase() {
  const indexes: string[][] = [];
  const store = {
    get: async () => undefined,
    getKey: async () => undefined,
    put: async (value: { sessions?: { id: string }[] }, key: unknown) => {
      if (key === KEY) indexes.push((value.sessions ?? []).map((s) => s.id));
    },
  };
  const db = { transaction: () => ({ objectStore: () => store, done: Promise.resolve() }) };
  return { db: db as unknown as IDBPDatabase, indexes };
}

// Every value in local storage but the kept list.
const elsewhere = () =>
  Object.keys(localStorage)
    .filter((k) => k !== KEPT)
    .map((k) => localStorage.getItem(k));
const keptList = () => JSON.parse(localStorage.getItem(KEPT) ?? "[]") as unknown[];
const pagesKept = () => keptList().map((e) => (e as { page: string }).page);

const leaving = {
  state: {
    version: 1 as const,
    activeSessionId: "n",
    sessions: [{ id: "n", title: "n", createdAt: 2, updatedAt: 2, unread: false, messageCount: 0 }],
  },
};

beforeEach(() => localStorage.clear());

it.each([
  {
    what: "a broken entry among good ones: the good are stored, the broken stays",
    text: JSON.stringify([entry("a"), BROKEN, entry("b")]),
    stored: [["a"], ["b"]],
    unreadable: 1,
    after: [BROKEN],
    aside: [],
  },
  {
    what: "an entry that is no object",
    text: JSON.stringify([7, entry("a")]),
    stored: [["a"]],
    unreadable: 1,
    after: [7],
    aside: [],
  },
  {
    what: "text that is no JSON: kept aside, the list begun again",
    text: NOT_JSON,
    stored: [],
    unreadable: 1,
    after: [],
    aside: [NOT_JSON],
  },
])("the next read with $what", async ({ text, stored, unreadable, after, aside }) => {
  localStorage.setItem(KEPT, text);
  const { db, indexes } = fakeDatabase();
  expect(await storeKept(db, KEY)).toBe(unreadable);
  expect(indexes).toEqual(stored);
  expect(keptList()).toEqual(after);
  expect(elsewhere()).toEqual(aside);
  // Not read again: what was kept aside is not counted by a later read.
  expect(await storeKept(db, KEY)).toBe(after.length);
});

it.each([
  { what: "a broken entry", text: JSON.stringify([BROKEN, entry("a")]), pages: ["page-x", "page-a"], aside: [] },
  { what: "text that is no JSON", text: NOT_JSON, pages: [], aside: [NOT_JSON] },
])("a page leaving keeps its change without writing over $what", ({ text, pages, aside }) => {
  localStorage.setItem(KEPT, text);
  // No connection open: the change is only kept.
  expect(writeSessionChangeNow(KEY, leaving)).toBeNull();
  expect(pagesKept().slice(0, -1)).toEqual(pages);
  expect(keptList().at(-1)).toMatchObject({ change: { state: { sessions: [{ id: "n" }] } } });
  expect(elsewhere()).toEqual(aside);
});

it("keeps aside a second text that is no JSON without writing over the first", async () => {
  const { db } = fakeDatabase();
  localStorage.setItem(KEPT, NOT_JSON);
  await storeKept(db, KEY);
  localStorage.setItem(KEPT, "second");
  await storeKept(db, KEY);
  expect(elsewhere().sort()).toEqual([NOT_JSON, "second"].sort());
  expect(localStorage.getItem(KEPT)).toBeNull();
});

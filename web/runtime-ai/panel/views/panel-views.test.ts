import { describe, expect, it, vi } from "vitest";
import { ReaderController } from "../../reader/reader-controller";
import type { ReaderManualClient } from "../../reader/reader-services";
import type { ConversationAreaProps } from "./ConversationArea";
import { panelTexts } from "../texts";
import {
  conversationView,
  documentsView,
  panelView,
  reopenedView,
  type PanelView,
  type PanelViewContext,
} from "./panel-views";

function context(change: Partial<PanelViewContext> = {}): PanelViewContext {
  return {
    language: "en",
    currentKey: "k",
    show: vi.fn(),
    conversation: {} as ConversationAreaProps,
    startView: false,
    title: "Pump check",
    onNewChat: vi.fn(),
    onHistory: vi.fn(),
    newChatDisabled: false,
    focusAfter: vi.fn(),
    ...change,
  };
}

// A reader that is never started: no load runs, its state moves by the events given.
const reader = (documentOpen = false) => {
  const controller = new ReaderController({} as ReaderManualClient, "k");
  if (documentOpen) controller.dispatch({ type: "documentOpened", path: "docs/a.md" });
  return controller;
};

describe("panel views", () => {
  const cases: [string, () => PanelView, Partial<PanelViewContext>, string | null, string, boolean, string[]][] = [
    // name, view, context, back, title, conversation in sight, own buttons
    ["a conversation", () => conversationView, {}, "Chat history", "Pump check", true, ["New chat", "Documents"]],
    [
      "an untitled conversation",
      () => conversationView,
      { title: "" },
      "Chat history",
      "New chat",
      true,
      ["New chat", "Documents"],
    ],
    ["the start view", () => conversationView, { startView: true }, null, "New chat", true, ["New chat", "Documents"]],
    ["the documents", () => documentsView(reader()), {}, "Back to chat", "Documents", false, ["Documents"]],
    ["a document", () => documentsView(reader(true)), {}, "Back to documents", "Documents", false, ["Documents"]],
    [
      "the documents in Chinese",
      () => documentsView(reader()),
      { language: "zh" },
      "返回对话",
      "文档",
      false,
      ["文档"],
    ],
  ];
  it.each(cases)("%s", (_name, view, change, back, title, attention, actions) => {
    const parts = panelView(view(), context(change));
    expect(parts.back?.label ?? null).toBe(back);
    expect(parts.title).toBe(title);
    expect(parts.attention).toBe(attention);
    expect(parts.actions.map((a) => a.label)).toEqual(actions);
  });

  it("goes back from a document to the list, and from the list to the conversation", () => {
    const open = reader(true);
    const reading = context();
    panelView(documentsView(open), reading).back!.onClick();
    expect(open.getState().selection).toBeNull();
    expect(reading.show).not.toHaveBeenCalled();
    // The button under the focus turns into Back to chat: the focus moves on to the entry the document came from.
    expect(reading.focusAfter).toHaveBeenCalledOnce();

    const listing = context();
    panelView(documentsView(open), listing).back!.onClick();
    expect(listing.show).toHaveBeenCalledWith(conversationView);
  });

  it("Chat history and New chat are both a new chat, each with its own place for the focus", () => {
    const chat = context();
    const parts = panelView(conversationView, chat);
    parts.back!.onClick();
    expect(chat.onHistory).toHaveBeenCalledOnce();
    parts.actions.find((a) => a.label === "New chat")!.onClick();
    expect(chat.onNewChat).toHaveBeenCalledOnce();
  });

  it("Documents, pressed in the documents, toggles between them and the conversation with a new reader each time", () => {
    const documents = (view: PanelView, c: PanelViewContext) =>
      panelView(view, c).actions.find((a) => a.label === panelTexts.en.documents)!;
    const fromChat = context();
    expect(documents(conversationView, fromChat).pressed).toBe(false);
    documents(conversationView, fromChat).onClick();
    documents(conversationView, fromChat).onClick();
    const [[first], [second]] = vi.mocked(fromChat.show).mock.calls;
    expect(first).toMatchObject({ kind: "documents", reader: { client: expect.anything() } });
    expect(first.kind === "documents" && second.kind === "documents" && first.reader !== second.reader).toBe(true);

    const fromDocuments = context();
    expect(documents(first, fromDocuments).pressed).toBe(true);
    documents(first, fromDocuments).onClick();
    expect(fromDocuments.show).toHaveBeenCalledWith(conversationView);
  });

  it("opens again as it closed, the documents from their list", () => {
    expect(reopenedView(conversationView, "k")).toBe(conversationView);
    const open = reader(true);
    const reopened = reopenedView(documentsView(open), "k");
    expect(reopened.kind === "documents" && reopened.reader !== open).toBe(true);
    expect(reopened.kind === "documents" && reopened.reader.getState().selection).toBeNull();
  });
});

import { describe, expect, it, vi } from "vitest";
import type { ConversationAreaProps } from "./ConversationArea";
import {
  conversationView,
  documentsView,
  panelView,
  toggleDocuments,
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
    newChatDisabled: false,
    readerBack: null,
    onReaderBack: () => undefined,
    ...change,
  };
}

describe("panel views", () => {
  const cases: [string, PanelView, Partial<PanelViewContext>, string | null, string, boolean, string[]][] = [
    // name, view, context, back, title, conversation in sight, own buttons
    ["a conversation", conversationView, {}, "Chat history", "Pump check", true, ["New chat"]],
    ["an untitled conversation", conversationView, { title: "" }, "Chat history", "New chat", true, ["New chat"]],
    ["the start view", conversationView, { startView: true }, null, "New chat", true, ["New chat"]],
    ["the documents", documentsView, {}, "Back to chat", "Documents", false, []],
    ["a document", documentsView, { readerBack: () => undefined }, "Back to documents", "Documents", false, []],
    ["the documents in Chinese", documentsView, { language: "zh" }, "返回对话", "文档", false, []],
  ];
  it.each(cases)("%s", (_name, view, change, back, title, attention, actions) => {
    const parts = panelView(view, context(change));
    expect(parts.back?.label ?? null).toBe(back);
    expect(parts.title).toBe(title);
    expect(parts.attention).toBe(attention);
    expect(parts.actions.map((a) => a.label)).toEqual(actions);
  });

  it("goes back from a document to the list, and from the list to the conversation", () => {
    const closeDocument = vi.fn();
    const reading = context({ readerBack: closeDocument });
    panelView(documentsView, reading).back!.onClick();
    expect(closeDocument).toHaveBeenCalledOnce();
    expect(reading.show).not.toHaveBeenCalled();

    const listing = context();
    panelView(documentsView, listing).back!.onClick();
    expect(listing.show).toHaveBeenCalledWith(conversationView);
  });

  it("Documents toggles between the documents and the conversation", () => {
    expect(toggleDocuments(conversationView)).toEqual(documentsView);
    expect(toggleDocuments(documentsView)).toEqual(conversationView);
  });
});

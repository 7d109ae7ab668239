import { describe, expect, it } from "vitest";
import { INPUT_SCROLL_MS, StickyScroll, type ScrollBox } from "./conversation-scroll";

// A box of 1,000 px content in a 200 px view, pinned to its end, then moved 300 px up by something.
function movedUp(sticky: StickyScroll): ScrollBox {
  const box = { scrollTop: 0, scrollHeight: 1000, clientHeight: 200 };
  sticky.jump(box);
  box.scrollTop = 500;
  return box;
}

describe("StickyScroll", () => {
  it.each([
    { input: "none", at: 5000, leaves: false },
    { input: "wheel", at: 1000 + INPUT_SCROLL_MS / 2, leaves: true },
    { input: "wheel", at: 1000 + INPUT_SCROLL_MS * 2, leaves: false },
    { input: "pointer held", at: 1000 + INPUT_SCROLL_MS * 10, leaves: true },
    { input: "pointer released", at: 1000 + INPUT_SCROLL_MS * 2, leaves: false },
  ])("a move up with $input before it leaves the end: $leaves", ({ input, at, leaves }) => {
    const sticky = new StickyScroll();
    if (input === "wheel") sticky.userInput(1000);
    if (input === "pointer held") sticky.userPointer(true, 1000);
    if (input === "pointer released") {
      sticky.userPointer(true, 500);
      sticky.userPointer(false, 1000);
    }
    const box = movedUp(sticky);
    expect(sticky.onScroll(box, at)).toBe(!leaves);
    expect(box.scrollTop).toBe(leaves ? 500 : 800);
    expect(sticky.sticky).toBe(!leaves);
  });

  it("stays at its end when the content grew before a scroll event during the user's input", () => {
    const sticky = new StickyScroll();
    const box = { scrollTop: 0, scrollHeight: 1000, clientHeight: 200 };
    sticky.jump(box);
    sticky.userInput(0);
    box.scrollHeight = 1300;
    expect(sticky.onScroll(box, 10)).toBe(true);
    expect(box.scrollTop).toBe(1100);
  });

  it("follows again once any scroll brings the box back to its end", () => {
    const sticky = new StickyScroll();
    sticky.userInput(0);
    const box = movedUp(sticky);
    sticky.onScroll(box, 10);
    box.scrollTop = 795;
    expect(sticky.onScroll(box, 5000)).toBe(true);
    box.scrollHeight = 1400;
    sticky.onResize(box);
    expect(box.scrollTop).toBe(1200);
  });

  it("never follows the end of a window that does not reach the latest messages", () => {
    const sticky = new StickyScroll();
    const box = movedUp(sticky);
    sticky.setLive(false);
    box.scrollTop = 800;
    expect(sticky.onScroll(box, 5000)).toBe(false);
    box.scrollHeight = 1400;
    sticky.onResize(box);
    expect(box.scrollTop).toBe(800);
    sticky.setLive(true);
    expect(sticky.onScroll(box, 6000)).toBe(false);
    box.scrollTop = 1200;
    expect(sticky.onScroll(box, 7000)).toBe(true);
  });
});

import { describe, expect, it } from "vitest";
import { readPngSize, screenshotToolResult } from "./capture";

// The signature and the IHDR chunk's start: enough for the size reader.
function pngHead(width: number, height: number, signature = [137, 80, 78, 71, 13, 10, 26, 10]): string {
  const bytes = new Uint8Array(33);
  bytes.set(signature, 0);
  bytes.set([0, 0, 0, 13, 73, 72, 68, 82], 8);
  const view = new DataView(bytes.buffer);
  view.setUint32(16, width);
  view.setUint32(20, height);
  return btoa(String.fromCharCode(...bytes));
}

describe("readPngSize", () => {
  it.each([
    ["a plain header", pngHead(1280, 720), { width: 1280, height: 720 }],
    ["sizes above 2^31 stay unsigned", pngHead(0x80000001, 3), { width: 0x80000001, height: 3 }],
  ])("reads %s", (_name, data, size) => {
    expect(readPngSize(data)).toEqual(size);
  });

  it.each([
    ["too short", pngHead(10, 10).slice(0, 24), "Native screenshot is not a PNG."],
    ["another signature", pngHead(10, 10, [255, 216, 255, 224, 0, 16, 74, 70]), "Native screenshot is not a PNG."],
    ["not base64", "!!!!", "Native screenshot is not a PNG."],
    ["zero width", pngHead(0, 10), "Native screenshot is empty."],
    ["zero height", pngHead(10, 0), "Native screenshot is empty."],
  ])("refuses %s", (_name, data, message) => {
    expect(() => readPngSize(data)).toThrow(message);
  });
});

it("reports the CSS viewport and the image's own size separately", () => {
  const result = screenshotToolResult({
    data: "AAAA",
    mimeType: "image/png",
    url: 'http://127.0.0.1:5/app?q="x"',
    viewport: { width: 640, height: 360 },
    pixels: { width: 1280, height: 720 },
  });
  expect(result.content).toEqual([
    { type: "text", text: 'Page: "http://127.0.0.1:5/app?q=\\"x\\""\nViewport: 640×360\nImage: 1280×720 PNG' },
    { type: "image", data: "AAAA", mimeType: "image/png" },
  ]);
  expect(result.details).toEqual({
    mimeType: "image/png",
    url: 'http://127.0.0.1:5/app?q="x"',
    viewport: { width: 640, height: 360 },
    pixels: { width: 1280, height: 720 },
  });
});

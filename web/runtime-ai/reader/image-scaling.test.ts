import { describe, expect, it } from "vitest";
import { bitmapFirst, declaredImageSize, imageMayMove, maxShownPixels, shownSize } from "./image-scaling";

const bytes = (...parts: (number[] | string)[]) =>
  Uint8Array.from(parts.flatMap((p) => (typeof p === "string" ? [...p].map((c) => c.charCodeAt(0)) : p)));
const be32 = (n: number) => [n >>> 24, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];

describe("declaredImageSize", () => {
  it.each([
    ["PNG", bytes([0x89], "PNG\r\n\x1a\n", be32(13), "IHDR", be32(20000), be32(30000)), 20000, 30000],
    ["GIF", bytes("GIF89a", [0x10, 0x27, 0x20, 0x4e]), 10000, 20000],
    [
      "JPEG after an APP0 segment",
      bytes([0xff, 0xd8, 0xff, 0xe0, 0, 4, 0, 0, 0xff, 0xc0, 0, 17, 8], [0x4e, 0x20, 0x27, 0x10], [3, 0, 0, 0]),
      10000,
      20000,
    ],
    [
      "WebP VP8X",
      bytes("RIFF", [0, 0, 0, 0], "WEBPVP8X", [10, 0, 0, 0, 0, 0, 0, 0], [0x1f, 0x4e, 0, 0x0f, 0x27, 0]),
      20000,
      10000,
    ],
  ])("reads %s", (_kind, head, width, height) => {
    expect(declaredImageSize(head)).toEqual({ width, height });
  });

  it("answers null for what it cannot read", () => {
    expect(declaredImageSize(bytes("<svg/>"))).toBeNull();
    expect(declaredImageSize(bytes([0xff, 0xd8, 0x00]))).toBeNull();
  });
});

describe("shownSize", () => {
  it("keeps small images and scales large ones to the limit, keeping their shape", () => {
    expect(shownSize({ width: 1000, height: 1000 })).toBeNull();
    const scaled = shownSize({ width: 20000, height: 20000 })!;
    expect(scaled.width).toBe(scaled.height);
    expect(scaled.width * scaled.height).toBeLessThanOrEqual(maxShownPixels);
    expect(scaled.width * scaled.height).toBeGreaterThan(maxShownPixels * 0.99);
    expect(shownSize({ width: 40_000, height: 1000 })).toEqual({ width: 10_000, height: 250 });
  });
});

describe("imageMayMove and bitmapFirst", () => {
  const chunk = (kind: string, length = 0) => bytes(be32(length), kind, new Array<number>(length + 4).fill(0));
  const pngOf = (...chunks: Uint8Array[]) =>
    Uint8Array.from([
      ...bytes([0x89], "PNG\r\n\x1a\n", be32(13), "IHDR"),
      ...new Array(17).fill(0),
      ...chunks.flatMap((c) => [...c]),
    ]);
  const gif = (...rest: (number[] | string)[]) => bytes("GIF89a", [0x10, 0, 0x10, 0], ...rest);
  const webp = (flags: number) =>
    bytes("RIFF", [0, 0, 0, 0], "WEBPVP8X", [10, 0, 0, 0, flags, 0, 0, 0], [15, 0, 0, 15, 0, 0]);

  it.each([
    ["a still GIF", gif([0x2c]), false],
    ["a looping GIF", gif([0x21, 0xff, 0x0b], "NETSCAPE2.0"), true],
    ["a still PNG", pngOf(chunk("IDAT", 2), chunk("acTL", 8)), false],
    ["an animated PNG", pngOf(chunk("acTL", 8), chunk("IDAT", 2)), true],
    ["a still WebP", webp(0x10), false],
    ["an animated WebP", webp(0x12), true],
    ["a JPEG", bytes([0xff, 0xd8, 0xff, 0xe0]), false],
  ])("%s may move: %s", (_kind, image, moves) => {
    expect(imageMayMove(image)).toBe(moves);
  });

  it("draws stills and whatever is too large on a canvas, and leaves a small moving image to its img", () => {
    expect(bitmapFirst(gif([0x2c]))).toBe(true);
    expect(bitmapFirst(gif([0x21, 0xff, 0x0b], "NETSCAPE2.0"))).toBe(false);
    const hugeLoop = bytes("GIF89a", [0x10, 0x27, 0x10, 0x27], [0x21, 0xff, 0x0b], "NETSCAPE2.0");
    expect(bitmapFirst(hugeLoop)).toBe(true);
  });
});

import { describe, expect, it } from "vitest";
import { pdfRenderSize } from "./PdfDocumentView";

describe("pdfRenderSize", () => {
  it.each([
    // page w × h, available width, zoom, device ratio → CSS width, device-pixel ratio
    [612, 792, 276, 2, 1, 552, 1],
    [612, 792, 276, 1, 3, 276, 2], // the ratio never passes 2
    [100, 100, 900, 1, 1, 200, 1], // fitted scale at most twice the natural size
    [612, 792, 900, 2, 2, 1800, Math.sqrt(8_000_000 / (1800 * 2329.41))], // 8,000,000-pixel cap
  ])("%d × %d in %d px at %d× and ratio %d", (w, h, width, zoom, dpr, cssWidth, ratio) => {
    const size = pdfRenderSize(w, h, width, zoom, dpr);
    expect(size.cssWidth).toBeCloseTo(cssWidth, 1);
    expect(size.ratio).toBeCloseTo(ratio, 3);
    expect(size.pixelWidth * size.pixelHeight).toBeLessThanOrEqual(8_000_000 + size.pixelWidth + size.pixelHeight + 1);
  });
});

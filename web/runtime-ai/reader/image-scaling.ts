// A document image is decoded to a bitmap and drawn on a canvas, which no page policy governs
// (an img from a data: URL is refused by an img-src without data:). One too large to show at its
// own size is decoded straight to a scaled-down bitmap (in the page: a worker from an object URL
// is what strict page policies refuse).

// Images with more pixels than this are shown scaled to about this many.
export const maxShownPixels = 2_500_000;

export interface ImageSize {
  width: number;
  height: number;
}

function u16(b: Uint8Array, at: number, little = false): number {
  return little ? b[at] | (b[at + 1] << 8) : (b[at] << 8) | b[at + 1];
}

function u32(b: Uint8Array, at: number): number {
  return ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;
}

// The size an image's header declares (PNG, GIF, JPEG, WebP), null when it
// says none in its first bytes.
export function declaredImageSize(b: Uint8Array): ImageSize | null {
  if (b.length >= 24 && u32(b, 0) === 0x89504e47 && u32(b, 12) === 0x49484452) {
    return { width: u32(b, 16), height: u32(b, 20) };
  }
  if (b.length >= 10 && b[0] === 0x47 && b[1] === 0x49 && b[2] === 0x46) {
    return { width: u16(b, 6, true), height: u16(b, 8, true) };
  }
  if (b.length >= 30 && u32(b, 0) === 0x52494646 && u32(b, 8) === 0x57454250 && u32(b, 12) === 0x56503858) {
    const w = 1 + (b[24] | (b[25] << 8) | (b[26] << 16));
    const h = 1 + (b[27] | (b[28] << 8) | (b[29] << 16));
    return { width: w, height: h };
  }
  if (b.length >= 4 && b[0] === 0xff && b[1] === 0xd8) {
    for (let at = 2; at + 9 < b.length;) {
      if (b[at] !== 0xff) return null;
      const marker = b[at + 1];
      if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
        return { width: u16(b, at + 7), height: u16(b, at + 5) };
      }
      at += 2 + u16(b, at + 2);
    }
  }
  return null;
}

export function shownSize(size: ImageSize): ImageSize | null {
  const pixels = size.width * size.height;
  if (pixels <= maxShownPixels) return null;
  const scale = Math.sqrt(maxShownPixels / pixels);
  return { width: Math.max(1, Math.floor(size.width * scale)), height: Math.max(1, Math.floor(size.height * scale)) };
}

// Whether the image may be more than one picture: an animated GIF (its looping block), PNG (an
// animation control chunk before the image data) or WebP (the animation flag). A bitmap holds one.
export function imageMayMove(b: Uint8Array): boolean {
  if (b.length >= 6 && b[0] === 0x47 && b[1] === 0x49 && b[2] === 0x46) {
    return findAscii(b, "NETSCAPE2.0") || findAscii(b, "ANIMEXTS1.0");
  }
  if (b.length >= 16 && u32(b, 0) === 0x89504e47) {
    for (let at = 8; at + 8 <= b.length; at += 12 + u32(b, at)) {
      const kind = String.fromCharCode(b[at + 4], b[at + 5], b[at + 6], b[at + 7]);
      if (kind === "acTL") return true;
      if (kind === "IDAT") return false;
    }
    return false;
  }
  if (b.length >= 21 && u32(b, 0) === 0x52494646 && u32(b, 8) === 0x57454250 && u32(b, 12) === 0x56503858) {
    return (b[20] & 0x02) !== 0;
  }
  return false;
}

function findAscii(b: Uint8Array, text: string): boolean {
  const codes = [...text].map((c) => c.charCodeAt(0));
  search: for (let at = 0; at + codes.length <= b.length; at++) {
    for (let i = 0; i < codes.length; i++) if (b[at + i] !== codes[i]) continue search;
    return true;
  }
  return false;
}

// The image decoded to a bitmap, scaled down when its header declares too many pixels. Decoding
// bytes is no image load: no page policy's img-src applies. Null when the engine makes no bitmap
// of it (SVG, say) and it is small enough to be shown as it is.
export async function imageBitmap(mimeType: string, bytes: Uint8Array<ArrayBuffer>): Promise<ImageBitmap | null> {
  const declared = declaredImageSize(bytes.subarray(0, 64 * 1024));
  const scaled = declared === null ? null : shownSize(declared);
  const blob = new Blob([bytes], { type: mimeType });
  try {
    if (scaled === null) return await createImageBitmap(blob);
    return await createImageBitmap(blob, {
      resizeWidth: scaled.width,
      resizeHeight: scaled.height,
      resizeQuality: "medium",
    });
  } catch (error) {
    if (scaled === null) return null;
    const why = error instanceof Error ? error.message : String(error);
    throw new Error(`Unable to show a ${declared!.width} x ${declared!.height} image: ${why}`);
  }
}

// Whether the bitmap path is the one for these bytes: always for an image too large to show at
// its own size, never for one that may move (its img keeps it moving where the page allows).
export function bitmapFirst(bytes: Uint8Array): boolean {
  const declared = declaredImageSize(bytes.subarray(0, 64 * 1024));
  return (declared !== null && shownSize(declared) !== null) || !imageMayMove(bytes);
}

// A document image too large to show at its own size is decoded straight to a
// scaled-down bitmap (the engine's asynchronous decoding, in the page: a worker
// from an object URL is what strict page policies refuse) and shown as a PNG.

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

function headBytes(base64: string): Uint8Array {
  const head = atob(
    base64
      .slice(0, 64 * 1024)
      .replace(/=+$/, "")
      .slice(0, 64 * 1024 - ((64 * 1024) % 4)),
  );
  return Uint8Array.from(head, (c) => c.charCodeAt(0));
}

async function scaledInPage(mimeType: string, data: string, size: ImageSize, signal: AbortSignal): Promise<string> {
  const failure = (why: unknown) =>
    new Error(
      `Unable to show a ${size.width} x ${size.height} image: ${why instanceof Error ? why.message : String(why)}`,
    );
  let bitmap: ImageBitmap;
  try {
    const binary = atob(data);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    bitmap = await createImageBitmap(new Blob([bytes], { type: mimeType }), {
      resizeWidth: size.width,
      resizeHeight: size.height,
      resizeQuality: "medium",
    });
  } catch (error) {
    signal.throwIfAborted();
    throw failure(error);
  }
  try {
    signal.throwIfAborted();
    const canvas = document.createElement("canvas");
    canvas.width = size.width;
    canvas.height = size.height;
    canvas.getContext("2d")!.drawImage(bitmap, 0, 0);
    return canvas.toDataURL("image/png");
  } catch (error) {
    signal.throwIfAborted();
    throw failure(error);
  } finally {
    bitmap.close();
  }
}

// The source to show a manual image with: its own bytes when small enough,
// else a scaled copy.
export async function shownImageSource(mimeType: string, data: string, signal: AbortSignal): Promise<string> {
  const declared = declaredImageSize(headBytes(data));
  const scaled = declared === null ? null : shownSize(declared);
  if (scaled === null) return `data:${mimeType};base64,${data}`;
  return scaledInPage(mimeType, data, scaled, signal);
}

// WebKitGTK sets a font up the first time text needs it in a new size, weight,
// style or numeric form, and looks up each family of the stack that is not
// installed again for it: 10–20 ms a face on a machine with few fonts, where a
// generic family takes 2–3 ms. The first conversation shown would meet several
// in one task. The launcher lays them out hidden soon after the page's load,
// one face per task; the engine keeps them for the process's later pages.

// The assistant's text styles, by their classes (the launcher's sheet holds them too).
const warmedFaces = [
  "text-sm font-medium",
  "text-sm font-semibold",
  "text-sm font-bold",
  "text-sm italic",
  "text-xs",
  "text-xs tabular-nums",
  "text-xs font-medium",
  "font-mono text-xs",
  "font-mono text-sm",
  "text-base font-semibold",
  "text-lg font-semibold",
  "text-xl font-semibold",
  "text-2xl font-semibold",
  "text-3xl font-semibold",
] as const;

// Lays the faces out in `container` one per task, from `afterMs` on; the answer stops it.
export function warmFaces(container: HTMLElement, afterMs: number): () => void {
  let next = 0;
  let timer = setTimeout(function step() {
    const face = warmedFaces[next++];
    if (face === undefined || !container.isConnected) return;
    const sample = container.ownerDocument.createElement("span");
    sample.className = face;
    sample.setAttribute("aria-hidden", "true");
    sample.style.cssText = "position:absolute;top:0;left:0;visibility:hidden;pointer-events:none;white-space:nowrap";
    sample.textContent = "Aa 09";
    container.appendChild(sample);
    // Laid out in this task: the face is set up here, not in the task that next shows it.
    sample.getBoundingClientRect();
    sample.remove();
    timer = setTimeout(step, 0);
  }, afterMs);
  return () => clearTimeout(timer);
}

// What a key press types, for the code that keeps keys while a view comes: the
// launcher's (plain DOM, in the page load's script) and the panel's.

// A character typed as text: no shortcut, no named key ("Enter", "ArrowLeft"), no input-method step.
export function typedText(event: KeyboardEvent): string | null {
  if (event.ctrlKey || event.metaKey || event.altKey || event.isComposing) return null;
  return [...event.key].length === 1 ? event.key : null;
}

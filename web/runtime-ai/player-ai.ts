// Placeholder for the in-page assistant: mounts only in an http(s) top-level
// document that has the page bridge, once per document.
(function () {
  const win = window as unknown as Window & { __playerAiMounted?: boolean; quinletPlayer?: unknown };
  let topLevel = false;
  try {
    topLevel = win.top === win;
  } catch {
    topLevel = false;
  }
  const protocol = win.location.protocol;
  if (!topLevel || (protocol !== "http:" && protocol !== "https:")) return;
  if (win.quinletPlayer === undefined || win.quinletPlayer === null) return;
  if (win.__playerAiMounted) return;
  win.__playerAiMounted = true;
})();

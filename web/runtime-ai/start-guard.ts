// What the build wraps the assistant script in: the assistant never takes a working page away.
// The page's own scripts ran before the assistant and may have replaced built-ins that the
// assistant and its libraries rely on (polyfills, old libraries); then, or when its start fails
// anyway, it says so in one console line and leaves the page as it was. A classic script: one
// function expression, which the build calls with the assistant's code.
(function (start: () => void): void {
  const NOT_AVAILABLE = "Player AI is not available on this page: ";

  function say(text: string): void {
    try {
      console.warn(NOT_AVAILABLE + text);
    } catch {
      // the page replaced the console too: stay silent
    }
  }

  // Each check: what it is called, and whether it behaves as built in. A throw counts as a failure.
  const checks: [string, () => boolean][] = [
    [
      "Array.prototype.push",
      () => {
        const list: number[] = [];
        return list.push(1, 2) === 2 && list.length === 2 && list[1] === 2;
      },
    ],
    ["JSON.stringify", () => JSON.stringify({ a: [1, "b"] }) === '{"a":[1,"b"]}'],
    [
      "Element.prototype.attachShadow",
      () => {
        const host = document.createElement("div");
        const shadow = host.attachShadow({ mode: "closed" });
        return shadow instanceof ShadowRoot && shadow.host === host;
      },
    ],
    [
      "EventTarget.prototype.addEventListener",
      () => {
        const target = new EventTarget();
        let heard = false;
        target.addEventListener("quinlet-check", () => {
          heard = true;
        });
        target.dispatchEvent(new Event("quinlet-check"));
        return heard;
      },
    ],
  ];

  for (const [name, behaves] of checks) {
    let ok = false;
    try {
      ok = behaves();
    } catch {
      ok = false;
    }
    if (!ok) {
      say(`${name} does not behave as built in.`);
      return;
    }
  }
  try {
    start();
  } catch (failure) {
    say(`its start failed (${failure instanceof Error ? failure.message : String(failure)}).`);
  }
});

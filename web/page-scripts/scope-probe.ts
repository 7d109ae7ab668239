// Template evaluated by the Player in a runtime page. The native side replaces
// the two tokens below with JSON string literals (see web/README.md); the
// build checks that they survive as written.
declare const __QUINLET_SCOPE_VALIDATION_ID__: string;
declare const __QUINLET_SCOPE_HANDLER_NAME__: string;

(async () => {
  let report: import("../shared/table-keys").KeyedBy<
    "PlayerScopeReport",
    { validationId: string; currentKey: string } | { validationId: string; error: string }
  >;
  try {
    // Against the page's own address: a <base> element must not send the probe elsewhere.
    const response = await fetch(new URL("/api/deployment", window.location.href), {
      method: "GET",
      credentials: "include",
    });
    if (!response.ok) throw new Error("Runtime deployment scope failed: " + response.status);
    const body: unknown = await response.json();
    const deployment = body === null || body === undefined ? undefined : (body as { deployment?: unknown }).deployment;
    const key =
      deployment === null || deployment === undefined ? undefined : (deployment as { currentKey?: unknown }).currentKey;
    report = { validationId: __QUINLET_SCOPE_VALIDATION_ID__, currentKey: typeof key === "string" ? key : "" };
  } catch (failure) {
    report = {
      validationId: __QUINLET_SCOPE_VALIDATION_ID__,
      error: failure instanceof Error ? failure.message : String(failure),
    };
  }
  await (
    window as unknown as { quinletPlayer: { call(name: string, ...args: unknown[]): Promise<unknown> } }
  ).quinletPlayer.call(__QUINLET_SCOPE_HANDLER_NAME__, report);
})();

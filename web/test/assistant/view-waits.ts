// Waits on the assistant controller's view that fail at once, with the view's error text, when the
// view shows an error before the state awaited: a broken run says why rather than running into the
// test's time limit. A state that holds wins over an error shown beside it, so a wait may await an
// error too (`(v) => v.errorText !== null`).
import type { Page } from "playwright-core";
import type { AssistantController, AssistantView } from "../../runtime-ai/agent/assistant-controller";

const failure = (errorText: string) => new Error(`The assistant's view shows an error: ${errorText}`);

// In the test's own process: resolves with the view once `holds` it, told of every change.
export function untilView(
  controller: Pick<AssistantController, "getView" | "subscribe">,
  holds: (view: AssistantView) => boolean,
): Promise<AssistantView> {
  return new Promise((resolve, reject) => {
    let unsubscribe = () => {};
    const look = () => {
      const view = controller.getView();
      if (holds(view)) resolve(view);
      else if (view.errorText !== null) reject(failure(view.errorText));
      else return;
      unsubscribe();
    };
    unsubscribe = controller.subscribe(look);
    look();
  });
}

// In a page: `viewOf` and `holds` run there (no closure reaches them; `arg` is handed over).
export async function untilPageView<A = undefined>(
  page: Page,
  viewOf: () => AssistantView,
  holds: (view: AssistantView, arg: A) => boolean,
  options: { arg?: A; timeout?: number } = {},
): Promise<void> {
  const handle = await page.waitForFunction(
    ({ viewOf, holds, arg }) => {
      const view = (0, eval)(`(${viewOf})`)() as AssistantView;
      if ((0, eval)(`(${holds})`)(view, arg)) return { held: true, errorText: null };
      return view.errorText === null ? false : { held: false, errorText: view.errorText };
    },
    { viewOf: viewOf.toString(), holds: holds.toString(), arg: options.arg },
    options.timeout === undefined ? undefined : { timeout: options.timeout },
  );
  // A wait resolves only with a value that is not false.
  const answer = (await handle.jsonValue()) as { held: boolean; errorText: string | null };
  if (!answer.held) throw failure(answer.errorText ?? "");
}

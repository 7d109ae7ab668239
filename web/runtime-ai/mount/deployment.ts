// The deployment key of the app that the page shows. Only app pages have one:
// the root and /pages/<name>, with at most one trailing slash.
const APP_PAGE = /^\/(?:pages\/[^/]+\/?)?$/;

export function isAppPagePath(pathname: string): boolean {
  return APP_PAGE.test(pathname);
}

// The panel opens once the key is known: a runtime that takes the request and
// never answers must not hold it closed for good. The lookup fails after this
// long, with the failure shown in the panel, and the next page event asks again.
export const DEPLOYMENT_LOOKUP_LIMIT_MS = 60_000;

async function deploymentText(): Promise<{ status: number; text: string }> {
  const overdue = new AbortController();
  const timer = setTimeout(() => overdue.abort(), DEPLOYMENT_LOOKUP_LIMIT_MS);
  try {
    const response = await fetch("/api/deployment", { credentials: "include", signal: overdue.signal });
    return { status: response.status, text: await response.text() };
  } catch (error) {
    if (overdue.signal.aborted)
      throw new Error(`Deployment lookup got no answer within ${DEPLOYMENT_LOOKUP_LIMIT_MS / 1000} s.`);
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

export async function readDeploymentKey(location: Location = window.location): Promise<string | null> {
  if (!isAppPagePath(location.pathname)) return null;
  const { status, text } = await deploymentText();
  if (status < 200 || status > 299) {
    throw new Error(`Deployment lookup failed: HTTP ${status}`);
  }
  const answer: unknown = JSON.parse(text);
  const deployment = (answer as { deployment?: unknown } | null)?.deployment;
  const key = (deployment as { currentKey?: unknown } | null | undefined)?.currentKey;
  return key === undefined || key === null ? null : (key as string);
}

// The deployment key of the app that the page shows. Only app pages have one:
// the root and /pages/<name>, with at most one trailing slash.
const APP_PAGE = /^\/(?:pages\/[^/]+\/?)?$/;

export function isAppPagePath(pathname: string): boolean {
  return APP_PAGE.test(pathname);
}

export async function readDeploymentKey(location: Location = window.location): Promise<string | null> {
  if (!isAppPagePath(location.pathname)) return null;
  const response = await fetch("/api/deployment", { credentials: "include" });
  if (response.status < 200 || response.status > 299) {
    throw new Error(`Deployment lookup failed: HTTP ${response.status}`);
  }
  const answer: unknown = JSON.parse(await response.text());
  const deployment = (answer as { deployment?: unknown } | null)?.deployment;
  const key = (deployment as { currentKey?: unknown } | null | undefined)?.currentKey;
  return key === undefined || key === null ? null : (key as string);
}

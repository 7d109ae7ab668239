/** The agent test page (agent-page-entry.ts) as one classic script; answers its text. */
export function bundleAgentEntry(): Promise<string>;

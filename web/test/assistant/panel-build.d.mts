export function buildPanelFixture(): Promise<string>;

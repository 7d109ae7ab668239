/** Builds the reader fixture script as the assistant script is built; answers its text. */
export function buildReaderFixture(): Promise<string>;

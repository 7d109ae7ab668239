// Runs every case of the table through url-parse and through Node's WHATWG URL, and reports where
// they disagree: success or failure everywhere, href and origin for http and https, scheme and
// origin for every other scheme.
//   node url_differential.mjs URL_PARSE_BINARY CASES_JSON
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';

const [probe, tablePath] = process.argv.slice(2);
const table = JSON.parse(readFileSync(tablePath, 'utf8'));

function reference(input, base) {
  try {
    const url = base === undefined ? new URL(input) : new URL(input, base);
    return { ok: true, scheme: url.protocol.slice(0, -1), href: url.href, origin: url.origin };
  } catch {
    return { ok: false };
  }
}

function ours(input, base) {
  const run = spawnSync(probe, base === undefined ? [input] : [input, base], { encoding: 'utf8' });
  if (run.error) throw run.error;
  const lines = run.stdout.split('\n');
  if (run.status !== 0) {
    if (run.status !== 1 || lines[0] !== 'failure') throw new Error(`url-parse ended with ${run.status}: ${run.stderr}`);
    return { ok: false };
  }
  const [href, origin] = lines;
  return { ok: true, scheme: href.slice(0, href.indexOf(':')), href, origin };
}

let passed = 0;
let failed = 0;
for (const entry of table) {
  if (typeof entry === 'string') continue; // a section title
  const [input, base] = entry;
  const want = reference(input, base);
  const got = ours(input, base);
  let same = want.ok === got.ok;
  if (same && want.ok) {
    const web = want.scheme === 'http' || want.scheme === 'https';
    same = want.scheme === got.scheme && want.origin === got.origin && (!web || want.href === got.href);
  }
  if (same) {
    passed += 1;
  } else {
    failed += 1;
    console.log(`MISMATCH ${JSON.stringify(entry)}\n  node:      ${JSON.stringify(want)}\n  url-parse: ${JSON.stringify(got)}`);
  }
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);

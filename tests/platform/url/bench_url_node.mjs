// Times Node's URL on the inputs given as arguments: the same measures as bench_url's.
const inputs = process.argv.slice(2);

function perOperation(run) {
  let rounds = 1000;
  for (;;) {
    const start = process.hrtime.bigint();
    for (let i = 0; i < rounds; i += 1) run();
    const elapsed = Number(process.hrtime.bigint() - start);
    if (elapsed > 5e8) return elapsed / rounds;
    rounds *= 2;
  }
}

let sink = 0;
const typical = perOperation(() => {
  for (const input of inputs) sink += new URL(input).href.length;
});
const base = new URL('https://runtime.local:8443');
const join = perOperation(() => {
  sink += new URL('api/system/runtime-host', base).href.length;
});
const idna = perOperation(() => {
  sink += new URL(inputs[inputs.length - 1]).href.length;
});
console.log(`node ${process.version} URL (reference):`);
console.log(`  ParseTypical     ${typical.toFixed(0)} ns per round of ${inputs.length} (${((inputs.length * 1e9) / typical / 1e6).toFixed(2)}M items/s)`);
console.log(`  JoinRuntimeHost  ${join.toFixed(0)} ns`);
console.log(`  ParseIdnaHost    ${idna.toFixed(0)} ns`);
if (sink === 0) console.log('');

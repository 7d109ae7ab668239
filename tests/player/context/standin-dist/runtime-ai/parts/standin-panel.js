export default async function () { return { standin: true }; }

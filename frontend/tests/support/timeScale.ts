// How long the tests wait for another process: the test host, Chromium. A build that runs
// several times slower than the ordinary one (the sanitizer builds) sets
// VELMORA_TEST_TIME_SCALE to a whole number, and every such limit is stretched by it, as
// the C++ tests' helpers do. Only the limits grow: a wait still ends as soon as what it
// waits for has happened.
function factor(text: string | undefined): number {
  const value = text !== undefined && /^\d+$/.test(text) ? Number(text) : 0;
  return value > 0 ? value : 1;
}

export const TIME_SCALE = factor(process.env.VELMORA_TEST_TIME_SCALE);

// `ms` times VELMORA_TEST_TIME_SCALE (1 when unset or not a whole number above 0).
export function scaled(ms: number): number {
  return ms * TIME_SCALE;
}

// The post-recording progress panel's clear operation, as the stop-and-save sequence uses
// it.
export function clearProgressPanel(): void {}

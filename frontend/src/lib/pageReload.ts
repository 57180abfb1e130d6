// Reloads the page (the onboarding's end). An object, so tests can watch the call: the
// test document cannot reload.
export const pageReload = {
  reload(): void {
    window.location.reload();
  },
};

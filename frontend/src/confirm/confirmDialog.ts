// `confirmDialog`: asks the user to confirm something in the window's one confirmation
// dialog. Resolves true when confirmed; false when cancelled, closed, replaced by a
// newer request, or when the window has no dialog host.

export interface ConfirmOptions {
  title: string;
  description?: string;
  confirmLabel?: string; // "OK" when absent
  cancelLabel?: string; // "Cancel" when absent
  destructive?: boolean; // the confirm button in the destructive style
}

export interface ConfirmRequest {
  options: ConfirmOptions;
  settle: (confirmed: boolean) => void;
}

// The host shows one request at a time; a new request replaces the shown one.
type Host = (request: ConfirmRequest | null) => void;

let host: Host | null = null;
let pending: ConfirmRequest | null = null;

export const NO_HOST_TEXT = "confirmDialog called without a mounted ConfirmDialogHost";

// Called by the host when it mounts; returns the function it calls when it unmounts.
export function registerConfirmHost(show: Host): () => void {
  host = show;
  return () => {
    if (host !== show) return;
    host = null;
    pending?.settle(false);
  };
}

export function confirmDialog(options: ConfirmOptions): Promise<boolean> {
  if (!host) {
    console.error(NO_HOST_TEXT);
    return Promise.resolve(false);
  }
  pending?.settle(false);
  const show = host;
  return new Promise<boolean>((resolve) => {
    const request: ConfirmRequest = {
      options,
      settle: (confirmed) => {
        if (pending !== request) return;
        pending = null;
        show(null);
        resolve(confirmed);
      },
    };
    pending = request;
    show(request);
  });
}

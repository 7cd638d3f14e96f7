// Opens a link outside the application: through the desktop host's bound
// method when the page runs inside it, else as a new engine window.

const allowedProtocols = new Set(['http:', 'https:', 'mailto:']);

type HostMethod = (url: string) => Promise<unknown> | unknown;

function hostOpener(): HostMethod | null {
  const ns = (globalThis as { bindings?: unknown }).bindings as
    | { desktop?: { App?: { OpenInBrowser?: unknown } } }
    | undefined;
  const method = ns?.desktop?.App?.OpenInBrowser;
  return typeof method === 'function' ? (method as HostMethod) : null;
}

export function isOpenableUrl(url: string): boolean {
  try {
    return allowedProtocols.has(new URL(url).protocol);
  } catch {
    return false;
  }
}

export function openExternal(url: string): void {
  if (!isOpenableUrl(url)) return;
  const open = hostOpener();
  if (open) {
    // Fire and forget: the host reports nothing back.
    Promise.resolve()
      .then(() => open(url))
      .catch(() => {});
    return;
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}

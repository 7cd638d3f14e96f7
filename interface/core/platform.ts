// Facts about the engine that seed the initial tree. Reading them is slow in
// some engines (Notification.permission, matchMedia), so a store reads them
// once when it is created and its reducers only ever see the copy.

export interface PlatformFacts {
  readonly notificationsGranted: boolean;
  readonly prefersDark: boolean;
  readonly windowWidth: number;
  readonly online: boolean;
}

export function prefersDark(): boolean {
  const w = (globalThis as { matchMedia?: (q: string) => { matches: boolean } }).matchMedia;
  try {
    return typeof w === 'function' && w('(prefers-color-scheme: dark)').matches;
  } catch {
    return false;
  }
}

export function readPlatform(): PlatformFacts {
  const g = globalThis as {
    Notification?: { permission?: string };
    innerWidth?: number;
    navigator?: { onLine?: boolean };
  };
  return {
    notificationsGranted: g.Notification?.permission === 'granted',
    prefersDark: prefersDark(),
    windowWidth: typeof g.innerWidth === 'number' ? g.innerWidth : 0,
    online: g.navigator?.onLine !== false,
  };
}

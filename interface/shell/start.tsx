import { createRoot } from 'react-dom/client';

// Mounts the interface. The sign-in flow and the main frame replace the
// loading placeholder once start-up can decide which one to show.
export function startApp(container: HTMLElement): void {
  createRoot(container).render(<div className="app-loading" aria-busy="true" />);
}

// @vitest-environment jsdom
import { afterEach, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useLayoutEffect, useState, type ReactNode } from 'react';
import { ErrorBoundary } from './ErrorBoundary';
import { ISSUE_TRACKER_URL } from './ErrorScreen';
import { applyBodyTheme, clearBodyTheme } from './themes';

afterEach(() => {
  cleanup();
  delete (globalThis as { bindings?: unknown }).bindings;
  vi.restoreAllMocks();
});

function Bomb(): never {
  throw new Error('boom');
}

function Fuse() {
  const [lit, setLit] = useState(false);
  return lit ? <Bomb /> : <button onClick={() => setLit(true)}>light</button>;
}

it('replaces everything inside with the error screen once rendering fails, for good', async () => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  const { container, rerender } = render(
    <ErrorBoundary>
      <p>before</p>
      <Fuse />
    </ErrorBoundary>,
  );
  expect(screen.getByText('before')).toBeTruthy();
  fireEvent.click(screen.getByText('light'));
  expect(container.querySelector('.error-message')).not.toBeNull();
  expect(screen.queryByText('before')).toBeNull();
  expect(screen.getByRole('heading').textContent).toBe('Oops!');
  expect(container.textContent).toContain("We're sorry — something went wrong. Please refresh or try again later.");
  expect(screen.getByRole('button').textContent).toBe('Refresh application');
  expect(container.querySelector('.error-message__footnote')!.textContent).toMatch(/^If the problem persists, please .+\.$/);

  // Rendering healthy children again does not bring them back.
  rerender(
    <ErrorBoundary>
      <p>after</p>
    </ErrorBoundary>,
  );
  expect(screen.queryByText('after')).toBeNull();
});

it('opens the issue tracker through the host', async () => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  const opened: string[] = [];
  (globalThis as { bindings?: unknown }).bindings = {
    desktop: { App: { OpenInBrowser: async (url: string) => void opened.push(url) } },
  };
  const open = vi.spyOn(window, 'open').mockImplementation(() => null);
  render(
    <ErrorBoundary>
      <Bomb />
    </ErrorBoundary>,
  );
  fireEvent.click(screen.getByRole('link'));
  await Promise.resolve();
  await Promise.resolve();
  expect(opened).toEqual([ISSUE_TRACKER_URL]);
  expect(open).not.toHaveBeenCalled();
});

it('keeps the theme of the application that failed', () => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  // A component that themes the body while mounted, as the application does.
  function Themed({ children }: { children: ReactNode }) {
    useLayoutEffect(() => {
      applyBodyTheme('dark', 'solarized');
      return clearBodyTheme;
    }, []);
    return <>{children}</>;
  }
  function Later() {
    const [lit, setLit] = useState(false);
    return lit ? <Bomb /> : <button onClick={() => setLit(true)}>light</button>;
  }
  render(
    <ErrorBoundary>
      <Themed>
        <Later />
      </Themed>
    </ErrorBoundary>,
  );
  fireEvent.click(screen.getByText('light'));
  expect(screen.getByRole('heading').textContent).toBe('Oops!');
  expect([document.body.dataset.theme, document.body.dataset.scheme]).toEqual(['dark', 'solarized']);
});

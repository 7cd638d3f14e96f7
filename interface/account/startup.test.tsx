// @vitest-environment jsdom
import 'fake-indexeddb/auto';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { createServer, type Socket } from 'node:net';
import { startApp } from './startup';
import { SERVER_URL_KEY } from './server-url';
import { STORED_USER_KEY } from './stored-user';
import { scriptedServer, type ScriptedServer, stubHostBinding } from './test-server';

let server: ScriptedServer;
let host: ReturnType<typeof stubHostBinding>;
let container: HTMLElement;

beforeAll(async () => {
  server = await scriptedServer();
});
afterAll(() => server.close());

beforeEach(() => {
  localStorage.clear();
  server.seen.length = 0;
  host = stubHostBinding();
  container = document.createElement('div');
  document.body.append(container);
});

afterEach(() => {
  container.remove();
  host.remove();
  vi.restoreAllMocks();
});

const start = () => act(() => startApp(container));
const headingText = () => container.querySelector('h1')?.textContent;

// The application's code is imported once signed in; a busy machine takes a while to load it.
const APPLICATION_LOAD = { timeout: 15_000 };

describe('start-up', () => {
  it('shows the warning screen and stops when local storage cannot be written', async () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    let failure: unknown;
    await act(() => startApp(container).catch((error: unknown) => void (failure = error)));
    expect(String(failure)).toContain('Quillet is missing required dependencies: localStorage');
    expect(container.textContent).toContain('Quillet depends on a few web technologies to operate.');
    expect(container.querySelector('li')!.textContent).toBe('⚠️ localStorage - missing');
  });

  it('shows the connect screen when no server is stored, without asking any server', async () => {
    await start();
    expect(headingText()).toBe('Connect to your server');
    expect(server.seen).toEqual([]);
  });

  it.each([
    [{ status: 200, body: { needsSetup: true } }, 'Create your account', []],
    [{ status: 200, body: { needsSetup: false } }, 'Log in', []],
    [{ status: 403, body: {} }, 'Log in', ['server']],
    [{ status: 200, body: '<html>' }, 'Log in', []],
  ])('with a stored server answering %j shows %s', async (answer, heading, opens) => {
    server.reply('/quillet/account/needs-setup/', answer);
    localStorage.setItem(SERVER_URL_KEY, `${server.url}/`);
    await start();
    await waitFor(() => expect(headingText()).toBe(heading));
    expect(host.opened).toEqual(opens.map(() => server.url));
  });

  it('shows a spinner while a stored server that accepted the connection has not answered', async () => {
    const held: Socket[] = [];
    const silent = createServer((socket) => void held.push(socket));
    await new Promise<void>((resolve) => silent.listen(0, '127.0.0.1', resolve));
    localStorage.setItem(SERVER_URL_KEY, `http://127.0.0.1:${(silent.address() as { port: number }).port}`);
    await act(async () => {
      void startApp(container);
      await new Promise((resolve) => setTimeout(resolve, 200));
    });
    expect(container.querySelector('.checking-server [role="progressbar"]')).not.toBeNull();
    held.forEach((socket) => socket.destroy());
    silent.close();
    await waitFor(() => expect(headingText()).toBe('Log in'));
  });

  it('an unreachable stored server leads to the log-in screen', async () => {
    localStorage.setItem(SERVER_URL_KEY, 'http://127.0.0.1:9');
    await start();
    await waitFor(() => expect(headingText()).toBe('Log in'));
  });

  it('signs in, stores the sign-in and shows the main application without a reload', async () => {
    server.reply('/quillet/account/needs-setup/', { status: 200, body: { needsSetup: false } });
    server.reply('/quillet/authorize/', { status: 200, body: { access_token: 'tok-9', username: 'ann' } });
    localStorage.setItem(SERVER_URL_KEY, server.url);
    await start();
    await waitFor(() => expect(headingText()).toBe('Log in'));
    fireEvent.change(screen.getByLabelText('Username'), { target: { value: ' ann ' } });
    fireEvent.change(screen.getByLabelText('Password'), { target: { value: 'secret' } });
    fireEvent.click(screen.getByRole('button', { name: 'Log in' }));
    await waitFor(() => expect(container.querySelector('.app-layout')).not.toBeNull(), APPLICATION_LOAD);
    expect(JSON.parse(localStorage.getItem(STORED_USER_KEY)!)).toEqual({ accessToken: 'tok-9', username: 'ann' });
    const state = (globalThis as unknown as { state: { settings: { accountName: string } } }).state;
    expect(state.settings.accountName).toBe('ann');
  });

  it('goes straight to the main application with a stored sign-in', async () => {
    localStorage.setItem(STORED_USER_KEY, JSON.stringify({ accessToken: 't', username: 'bea' }));
    await start();
    await waitFor(() => expect(container.querySelector('.app-layout')).not.toBeNull(), APPLICATION_LOAD);
    expect(server.seen).toEqual([]);
    expect(document.body.dataset.scheme).toBe('brightleaf');
  });
});

// @vitest-environment jsdom
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { SignInFlow } from './SignInFlow';
import { SERVER_URL_KEY } from './server-url';
import { deadAddress, scriptedServer, type ScriptedServer, stubHostBinding } from './test-server';

let server: ScriptedServer;
let dead: string;
let host: ReturnType<typeof stubHostBinding>;

beforeAll(async () => {
  server = await scriptedServer();
  dead = await deadAddress();
});
afterAll(() => server.close());

beforeEach(() => {
  localStorage.clear();
  server.seen.length = 0;
  host = stubHostBinding();
});
afterEach(() => {
  cleanup();
  host.remove();
  vi.restoreAllMocks();
});

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
const alerts = () => screen.queryAllByRole('alert').map((el) => el.textContent);

describe('connect screen', () => {
  function renderConnect() {
    const onSignedIn = vi.fn();
    render(<SignInFlow initialMode="connect" onSignedIn={onSignedIn} />);
    return onSignedIn;
  }

  it('shows its heading, an empty focused field with the default as placeholder, and the pre-sign-in theme', () => {
    renderConnect();
    expect(screen.getByRole('heading').textContent).toBe('Connect to your server');
    expect(field('Server').value).toBe('');
    expect(field('Server').placeholder).toBe('http://localhost:8080');
    expect(document.activeElement).toBe(field('Server'));
    expect(field('Server').getAttribute('spellcheck')).toBe('false');
    expect(document.body.dataset.scheme).toBe('brightleaf');
    expect(['light', 'dark']).toContain(document.body.dataset.theme);
  });

  it('pre-fills the stored server address', () => {
    localStorage.setItem(SERVER_URL_KEY, 'https://notes.example.com');
    renderConnect();
    expect(field('Server').value).toBe('https://notes.example.com');
  });

  it.each([
    ['', 'Server URL is required.'],
    ['   ', 'Server URL is required.'],
    ['ftp://host', 'Server URL must start with http:// or https://.'],
  ])('refuses %j before any request', async (text, message) => {
    renderConnect();
    type('Server', text);
    fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    expect(alerts()).toEqual([message]);
    expect(server.seen).toEqual([]);
    expect(localStorage.getItem(SERVER_URL_KEY)).toBeNull();
  });

  it('reports an unreachable server and lets the user try again', async () => {
    renderConnect();
    type('Server', dead);
    fireEvent.submit(field('Server').form!);
    await waitFor(() => expect(alerts()).toEqual(['Could not reach the server. Check the address and try again.']));
    expect((screen.getByRole('button', { name: 'Connect' }) as HTMLButtonElement).disabled).toBe(false);
    expect(localStorage.getItem(SERVER_URL_KEY)).toBe(dead);
  });

  it('opens a server that answers 403 in the browser', async () => {
    server.reply('/quillet/account/needs-setup/', { status: 403, body: { message: 'set up first' } });
    renderConnect();
    type('Server', `${server.url}/`);
    fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    await waitFor(() =>
      expect(alerts()).toEqual(['This server needs to be set up in a browser — it has been opened for you.']),
    );
    expect(host.opened).toEqual([server.url]);
  });

  it.each([
    [true, 'Create your account'],
    [false, 'Log in'],
  ])('moves on when needsSetup is %s', async (needsSetup, heading) => {
    server.reply('/quillet/account/needs-setup/', { status: 200, body: { needsSetup } });
    renderConnect();
    type('Server', server.url.replace('http://', ''));
    fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    await waitFor(() => expect(screen.getByRole('heading').textContent).toBe(heading));
    expect(localStorage.getItem(SERVER_URL_KEY)).toBe(server.url);
    // "Change server" goes back.
    fireEvent.click(screen.getByRole('button', { name: 'Change server' }));
    expect(screen.getByRole('heading').textContent).toBe('Connect to your server');
  });

  it('ignores a second submission while a check runs', async () => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const realFetch = globalThis.fetch;
    const fetchSpy = vi.spyOn(globalThis, 'fetch').mockImplementation(async (...args) => {
      await gate;
      return realFetch(...args);
    });
    server.reply('/quillet/account/needs-setup/', { status: 200, body: { needsSetup: false } });
    renderConnect();
    type('Server', server.url);
    fireEvent.submit(field('Server').form!);
    fireEvent.submit(field('Server').form!);
    expect(screen.getByRole('progressbar')).toBeTruthy();
    release();
    await waitFor(() => expect(screen.getByRole('heading').textContent).toBe('Log in'));
    expect(fetchSpy).toHaveBeenCalledTimes(1);
  });

  it('shows "Offline" and disables Connect while offline', () => {
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
    renderConnect();
    expect(screen.getByText('Offline')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Connect' }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('account forms', () => {
  beforeEach(() => localStorage.setItem(SERVER_URL_KEY, server.url));

  it.each([
    ['login', { Username: '', Password: 'secret' }, 'Please fill out username and password.'],
    ['login', { Username: 'ann', Password: 'abc' }, 'Password must contain at least 4 characters.'],
    ['setup', { Username: 'ann', Password: 'abc', 'Confirm password': 'abc' }, 'Password must contain at least 4 characters.'],
    ['setup', { Username: 'ann', Password: 'abcd', 'Confirm password': 'abce' }, 'Passwords do not match.'],
  ] as const)('%s form refuses %j', async (mode, values, message) => {
    render(<SignInFlow initialMode={mode} onSignedIn={vi.fn()} />);
    for (const [label, value] of Object.entries(values)) type(label, value);
    fireEvent.submit(field('Username').form!);
    expect(alerts()).toEqual([message]);
    expect(server.seen).toEqual([]);
  });

  it('marks a field for validation only after it was typed in and left', () => {
    render(<SignInFlow initialMode="setup" onSignedIn={vi.fn()} />);
    const password = field('Password');
    fireEvent.focus(password);
    fireEvent.blur(password);
    expect(password.className).not.toContain('validate');
    type('Password', 'ab');
    expect(password.className).not.toContain('validate');
    fireEvent.blur(password);
    expect(password.className.split(' ')).toContain('validate');
    expect(field('Username').className).not.toContain('validate');
    expect(password.required && password.minLength === 4 && password.type === 'password').toBe(true);
  });

  it('logs in with the trimmed name, even when the answer is 401 with a token', async () => {
    server.reply('/quillet/authorize/', { status: 401, body: { access_token: 'tok-1' } });
    const onSignedIn = vi.fn();
    render(<SignInFlow initialMode="login" onSignedIn={onSignedIn} />);
    expect(screen.getByRole('heading').textContent).toBe('Log in');
    type('Username', '  ann ');
    type('Password', 'secret');
    fireEvent.click(screen.getByRole('button', { name: 'Log in' }));
    await waitFor(() => expect(onSignedIn).toHaveBeenCalledWith('tok-1', 'ann'));
    expect(server.seen).toEqual(['POST /quillet/authorize/ {"username":"ann","password":"secret"}']);
  });

  it('shows "Invalid username or password." when the log-in fails, and clears it on the next attempt', async () => {
    server.reply('/quillet/authorize/', { status: 401, body: { message: 'Wrong' } });
    const onSignedIn = vi.fn();
    render(<SignInFlow initialMode="login" onSignedIn={onSignedIn} />);
    type('Username', 'ann');
    type('Password', 'wrong-pw');
    fireEvent.click(screen.getByRole('button', { name: 'Log in' }));
    await waitFor(() => expect(alerts()).toEqual(['Invalid username or password.']));
    type('Password', 'no');
    fireEvent.click(screen.getByRole('button', { name: 'Log in' }));
    expect(alerts()).toEqual(['Password must contain at least 4 characters.']);
    expect(onSignedIn).not.toHaveBeenCalled();
  });

  it('creates an account and signs in with the trimmed name', async () => {
    server.reply('/quillet/create/', { status: 200, body: { access_token: 'tok-2', username: 'bea' } });
    const onSignedIn = vi.fn();
    render(<SignInFlow initialMode="setup" onSignedIn={onSignedIn} />);
    expect(screen.getByRole('heading').textContent).toBe('Create your account');
    type('Username', 'bea ');
    type('Password', 'secret');
    type('Confirm password', 'secret');
    fireEvent.click(screen.getByRole('button', { name: 'Create account' }));
    await waitFor(() => expect(onSignedIn).toHaveBeenCalledWith('tok-2', 'bea'));
  });

  it('shows "Invalid username or password." when the server refuses the new account', async () => {
    server.reply('/quillet/create/', { status: 409, body: { message: 'Taken' } });
    render(<SignInFlow initialMode="setup" onSignedIn={vi.fn()} />);
    type('Username', 'bea');
    type('Password', 'secret');
    type('Confirm password', 'secret');
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Create account' }));
    });
    await waitFor(() => expect(alerts()).toEqual(['Invalid username or password.']));
  });
});

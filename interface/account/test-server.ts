// A scripted account server on loopback for the screen tests.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';

export interface ScriptedReply {
  status: number;
  body?: unknown;
}

export interface ScriptedServer {
  url: string;
  /** Requests seen, as "METHOD path body". */
  seen: string[];
  reply: (path: string, answer: ScriptedReply) => void;
  close: () => Promise<void>;
}

export async function scriptedServer(): Promise<ScriptedServer> {
  const replies = new Map<string, ScriptedReply>();
  const seen: string[] = [];
  const server: Server = createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      const path = req.url ?? '';
      seen.push(`${req.method} ${path} ${body}`.trim());
      const answer = replies.get(path) ?? { status: 404, body: { message: 'not here' } };
      res.writeHead(answer.status, { 'content-type': 'application/json', 'access-control-allow-origin': '*' });
      res.end(answer.body === undefined ? '' : JSON.stringify(answer.body));
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    seen,
    reply: (path, answer) => replies.set(path, answer),
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

/** An address where nothing listens. */
export async function deadAddress(): Promise<string> {
  const probe = createServer();
  await new Promise<void>((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${(probe.address() as AddressInfo).port}`;
  await new Promise((resolve) => probe.close(resolve));
  return url;
}

/** Stands in for the desktop host's binding, recording the links it is asked to open. */
export function stubHostBinding(): { opened: string[]; remove: () => void } {
  const opened: string[] = [];
  (globalThis as { bindings?: unknown }).bindings = {
    desktop: { App: { OpenInBrowser: async (url: string) => void opened.push(url) } },
  };
  return { opened, remove: () => delete (globalThis as { bindings?: unknown }).bindings };
}

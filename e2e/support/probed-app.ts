import { cpSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { repoRoot } from './host';

// A copy of the built interface with one extra same-origin script that lets a
// test look into the page while the desktop host runs it: the page connects to
// the test's control socket and answers a few fixed questions. (The host's
// script policy forbids eval, so the questions are fixed.)
const probe = (port: number) => String.raw`
const control = () => {
  const socket = new WebSocket('ws://127.0.0.1:${port}/control');
  socket.onclose = () => setTimeout(control, 500);
  socket.onmessage = (e) => {
    const msg = JSON.parse(e.data);
    let result = null;
    if (msg.action === 'page') {
      const s = globalThis.state;
      const active = document.activeElement;
      result = {
        focus: active ? (active.getAttribute('placeholder') || active.getAttribute('aria-label') || active.className || active.tagName) : null,
        signedIn: !!document.querySelector('.app-layout'),
        editorReady: !!document.querySelector('.note-content-editor .view-lines'),
        editorFocused: !!(active && active.closest('.monaco-editor')),
        openedNote: s ? s.ui.openedNote : null,
        notes: s ? [...s.data.notes.values()].map((n) => n.content) : [],
      };
    } else if (msg.action === 'rect') {
      const el = document.querySelector(msg.selector);
      const r = el && el.getBoundingClientRect();
      result = r ? { x: r.left, y: r.top, width: r.width, height: r.height } : null;
    }
    socket.send(JSON.stringify({ id: msg.id, result }));
  };
};
control();
`;

/** Writes the probed copy of dist/ into a fresh folder and returns its path. */
export function probedAppTree(port: number): string {
  const tree = mkdtempSync(join(tmpdir(), 'quillet-probed-app-'));
  cpSync(join(repoRoot, 'dist'), tree, { recursive: true });
  writeFileSync(join(tree, 'probe.js'), probe(port));
  const index = join(tree, 'index.html');
  writeFileSync(index, readFileSync(index, 'utf8').replace('</body>', '<script src="./probe.js"></script></body>'));
  return tree;
}

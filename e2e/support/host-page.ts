// Script of the fixture page served by the host in end-to-end tests and the
// benchmark. It expects `const PORT` (the test's server) to precede it.
export const hostProbeScript = String.raw`
const base = 'http://127.0.0.1:' + PORT;
const report = (kind, data) => fetch(base + '/report/' + kind, { method: 'POST', body: JSON.stringify(data) });
report('first-script', { now: Date.now() });

function idb(mode, value) {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open('probe', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('kv');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const tx = open.result.transaction('kv', mode);
      const store = tx.objectStore('kv');
      const req = mode === 'readonly' ? store.get('value') : store.put(value, 'value');
      tx.oncomplete = () => { open.result.close(); resolve(req.result ?? null); };
      tx.onerror = () => reject(tx.error);
    };
  });
}

const keys = [];
addEventListener('keydown', (e) => { keys.push({ key: e.key, ctrl: e.ctrlKey, shift: e.shiftKey }); e.preventDefault(); });

const settle = (p) => Promise.resolve(p).then(
  (v) => ({ ok: true, value: v === undefined ? 'undefined' : v }),
  (e) => ({ ok: false, error: String((e && e.message) || e) }));

async function handle(msg) {
  switch (msg.action) {
    case 'open': return settle(window.bindings.desktop.App.OpenInBrowser(...msg.args));
    case 'keys': return keys.splice(0);
    case 'navigate': location.href = msg.url; return 'asked';
    case 'window-open': return String(window.open(msg.url));
    case 'where': return location.href;
    case 'size': return { width: innerWidth, height: innerHeight };
    case 'guard-unload':
      addEventListener('beforeunload', (e) => { e.preventDefault(); e.returnValue = ''; });
      return 'guarded';
  }
  return 'unknown action';
}

(async () => {
  const b = window.bindings;
  const info = {
    secure: isSecureContext,
    origin: location.origin,
    href: location.href,
    bindingsType: typeof b,
    frozen: !!b && Object.isFrozen(b) && Object.isFrozen(b.desktop) && Object.isFrozen(b.desktop.App),
    openType: typeof (b && b.desktop && b.desktop.App && b.desktop.App.OpenInBrowser),
    uuid: typeof crypto.randomUUID === 'function' ? crypto.randomUUID() : null,
    hasRoot: !!document.getElementById('root'),
    desktopFont: getComputedStyle(document.documentElement).getPropertyValue('--desktop-font').trim(),
  };
  try { window.bindings = {}; } catch {}
  info.bindingsKept = window.bindings === b;
  const own = await fetch('./main.js');
  info.ownType = own.headers.get('content-type');
  info.csp = own.headers.get('content-security-policy');
  info.missingStatus = (await fetch('./no-such-file.js')).status;

  info.stored = { local: localStorage.getItem('probe'), session: sessionStorage.getItem('probe'), idb: await idb('readonly') };
  const run = Number(localStorage.getItem('runs') || 0) + 1;
  localStorage.setItem('runs', String(run));
  localStorage.setItem('probe', 'local-' + run);
  sessionStorage.setItem('probe', 'session-' + run);
  await idb('readwrite', 'idb-' + run);
  info.run = run;

  info.ping = await (await fetch(base + '/ping')).json();
  info.echo = await new Promise((resolve, reject) => {
    const ws = new WebSocket('ws://127.0.0.1:' + PORT + '/echo');
    ws.onopen = () => ws.send('hello');
    ws.onmessage = (e) => { resolve(e.data); ws.close(); };
    ws.onerror = () => reject(new Error('WebSocket failed'));
  });

  const control = new WebSocket('ws://127.0.0.1:' + PORT + '/control');
  control.onmessage = async (e) => {
    const msg = JSON.parse(e.data);
    let result;
    try { result = await handle(msg); } catch (err) { result = { thrown: String(err) }; }
    control.send(JSON.stringify({ id: msg.id, result }));
  };
  await new Promise((resolve) => { control.onopen = resolve; });
  await report('ready', info);
})().catch((e) => report('error', String((e && e.stack) || e)));
`;

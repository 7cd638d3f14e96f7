// Worker scripts are built into assets/ and started from the page's own
// origin, which the host's script policy allows.
import EditorWorker from 'monaco-editor/editor/editor.worker.js?worker';
import { workerKindFor } from './worker-kind';

type WorkerConstructor = new () => Worker;

// The language workers are large and never used by plain-text notes; their
// scripts are only fetched when a label asks for them.
const languageWorkers: Record<Exclude<ReturnType<typeof workerKindFor>, 'editor'>, () => Promise<{ default: WorkerConstructor }>> = {
  json: () => import('monaco-editor/language/json/json.worker.js?worker'),
  css: () => import('monaco-editor/language/css/css.worker.js?worker'),
  html: () => import('monaco-editor/language/html/html.worker.js?worker'),
  typescript: () => import('monaco-editor/language/typescript/ts.worker.js?worker'),
};

export function installWorkers(): void {
  (globalThis as { MonacoEnvironment?: unknown }).MonacoEnvironment = {
    getWorker(_workerId: string, label: string): Worker | Promise<Worker> {
      const kind = workerKindFor(label);
      if (kind === 'editor') return new EditorWorker();
      return languageWorkers[kind]().then((module) => new module.default());
    },
  };
}

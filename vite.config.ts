import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// Relative asset paths so the page works from any root: the host's app://
// scheme, the sync server's web root, or a plain static file server.
export default defineConfig({
  root: 'interface',
  base: './',
  publicDir: '../build/public',
  plugins: [react()],
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    chunkSizeWarningLimit: 4096,
    sourcemap: false,
    // Escaped, the scripts hold only ASCII, which the engines keep one byte
    // per character: a single character beyond Latin-1 doubles the memory and
    // the parse of the whole script (the editor's bundle is several MB).
    rolldownOptions: { output: { charset: 'ascii' } },
  },
  worker: { format: 'es', rolldownOptions: { output: { charset: 'ascii' } } },
});

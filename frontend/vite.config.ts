import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { defineConfig, type Plugin } from 'vite';

// The host serves the page with "script-src 'none' 'sha256-…'", which admits
// the bundle only when its <script> element names the same hash in its
// integrity attribute. The hash has to be taken of the bytes as written to
// disk, so this runs after the bundle is written and edits dist/index.html in
// place. The host's asset packer computes the same hash independently and
// fails the build if the two disagree.
// The one place the version is written; CMake reads the same field.
export function packageVersion(): string {
  const pkg = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8')) as { version: string };
  return pkg.version;
}

function scriptIntegrity(): Plugin {
  return {
    name: 'ornave-script-integrity',
    apply: 'build',
    writeBundle(options) {
      const dir: string = resolve(options.dir ?? 'dist');
      const htmlPath: string = join(dir, 'index.html');
      const html: string = readFileSync(htmlPath, 'utf8');
      const tags = html.match(/<script\b[^>]*>/g) ?? [];
      // An entry that holds only style imports yields no script at all.
      if (tags.length === 0) return;
      if (tags.length !== 1) throw new Error(`index.html must hold exactly one script element, found ${tags.length}`);
      const tag = tags[0];
      const src = /\ssrc="\/([^"]+)"/.exec(tag)?.[1];
      if (!src) throw new Error('the script element of index.html has no root-relative src');
      const digest: string = createHash('sha256')
        .update(readFileSync(join(dir, src)))
        .digest('base64');
      const withIntegrity = tag.replace(/\sintegrity="[^"]*"/, '').replace(/>$/, ` integrity="sha256-${digest}">`);
      writeFileSync(htmlPath, html.replace(tag, withIntegrity));
    },
  };
}

// The page is compiled into the executable: one script bundle and one style
// sheet with content-hashed names, no module preload helper (it would need an
// inline script), nothing inlined as data addresses except what the CSP admits.
export default defineConfig({
  base: '/',
  define: { __APP_VERSION__: JSON.stringify(packageVersion()) },
  plugins: [scriptIntegrity()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        assetFileNames: (info) =>
          info.names?.some((n) => n.endsWith('.css')) ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
        codeSplitting: false,
      },
    },
  },
});

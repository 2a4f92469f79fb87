// Copies the page's six font files out of their npm packages into
// public/fonts (served as /fonts/...), each family's licence text beside them.
// Runs before every build; the copies are not kept in the repository.
//
// Noto Sans JP: no npm package ships the variable TrueType file, so the
// static Regular (400) TrueType stands in under the variable file's name and
// the style sheet declares it for weight 400 only; heavier Japanese text is
// emboldened by the engine.

import { copyFileSync, mkdirSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const out = join(here, '..', 'public', 'fonts');
const require = createRequire(import.meta.url);
const pkgDir = (name) => dirname(require.resolve(name + '/package.json'));

const files = [
  ['@sun-typeface/suit', 'fonts/variable/ttf/SUIT-Variable.ttf', 'SUIT-Variable.ttf'],
  ['@sun-typeface/suit', 'LICENSE', 'SUIT-OFL.txt'],
  ['@expo-google-fonts/poppins', '400Regular/Poppins_400Regular.ttf', 'Poppins-Regular.ttf'],
  ['@expo-google-fonts/poppins', '500Medium/Poppins_500Medium.ttf', 'Poppins-Medium.ttf'],
  ['@expo-google-fonts/poppins', '600SemiBold/Poppins_600SemiBold.ttf', 'Poppins-SemiBold.ttf'],
  ['@expo-google-fonts/poppins', '700Bold/Poppins_700Bold.ttf', 'Poppins-Bold.ttf'],
  ['@expo-google-fonts/poppins', 'LICENSE_FONT', 'Poppins-OFL.txt'],
  ['@expo-google-fonts/noto-sans-jp', '400Regular/NotoSansJP_400Regular.ttf', 'NotoSansJP-VF.ttf'],
  ['@expo-google-fonts/noto-sans-jp', 'LICENSE_FONT', 'NotoSansJP-OFL.txt'],
];

mkdirSync(out, { recursive: true });
// A copy that is already current is left alone, so that the build's
// dependency check does not see the fonts change on every run.
function current(src, dst) {
  try {
    const a = statSync(src);
    const b = statSync(dst);
    return a.size === b.size && b.mtimeMs >= a.mtimeMs;
  } catch {
    return false;
  }
}

let copied = 0;
for (const [pkg, from, to] of files) {
  const src = join(pkgDir(pkg), from);
  const dst = join(out, to);
  if (current(src, dst)) continue;
  copyFileSync(src, dst);
  if (statSync(dst).size === 0) throw new Error(`empty font file ${to} from ${pkg}`);
  copied++;
}
if (copied) console.log(`copy-fonts: ${copied} files into public/fonts`);

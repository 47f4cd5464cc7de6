// A developer's project folder of files the platform refuses (TypeScript sources, Markdown notes,
// a LICENSE without extension), written into a box folder a few hundred files at a time.
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';

export async function dropProject(boxFolder, { scripts = 10000, notes = 25 } = {}) {
  const src = path.join(boxFolder, 'project', 'src');
  const docs = path.join(boxFolder, 'project', 'docs');
  await mkdir(src, { recursive: true });
  await mkdir(docs, { recursive: true });
  const writes = [];
  for (let i = 0; i < scripts; ++i) writes.push([path.join(src, `module${String(i).padStart(5, '0')}.ts`), `export const n = ${i};\n`]);
  for (let i = 0; i < notes; ++i) writes.push([path.join(docs, `note${i}.md`), `# Note ${i}\n`]);
  writes.push([path.join(boxFolder, 'project', 'LICENSE'), 'MIT\n']);
  for (let i = 0; i < writes.length; i += 500) await Promise.all(writes.slice(i, i + 500).map(([file, text]) => writeFile(file, text)));
  return writes.length;
}

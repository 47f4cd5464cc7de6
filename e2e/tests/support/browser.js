// Debian's Chromium driven by playwright-core: no browser is downloaded.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const executablePath = process.env.TESSARY_CHROMIUM || '/usr/bin/chromium';

// `options` go to the browser context (locale, viewport).
export async function openBrowser(options = {}) {
  // A fresh profile every time, so nothing of an earlier run (storage, cache) is reused.
  const profile = await mkdtemp(path.join(tmpdir(), 'tessary-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    ...options,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  return {
    context,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

// The signed-in window in Chromium against the real headless program and the local stack
// (demo seed): the header at the minimum size and a wide one, both languages, with and without
// pause and errors; pause and resume from the profile menu; a box switched on while paused; the
// reload of the tab; the date line; where the keyboard goes; the notices of the desktop actions.
import assert from 'node:assert/strict';
import { readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openBrowser } from './support/browser.js';
import { call, eventually, startProgram } from './support/program.js';
import { Stack } from './support/stack.js';
import { assertAccessible, assertNothingClipped, logIn, minimum, shoot } from './support/ui.js';

const wide = { width: 1280, height: 800 };

// The header's parts side by side on one line each: none runs under another.
async function assertHeaderFits(page, where) {
  const parts = await page.$$eval('.header .nav-main, .header .nav-conflict, .header .paused-notice, .header .profile-item', (all) =>
    all.map((e) => {
      const r = e.getBoundingClientRect();
      const line = parseFloat(getComputedStyle(e).lineHeight) || 22;
      return { name: e.className, left: r.left, right: r.right, top: r.top, bottom: r.bottom, height: r.height, line };
    }),
  );
  for (const part of parts) {
    assert.ok(part.height <= Math.max(part.line * 1.6, 44), `${where}: ${part.name} wraps (${part.height} px)`);
    assert.ok(part.left >= 0, `${where}: ${part.name} outside the window`);
  }
  for (let i = 1; i < parts.length; ++i) {
    assert.ok(parts[i].left >= parts[i - 1].right - 0.5, `${where}: ${parts[i].name} runs under ${parts[i - 1].name}`);
  }
  const width = await page.evaluate(() => window.innerWidth);
  assert.ok(parts.at(-1).right <= width, `${where}: the profile item is cut off`);
  await assertNothingClipped(page).catch((error) => {
    // The page is wider than the minimum on purpose in the wide shots.
    if (width <= minimum.width) throw error;
  });
}

describe('the window header and its actions', () => {
  let stack;
  let program;
  let browser;
  let page;
  const family = () => path.join(program.home, 'Documents', 'Tessary Drive', 'Family (family_photos)');

  before(async () => {
    stack = await Stack.start({ seed: 'demo.json' });
    program = await startProgram();
    await program.ipc('delete_auth_data', {});
    browser = await openBrowser({ locale: 'en-GB', viewport: minimum });
    page = await browser.context.newPage();
    await page.goto(program.url);
    await logIn(page, 'demo', 'demo');
    await page.getByRole('link', { name: 'My file boxes' }).waitFor();
  });
  after(async () => {
    await browser?.close();
    await program?.dispose();
    await stack?.stop();
  });

  test('a box switched on writes its log line with the box id and shows an English date line', async () => {
    const row = page.locator('tr[data-box="family_photos"]');
    await row.getByRole('switch', { name: 'Synchronize locally: Family' }).click();
    await row.locator('[data-status="SYNCED"]').waitFor({ timeout: 60000 });
    await row.getByText(/^Synchronized on \d\d-\d\d-\d{4} at \d\d:\d\d:\d\d$/).waitFor();
    const log = await eventually('the FORCE SYNC line', async () => {
      const text = await program.readLog();
      return /family_photos-[0-9a-z]+ \(SyncCell\) :: SyncCell : FORCE SYNC : \{"externalId":"family_photos"\}/.test(text) ? text : undefined;
    }, 10000);
    assert.ok(log);
    await shoot(page, 'ui-date-en-650');
  });

  test('the header fits with ten errors and the pause, in English and French, narrow and wide', async () => {
    // Ten files of a type the platform refuses: ten errors in the header.
    for (let i = 0; i < 10; ++i) await writeFile(path.join(family(), `script${i}.ts`), `export const n = ${i};\n`);
    await page.locator('.nav-conflict').waitFor({ timeout: 90000 });
    await eventually('ten errors', async () => ((await call(program, 'sync_state')).errorCount === 10 ? true : undefined), 90000);
    await page.getByRole('link', { name: '10 synchronization errors' }).waitFor();
    await assertHeaderFits(page, 'errors, en, 650');
    await shoot(page, 'ui-header-errors-en-650', { clip: { x: 0, y: 0, width: 650, height: 120 } });

    // Pause from the profile menu.
    await page.getByRole('button', { name: 'Demo Camille' }).click();
    await page.getByRole('menuitem', { name: 'Pause syncing' }).click();
    await page.locator('.paused-notice').waitFor();
    await assertHeaderFits(page, 'errors and pause, en, 650');
    await shoot(page, 'ui-header-paused-errors-en-650');
    await assertAccessible(page, 'header paused');
    await page.setViewportSize(wide);
    await assertHeaderFits(page, 'errors and pause, en, 1280');
    await shoot(page, 'ui-header-paused-errors-en-1280');
    await page.setViewportSize(minimum);

    const french = await openBrowser({ locale: 'fr-FR', viewport: minimum });
    try {
      const frPage = await french.context.newPage();
      await frPage.goto(program.url);
      await frPage.getByRole('link', { name: '10 erreurs de synchronisation' }).waitFor();
      await frPage.getByText('En pause').waitFor();
      await assertHeaderFits(frPage, 'errors and pause, fr, 650');
      await shoot(frPage, 'ui-header-paused-errors-fr-650');
      // The narrowest width with the full texts.
      await frPage.setViewportSize({ width: 1024, height: 700 });
      await assertHeaderFits(frPage, 'errors and pause, fr, 1024');
      await frPage.setViewportSize(wide);
      await assertHeaderFits(frPage, 'errors and pause, fr, 1280');
      await shoot(frPage, 'ui-header-paused-errors-fr-1280');
      await frPage.setViewportSize(minimum);
      await frPage.getByRole('button', { name: 'Demo Camille' }).click();
      await frPage.getByRole('menuitem', { name: 'Reprendre la synchronisation' }).waitFor();
      await shoot(frPage, 'ui-profile-menu-paused-fr-650');
      await frPage.keyboard.press('Escape');
    } finally {
      await french.close();
    }
  });

  test('a box switched on while paused says "Paused" instead of turning for ever', async () => {
    const row = page.locator('tr[data-box="reading_club"]');
    await row.getByRole('switch', { name: 'Synchronize locally: Reading Club' }).click();
    await row.locator('[data-waiting="paused"]').waitFor({ timeout: 30000 });
    assert.equal(await row.locator('.sync-waiting').textContent(), 'Paused');
    assert.equal(await row.locator('.badge-spinner').count(), 0);
    // A local change while paused: the synchronised box says its changes wait.
    await writeFile(path.join(family(), 'while-paused.txt'), 'later\n');
    await page.locator('tr[data-box="family_photos"] [data-waiting="paused-changes"]').waitFor({ timeout: 30000 });
    await shoot(page, 'ui-rows-paused-en-650');
    await page.setViewportSize(wide);
    await shoot(page, 'ui-rows-paused-en-1280');
    await page.setViewportSize(minimum);
  });

  test('Resume from the header leaves the keyboard in the screen, and the box goes on', async () => {
    await page.getByRole('button', { name: 'Resume' }).focus();
    await page.keyboard.press('Enter');
    await page.locator('.paused-notice').waitFor({ state: 'detached' });
    // The focus moves once the screen drew its state without the notice, which may come a frame later.
    await page.waitForFunction(() => document.activeElement?.id === 'layout-body', null, { timeout: 10000 });
    await page.locator('tr[data-box="reading_club"] [data-status="SYNCED"]').waitFor({ timeout: 60000 });
    assert.equal(await page.locator('tr[data-box="reading_club"] .sync-waiting').count(), 0);
    await shoot(page, 'ui-header-resumed-en-650');
  });

  test('a reload of the tab stays signed in', async () => {
    await page.reload();
    await page.getByRole('link', { name: 'My file boxes' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Log in' }).count(), 0);
    assert.ok(!page.url().includes('token'), 'the token is back in the address');
    await shoot(page, 'ui-reload-en-650');
    // Another tab without the address's token is not let in, and says why in words.
    const other = await browser.context.newPage();
    try {
      await other.goto(program.url.replace(/\?token=.*/, ''));
      await other.getByRole('alert').getByText('This page is no longer connected to Tessary Drive.', { exact: false }).waitFor();
      await shoot(other, 'ui-no-token-en-650');
    } finally {
      await other.close();
    }
  });

  test('the system information says when nothing opened the log folder, and when the copy is done', async () => {
    // This machine's desktop may well open folders: the refusal is the program's answer made
    // for this page only.
    await page.route('**/ipc', async (route) => {
      const body = route.request().postDataJSON();
      if (body?.cmd !== 'open_log_folder') return route.continue();
      return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: false, error: 'No program could open the folder' }) });
    });
    try {
      await page.getByRole('button', { name: 'Demo Camille' }).click();
      await page.getByRole('menuitem', { name: 'System infos' }).click();
      const dialog = page.getByRole('dialog', { name: 'System infos' });
      await dialog.getByRole('button', { name: 'Access the log file' }).click();
      await page.getByText('The folder could not be opened: no file manager answered on this computer.').waitFor();
      await dialog.getByRole('button', { name: 'Copy informations' }).click();
      await dialog.getByText('Copied', { exact: true }).waitFor();
      await shoot(page, 'ui-system-info-notices-en-650');
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    } finally {
      await page.unroute('**/ipc');
    }
  });

  test('a sign-in the keyring could not keep is told once in the page', async () => {
    // Log off: the keyboard is in the login field.
    await page.getByRole('button', { name: 'Demo Camille' }).click();
    await page.getByRole('menuitem', { name: 'Log out' }).click();
    await page.getByLabel('Login or email').waitFor();
    await page.keyboard.type('demo');
    assert.equal(await page.getByLabel('Login or email').inputValue(), 'demo');
    // The answer as the program gives it when the Secret Service does not answer.
    await page.route('**/ipc', async (route) => {
      const body = route.request().postDataJSON();
      if (body?.cmd !== 'auth_sign_in') return route.continue();
      const response = await route.fetch();
      const answer = await response.json();
      if (answer.ok) answer.value.credentialStore = 'unavailable';
      return route.fulfill({ response, body: JSON.stringify(answer) });
    });
    try {
      await page.getByLabel('Password').fill('demo');
      await page.getByRole('button', { name: 'Log in' }).click();
      await page.getByText("Your sign-in could not be saved in the system's keyring", { exact: false }).waitFor();
      await shoot(page, 'ui-keyring-notice-en-650');
      await page.setViewportSize(wide);
      await shoot(page, 'ui-keyring-notice-en-1280');
      await page.setViewportSize(minimum);
      await assertNothingClipped(page);
    } finally {
      await page.unroute('**/ipc');
    }
  });

  test('the log file names the box in the line of a box switched off', async () => {
    const row = page.locator('tr[data-box="reading_club"]');
    await row.getByRole('switch', { name: 'Synchronize locally: Reading Club' }).click();
    const dialog = page.getByRole('dialog', { name: 'Disable local synchronization of the box' });
    await dialog.getByRole('button', { name: 'Validate' }).click();
    await row.locator('[data-status="UNSYNCED"]').waitFor();
    await eventually('the UNSYNC line', async () =>
      /reading_club-[0-9a-z]+ \(ConfirmDesynced\) :: ConfirmDesynced : UNSYNC : \{"externalId":"reading_club"\}/.test(await readFile(program.logFile, 'utf8')) || undefined,
    10000);
  });
});

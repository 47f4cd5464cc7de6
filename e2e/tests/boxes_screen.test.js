// The boxes screen in Chromium against the real headless program and the local stack (demo
// seed): the boxes grouped by organisation, a box switched on until its files are on disk, its
// row menu, then switched off with its files deleted. Screenshots at the window's minimum size,
// both languages.
import assert from 'node:assert/strict';
import { access, readFile, stat } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openBrowser } from './support/browser.js';
import { startProgram } from './support/program.js';
import { Stack } from './support/stack.js';
import { assertAccessible, assertNothingClipped, assertTabReachable, logIn, minimum, shoot } from './support/ui.js';

const exists = (file) => access(file).then(() => true, () => false);

async function waitFor(what, check, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) throw new Error(`not within ${timeoutMs} ms: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

// Group headers in order, each with its boxes' names as drawn.
function groups(page) {
  return page.$$eval('table.boxes-table', (tables) =>
    tables.map((table) => [
      table.querySelector('th')?.textContent ?? '',
      [...table.querySelectorAll('.box-name')].map((cell) => cell.textContent),
    ]),
  );
}

describe('the boxes screen', () => {
  let stack;
  let program;
  let browser;
  let page;
  before(async () => {
    stack = await Stack.start({ seed: 'demo.json' });
    program = await startProgram();
    await program.ipc('delete_auth_data', {});
    browser = await openBrowser({ locale: 'en-GB', viewport: minimum });
    page = await browser.context.newPage();
    await page.goto(program.url);
    await logIn(page, 'demo', 'demo');
  });
  after(async () => {
    await browser?.close();
    await program?.dispose();
    await stack?.stop();
  });

  test('lists the boxes grouped as the seed says, isolated spheres first', async () => {
    await page.locator('table.boxes-table').first().waitFor();
    await page.waitForFunction(() => document.querySelectorAll('table.boxes-table').length === 4);
    assert.deepEqual(await groups(page), [
      ['Isolated spheres', ['Family', 'Reading Club']],
      ['Atelier Nord', ['Brand: Logos & Fonts']],
      ['Riverside School', ['Class 4B']],
      ['Tessary Labs', ['Projects', 'Team']],
    ]);
    // Every box got a state; the disabled box is not listed.
    const { value } = JSON.parse((await program.ipc('sync_state')).text);
    assert.deepEqual(Object.keys(value.boxes).sort(), ['atelier_brand', 'family_photos', 'labs_projects', 'labs_team', 'reading_club', 'school_class4b']);
    await page.getByText('The sphere boxes will be placed in the folder').waitFor();
    await shoot(page, 'boxes-en');
    await shoot(page, 'boxes-en-full', { fullPage: true });
    await assertAccessible(page, 'boxes');
    await assertNothingClipped(page);
    await assertTabReachable(page, '.layout-body');
  });

  test('a box switched on ends SYNCED with its files on disk; switched off with deletion, its folder goes', async () => {
    const row = page.locator('tr[data-box="family_photos"]');
    await row.getByRole('switch', { name: 'Synchronize locally: Family' }).click();
    await row.locator('[data-status="SYNCED"]').waitFor({ timeout: 60000 });
    await row.getByText(/^Synchronized on \d\d-\d\d-\d{4} at \d\d:\d\d:\d\d$/).waitFor();
    const folder = path.join(program.home, 'Documents', 'Tessary Drive', 'Family (family_photos)');
    assert.equal(await readFile(path.join(folder, 'recipes.txt'), 'utf8'), 'Crêpes: flour, eggs, milk.\n');
    assert.ok(await exists(path.join(folder, '2023', 'beach.jpg')));
    await shoot(page, 'boxes-synced-en');

    // The row menu now offers the folder and how the box keeps its files: every file, as the
    // engine's state says of a box never switched.
    await row.getByRole('button', { name: 'Actions for Family' }).click();
    await page.getByRole('menuitem', { name: 'Access to the box on your device' }).waitFor();
    const choices = await page.getByRole('menuitemradio').evaluateAll((items) =>
      items.map((item) => [item.textContent, item.getAttribute('aria-checked')]),
    );
    assert.deepEqual(choices, [
      ['Keep all files on this device', 'true'],
      ['Files on demand', 'false'],
    ]);
    assert.equal(await page.getByRole('menuitem', { name: 'Free up space' }).count(), 0);
    const menu = await page.getByRole('menu').boundingBox();
    assert.ok(menu.x >= 0 && menu.y >= 0 && menu.x + menu.width <= minimum.width && menu.y + menu.height <= minimum.height);
    await shoot(page, 'boxes-menu-en');
    await assertAccessible(page, 'row menu');

    // Files on demand: the folder becomes the box's mount, every file still readable there; the
    // space of synced files is given back; then every file is kept on the device again.
    const storage = async () => JSON.parse((await program.ipc('sync_state')).text).value.boxes.family_photos.storage;
    const mounted = async () => (await stat(folder)).dev !== (await stat(path.dirname(folder))).dev;
    await page.getByRole('menuitemradio', { name: 'Files on demand' }).click();
    await waitFor('the box on demand', async () => (await storage()) === 'onDemand');
    assert.ok(await mounted(), 'the box folder is the mount');
    assert.equal(await readFile(path.join(folder, 'recipes.txt'), 'utf8'), 'Crêpes: flour, eggs, milk.\n');
    await row.getByRole('button', { name: 'Actions for Family' }).click();
    await page.getByRole('menuitem', { name: 'Free up space' }).click();
    await page.getByText(/^Space freed on this device: .+\.$/).waitFor();
    await shoot(page, 'boxes-freed-en');
    await page.getByRole('status').getByRole('button', { name: 'Close' }).click();
    await page.getByText(/^Space freed on this device/).waitFor({ state: 'detached' });
    assert.equal((await stat(path.join(folder, '2023', 'beach.jpg'))).blocks, 0, 'a freed file takes no space');
    assert.equal(await readFile(path.join(folder, 'recipes.txt'), 'utf8'), 'Crêpes: flour, eggs, milk.\n');
    await row.getByRole('button', { name: 'Actions for Family' }).click();
    await page.getByRole('menuitemradio', { name: 'Keep all files on this device' }).click();
    await waitFor('every file on the device again', async () => (await storage()) === 'full');
    assert.ok(!(await mounted()), 'an ordinary folder again');
    assert.ok((await stat(path.join(folder, '2023', 'beach.jpg'))).blocks > 0, 'fetched again');

    // Keyboard only: the switch opens the question; the box is ticked with Space.
    await row.getByRole('switch', { name: 'Synchronize locally: Family' }).focus();
    await page.keyboard.press('Space');
    const dialog = page.getByRole('dialog', { name: 'Disable local synchronization of the box' });
    await dialog.locator('.confirm-text').getByText("Do you want to desynchronized the Family sphere's box ?").waitFor();
    await shoot(page, 'confirm-desynced-en');
    await assertAccessible(page, 'confirm desynced');
    await dialog.getByRole('checkbox', { name: 'Delete files locally.' }).check();
    await dialog.getByRole('button', { name: 'Validate' }).click();
    await dialog.waitFor({ state: 'detached' });
    await row.locator('[data-status="UNSYNCED"]').waitFor();
    await waitFor('the box folder removed', async () => !(await exists(folder)));
    assert.equal(await row.getByRole('switch').getAttribute('aria-checked'), 'false');
  });

  test('the folder notice closes for good', async () => {
    await page.getByRole('button', { name: 'Close' }).click();
    await page.getByText('The sphere boxes will be placed in the folder').waitFor({ state: 'detached' });
    const config = path.join(program.home, '.config', 'com.tessary.drive', '.ui');
    const stored = async () => JSON.parse(await readFile(config, 'utf8').catch(() => '{}')).onboarding?.closedInset === true;
    await waitFor('the notice closed in .ui', stored, 10000);
    // A new start of the page (the address carries the token once).
    await page.goto(program.url);
    await page.locator('table.boxes-table').first().waitFor();
    assert.equal(await page.getByText('The sphere boxes will be placed in the folder').count(), 0);
  });

  test('reads in French', async () => {
    const french = await openBrowser({ locale: 'fr-FR', viewport: minimum });
    try {
      const frPage = await french.context.newPage();
      await frPage.goto(program.url);
      await frPage.getByRole('link', { name: 'Mes boxes' }).waitFor();
      await frPage.waitForFunction(() => document.querySelectorAll('table.boxes-table').length === 4);
      assert.deepEqual((await groups(frPage)).map(([name]) => name), ['Sphères isolées', 'Atelier Nord', 'Riverside School', 'Tessary Labs']);
      await frPage.getByRole('switch', { name: 'Synchroniser en local : Family' }).waitFor();
      await shoot(frPage, 'boxes-fr');
      await assertAccessible(frPage, 'boxes (fr)');
      await assertNothingClipped(frPage);
    } finally {
      await french.close();
    }
  });
});

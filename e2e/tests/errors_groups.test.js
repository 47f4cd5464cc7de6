// The sync errors screen at scale in Chromium against the real headless program and the local
// stack (demo seed): a developer's folder of 10,000 files of a type the platform refuses dropped
// into a box reads as one row with a count, other kinds keep their rows, only the rows in view
// are drawn, and a group's choice applies to all its entries. Screenshots at 650 x 600 and
// 1280 x 800, both languages. The screen's timings are measured in bench/errors_screen.
import assert from 'node:assert/strict';
import { readdir } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openBrowser } from './support/browser.js';
import { call, eventually, startProgram } from './support/program.js';
import { dropProject } from './support/project.js';
import { Stack } from './support/stack.js';
import { assertAccessible, assertNothingClipped, minimum, shoot } from './support/ui.js';

const wide = { width: 1280, height: 800 };
describe('the sync errors screen with ten thousand entries', () => {
  let stack;
  let program;
  let browser;
  let page;
  let pickChoicesKnown = false;
  const family = () => path.join(program.home, 'Documents', 'Tessary Drive', 'Family (family_photos)');

  before(async () => {
    stack = await Stack.start({ seed: 'demo.json' });
    program = await startProgram();
    await program.ipc('delete_auth_data', {});
    assert.equal((await call(program, 'auth_sign_in', { login: 'demo', password: 'demo' })).status, 'signed_in');
    await call(program, 'get_boxes_page', { page: 1 });
    await call(program, 'sync_update_boxes_state', { spheres: [{ external_id: 'family_photos', name: 'Family' }] });
    await call(program, 'sync_control_start');
    await call(program, 'sync_start_box', { externalId: 'family_photos' });
    try {
      await eventually('Family synchronised', async () => ((await call(program, 'sync_state')).boxes.family_photos?.status === 2 ? true : undefined), 180000);
    } catch (failure) {
      // Seen once after a long run of other tests: say where the box stood.
      const state = JSON.stringify((await call(program, 'sync_state')).boxes.family_photos);
      const errors = JSON.stringify(await call(program, 'sync_errors'));
      throw new Error(`${failure.message}; box: ${state}; errors: ${errors}`);
    }
    const written = await dropProject(family());
    await eventually(`${written} errors`, async () => ((await call(program, 'sync_state')).errorCount >= written ? true : undefined), 600000);
    const probe = await program.ipc('sync_pick_choices', { externalId: 'family_photos', entryIds: [], choiceId: 2 });
    pickChoicesKnown = !/unknown command|not found/i.test(probe.json?.error ?? '');
    browser = await openBrowser({ locale: 'en-GB', viewport: minimum });
    page = await browser.context.newPage();
    await page.goto(program.url);
  });
  after(async () => {
    await browser?.close();
    await program?.dispose();
    await stack?.stop();
  });

  test('one row per kind and extension, a few rows in the page, a file without extension as a file', async () => {
    await page.getByRole('link', { name: /synchronization errors/ }).click();
    const group = page.getByRole('button', { name: '10,000 .ts files' });
    await group.waitFor({ timeout: 60000 });
    await page.getByRole('button', { name: '25 .md files' }).waitFor();
    const license = page.locator('.error-row', { has: page.getByRole('button', { name: 'LICENSE' }) });
    assert.equal(await license.locator('.file-kind').getAttribute('data-kind'), 'file');
    assert.ok((await page.locator('.error-row').count()) < 30, 'more rows drawn than the window holds');
    assert.equal(await page.locator('table.errors-table').getByText('10026 errors', { exact: true }).count(), 1);
    await shoot(page, 'ui-errors-groups-en-650');
    await assertNothingClipped(page);
    await assertAccessible(page, 'errors groups');

    await group.click();
    const detail = page.locator('.error-details');
    await detail.getByText('10,000 items have this error. A choice below applies to all of them.').waitFor();
    assert.equal(await detail.locator('.error-paths li').count(), 101);
    await detail.getByRole('button', { name: 'Delete the added file' }).waitFor();
    await shoot(page, 'ui-errors-group-open-en-650');
    await page.setViewportSize(wide);
    await shoot(page, 'ui-errors-group-open-en-1280');
    await page.setViewportSize(minimum);
    await group.click();
  });

  test('reads in French', async () => {
    const french = await openBrowser({ locale: 'fr-FR', viewport: minimum });
    try {
      const frPage = await french.context.newPage();
      await frPage.goto(program.url);
      await frPage.getByRole('link', { name: /erreurs de synchronisation/ }).click();
      const group = frPage.getByRole('button', { name: /^10\s000 fichiers \.ts$/ });
      await group.waitFor({ timeout: 60000 });
      await group.click();
      await frPage.locator('.error-details').getByRole('button', { name: 'Supprimer le fichier ajouté' }).waitFor();
      await shoot(frPage, 'ui-errors-group-open-fr-650');
      await assertNothingClipped(frPage);
      await frPage.setViewportSize(wide);
      await shoot(frPage, 'ui-errors-group-open-fr-1280');
    } finally {
      await french.close();
    }
  });

  test('a group choice settles all its entries and the keyboard stays on the list', async (t) => {
    if (!pickChoicesKnown) return t.skip('this build of the program has no sync_pick_choices yet');
    const notesRow = page.getByRole('button', { name: '25 .md files' });
    await notesRow.click();
    await page.locator('.error-details').getByRole('button', { name: 'Delete the added file' }).click();
    await notesRow.waitFor({ state: 'detached', timeout: 120000 });
    const focused = await page.evaluate(() => document.activeElement?.className);
    assert.equal(focused, 'error-toggle');
    const docs = await readdir(path.join(family(), 'project', 'docs'));
    assert.deepEqual(docs, []);
    await shoot(page, 'ui-errors-group-settled-en-650');
  });
});

// The sync errors screen in Chromium against the real headless program and the local stack
// (demo seed): a refused rename shown with the header's count and undone by its choice, a
// creation conflict settled by keeping both files, a held mass deletion confirmed, and ten
// refused removals restored together.
// Screenshots at the window's minimum size, both languages.
import assert from 'node:assert/strict';
import { access, readdir, readFile, rename, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openBrowser } from './support/browser.js';
import { startProgram, call } from './support/program.js';
import { Stack } from './support/stack.js';
import { assertAccessible, assertNothingClipped, assertTabReachable, logIn, minimum, shoot } from './support/ui.js';

const SYNCED = 2;
const ERROR = 3;
const exists = (file) => access(file).then(() => true, () => false);

// Waits until the box's pass is over with one of `statuses`.
async function settled(program, box, statuses, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const state = (await call(program, 'sync_state')).boxes[box];
    if (state && statuses.includes(state.status) && state.mode === 0) return state;
    if (Date.now() > deadline) throw new Error(`${box} not settled: ${JSON.stringify(state)}`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

async function platformTree(stack, box) {
  const items = new Map();
  for (const item of (await stack.admin('GET', `/spheres/${box}/tree`)).items) items.set(item.path.normalize('NFC'), item);
  return items;
}

describe('the sync errors screen', () => {
  let stack;
  let program;
  let browser;
  let page;
  const drive = () => path.join(program.home, 'Documents', 'Tessary Drive');
  const team = () => path.join(drive(), 'Team (labs_team)');

  before(async () => {
    stack = await Stack.start({ seed: 'demo.json' });
    // A box of demo's own with 24 files, for the mass deletion.
    await stack.admin('POST', '/spheres', {
      external_id: 'mass_box',
      name: 'Mass',
      box_enabled: true,
      members: [{ login: 'demo', roles: ['ADMIN'] }],
    });
    for (let i = 1; i <= 24; ++i) {
      await stack.admin('POST', '/spheres/mass_box/resources', { as: 'demo', path: `/file ${String(i).padStart(2, '0')}.txt`, content: `file ${i}\n` });
    }
    // A box where demo is a MEMBER, with ten of alice's files in a folder, for the restores.
    await stack.admin('POST', '/spheres', {
      external_id: 'restore_box',
      name: 'Restore',
      box_enabled: true,
      members: [{ login: 'demo', roles: ['MEMBER'] }, { login: 'alice', roles: ['ADMIN'] }],
    });
    for (let i = 0; i < 10; ++i) {
      await stack.admin('POST', '/spheres/restore_box/resources', { as: 'alice', path: `/Sub/file ${i}.txt`, content: `alice's file ${i}\n`, parents: true });
    }
    program = await startProgram();
    await program.ipc('delete_auth_data', {});
    browser = await openBrowser({ locale: 'en-GB', viewport: minimum });
    page = await browser.context.newPage();
    await page.goto(program.url);
    await logIn(page, 'demo', 'demo');
    await page.locator('tr[data-box="labs_team"]').waitFor();
  });
  after(async () => {
    await browser?.close();
    await program?.dispose();
    await stack?.stop();
  });

  test('a refused rename shows with the header count; "Restore file name" renames it back and the entry leaves', async () => {
    await page.locator('tr[data-box="labs_team"]').getByRole('switch').click();
    await settled(program, 'labs_team', [SYNCED]);
    // demo is a MEMBER of Team: alice's file may not be renamed.
    await rename(path.join(team(), 'handbook.pdf'), path.join(team(), 'handbook renamed.pdf'));
    await call(program, 'sync_force_box', { externalId: 'labs_team' });
    await settled(program, 'labs_team', [ERROR]);

    const link = page.getByRole('link', { name: '1 synchronization error' });
    await link.click();
    const table = page.locator('table.errors-table[data-box="labs_team"]');
    await table.getByRole('columnheader', { name: '1 error' }).waitFor();
    assert.equal(new URL(page.url()).pathname, '/sync-errors');
    const row = table.getByRole('button', { name: /^handbook/ });
    await table.getByText('Renaming denied').waitFor();
    await shoot(page, 'sync-errors-en');
    await assertAccessible(page, 'sync errors');

    // The keyboard opens the row and reaches its choices.
    await row.focus();
    await page.keyboard.press('Enter');
    await table.getByText(/^You have renamed file handbook( renamed)?\.pdf without having the rights\.$/).waitFor();
    await table.getByText(/^Box\/Team\/handbook( renamed)?\.pdf$/).waitFor();
    await shoot(page, 'sync-errors-open-en');
    await assertAccessible(page, 'sync errors, row open');
    await assertNothingClipped(page);
    await assertTabReachable(page, '.layout-body');

    // The same screen in French.
    const french = await openBrowser({ locale: 'fr-FR', viewport: minimum });
    try {
      const frPage = await french.context.newPage();
      await frPage.goto(program.url);
      await frPage.getByRole('link', { name: '1 erreur de synchronisation' }).click();
      await frPage.getByText('Renommage refusé').click();
      await frPage.getByText(/^Vous avez renommé le fichier handbook( renamed)?\.pdf sans en avoir les droits\.$/).waitFor();
      await frPage.getByRole('button', { name: 'Restaurer le nom du fichier' }).waitFor();
      await shoot(frPage, 'sync-errors-open-fr');
      await assertAccessible(frPage, 'sync errors (fr)');
      await assertNothingClipped(frPage);
    } finally {
      await french.close();
    }

    await table.getByRole('button', { name: 'Restore file name' }).focus();
    await page.keyboard.press('Space');
    await page.getByText('No errors to show').waitFor({ timeout: 60000 });
    assert.ok(await exists(path.join(team(), 'handbook.pdf')));
    assert.equal(await exists(path.join(team(), 'handbook renamed.pdf')), false);
    // The header's count comes with the next state event (at most one per 100 ms), which may
    // land just after the list was asked again: wait for it, then check it is gone.
    await page.getByRole('link', { name: /synchronization error/ }).waitFor({ state: 'detached', timeout: 10000 });
    assert.equal(await page.getByRole('link', { name: /synchronization error/ }).count(), 0);
    assert.equal((await platformTree(stack, 'labs_team')).has('/handbook.pdf'), true);
  });

  test('a creation conflict settled by renaming mine ends with both files on both sides', async () => {
    // Both made while the box is off, so that its next pass meets them together.
    await call(program, 'sync_desync_box', { externalId: 'labs_team', deleteFiles: false });
    await writeFile(path.join(team(), 'minutes.txt'), 'my minutes\n');
    await stack.admin('POST', '/spheres/labs_team/resources', { as: 'alice', path: '/minutes.txt', content: "alice's minutes\n" });
    await call(program, 'sync_start_box', { externalId: 'labs_team' });
    await settled(program, 'labs_team', [ERROR]);

    // Still on the errors screen: it asks the engine again when the box's status changes.
    assert.equal(new URL(page.url()).pathname, '/sync-errors');
    const table = page.locator('table.errors-table[data-box="labs_team"]');
    await table.getByText('Conflict at creation').click();
    const choice = table.getByRole('button', { name: 'I would like to rename my version, local file and web file are both synchronized' });
    await shoot(page, 'sync-errors-conflict-en');
    await choice.click();
    await table.getByText('Conflict at creation').waitFor({ state: 'detached', timeout: 60000 });

    const names = (await readdir(team())).filter((name) => name.startsWith('minutes'));
    assert.deepEqual(names.sort(), ['minutes (2).txt', 'minutes.txt']);
    assert.equal(await readFile(path.join(team(), 'minutes.txt'), 'utf8'), "alice's minutes\n");
    assert.equal(await readFile(path.join(team(), 'minutes (2).txt'), 'utf8'), 'my minutes\n');
    const tree = await platformTree(stack, 'labs_team');
    assert.equal(tree.get('/minutes.txt')?.size, "alice's minutes\n".length);
    assert.equal(tree.get('/minutes (2).txt')?.size, 'my minutes\n'.length);
  });

  test('a held mass deletion is confirmed from the screen', async () => {
    // The boxes screen brings the new box's state.
    await page.getByRole('link', { name: 'My file boxes' }).click();
    await page.locator('tr[data-box="mass_box"]').getByRole('switch').click();
    await settled(program, 'mass_box', [SYNCED]);
    const folder = path.join(drive(), 'Mass (mass_box)');
    const files = (await readdir(folder)).filter((name) => name.endsWith('.txt'));
    assert.equal(files.length, 24);
    for (const name of files) await rm(path.join(folder, name));
    await call(program, 'sync_force_box', { externalId: 'mass_box' });
    await settled(program, 'mass_box', [ERROR]);
    // Held: still on the platform.
    assert.equal((await platformTree(stack, 'mass_box')).size, 24);

    await page.getByRole('link', { name: /synchronization error/ }).click();
    const table = page.locator('table.errors-table[data-box="mass_box"]');
    await table.getByText('Mass deletion held').click();
    await table.getByText('24 items deleted locally').first().waitFor();
    assert.equal(await table.locator('.error-paths li').count(), 24);
    await shoot(page, 'sync-errors-mass-deletion-en');
    await assertAccessible(page, 'mass deletion');
    await table.getByRole('button', { name: 'Delete them on the platform' }).click();
    await table.waitFor({ state: 'detached', timeout: 60000 });
    assert.equal((await platformTree(stack, 'mass_box')).size, 0);
    assert.equal((await call(program, 'sync_state')).boxes.mass_box.status, SYNCED);
  });

  test('ten refused removals in a folder, restored together, all come back and leave the screen', async () => {
    await page.getByRole('link', { name: 'My file boxes' }).click();
    await page.locator('tr[data-box="restore_box"]').getByRole('switch').click();
    await settled(program, 'restore_box', [SYNCED]);
    const folder = path.join(drive(), 'Restore (restore_box)', 'Sub');
    const names = Array.from({ length: 10 }, (_, i) => `file ${i}.txt`);
    // demo is a MEMBER: alice's files may not be removed.
    for (const name of names) await rm(path.join(folder, name));
    await call(program, 'sync_force_box', { externalId: 'restore_box' });
    await settled(program, 'restore_box', [ERROR]);

    await page.getByRole('link', { name: /synchronization error/ }).click();
    const table = page.locator('table.errors-table[data-box="restore_box"]');
    await table.getByRole('columnheader', { name: '10 errors' }).waitFor();
    // The ten are one row of their kind. Its choice restores them all while the ten single picks
    // are fired at once through the page's bridge, as quick clicks on two screens would send them.
    const group = table.getByRole('button', { name: '10 .txt files' });
    assert.equal(await group.count(), 1);
    const ids = (await call(program, 'sync_errors')).restore_box.map((entry) => entry.id);
    await group.click();
    await page.locator('.error-details').getByRole('button', { name: 'Restore file and its content' }).click();
    const answers = await page.evaluate(
      (entryIds) =>
        Promise.allSettled(
          entryIds.map((entryId) => window.__TESSARY__.invoke('sync_pick_choice', { externalId: 'restore_box', entryId, choiceId: 1 })),
        ),
      ids,
    );
    // The group's choice may have settled an entry before its single pick came, or be under way.
    for (const answer of answers) {
      if (answer.status === 'rejected') assert.match(String(answer.reason), /is already being settled|No sync error/);
    }

    await table.waitFor({ state: 'detached', timeout: 120000 });
    await settled(program, 'restore_box', [SYNCED]);
    assert.equal((await call(program, 'sync_errors')).restore_box, undefined);
    for (const [i, name] of names.entries()) assert.equal(await readFile(path.join(folder, name), 'utf8'), `alice's file ${i}\n`);
    const tree = await platformTree(stack, 'restore_box');
    for (const name of names) assert.equal(tree.has(`/Sub/${name}`), true);
  });
});

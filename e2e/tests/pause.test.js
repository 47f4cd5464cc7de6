// Pausing and resuming synchronisation in the real program (headless mode, the local stack):
// a pause stops a long download before its next file without switching the box off, what
// happens on the platform meanwhile waits, the pause survives a restart, and resuming brings
// everything.
import assert from 'node:assert/strict';
import { readFile, readdir, realpath, stat } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Stack } from './support/stack.js';
import { binary as givenBinary, startProgram, call, eventually } from './support/program.js';

const binary = await realpath(givenBinary);

const box = 'pause_box';
const files = 1000;
const UNSYNCED = 0;
const SYNCED = 2;
const AUTO = 0;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function exists(file) {
  try {
    await stat(file);
    return true;
  } catch {
    return false;
  }
}

// The downloaded files of the bulk folder (the engine's temporary files are not counted).
async function downloaded(boxFolder) {
  try {
    return (await readdir(path.join(boxFolder, 'bulk'))).filter((name) => name.endsWith('.txt')).length;
  } catch {
    return 0;
  }
}

async function boxFolderOf(program) {
  const drive = path.join(program.home, 'Documents', 'Tessary Drive');
  const found = await eventually('the box folder', async () => {
    try {
      return (await readdir(drive)).find((entry) => entry.endsWith(`(${box})`));
    } catch {
      return undefined;
    }
  }, 30000);
  return path.join(drive, found);
}

describe('pause and resume', () => {
  let stack;
  let program;

  before(async () => {
    stack = await Stack.start({ seed: 'demo.json' });
    await stack.admin('PUT', '/settings', { per_page: 100 });
    await stack.admin('POST', '/spheres', {
      external_id: box,
      name: 'Pause box',
      organization_id: 1,
      box_enabled: true,
      members: [
        { login: 'demo', roles: ['ADMIN'] },
        { login: 'alice', roles: ['MEMBER'] },
      ],
    });
    await stack.admin('POST', `/spheres/${box}/resources`, { as: 'demo', path: '/bulk', type: 'folder' });
    // A thousand small files, a few requests at a time.
    const names = Array.from({ length: files }, (_, i) => `/bulk/file ${String(i).padStart(4, '0')}.txt`);
    for (let i = 0; i < names.length; i += 16) {
      await Promise.all(
        names.slice(i, i + 16).map((name) => stack.admin('POST', `/spheres/${box}/resources`, { as: 'demo', path: name, content: name })),
      );
    }
    program = await startProgram();
  });

  after(async () => {
    await program?.dispose();
    await stack?.stop();
  });

  test('a pause stops the pass before its next file and holds across a restart; resume brings everything', async () => {
    assert.deepEqual(await call(program, 'auth_sign_in', { login: 'demo', password: 'demo' }), { status: 'signed_in', credentialStore: 'ok' });
    await call(program, 'sync_control_start', {});
    const page = await call(program, 'get_boxes_page', { page: 1 });
    const spheres = page.data.map((entry) => ({ external_id: entry.external_id, name: entry.name }));
    assert.ok(spheres.some((sphere) => sphere.external_id === box), JSON.stringify(spheres));
    await call(program, 'sync_update_boxes_state', { spheres });
    // Each download waits a little, so the pass is surely under way when the pause comes.
    await stack.admin('POST', '/faults', { method: 'GET', path_prefix: '/files', count: -1, delay_ms: 20 });
    await call(program, 'sync_start_box', { externalId: box });
    const boxFolder = await boxFolderOf(program);
    await eventually('the first downloads', async () => ((await downloaded(boxFolder)) >= 20 ? true : undefined), 60000);

    assert.equal(await call(program, 'sync_pause', {}), null);
    const stopped = await eventually('the pass to stop', async () => {
      const state = await call(program, 'sync_state');
      return state.boxes[box].mode === AUTO ? state : undefined;
    }, 15000);
    assert.equal(stopped.paused, true);
    assert.notEqual(stopped.boxes[box].status, UNSYNCED, 'the pause switched the box off');
    assert.equal(stopped.boxes[box].dirty, true, 'the box is not marked for the resume');
    await stack.admin('DELETE', '/faults');
    const atPause = await downloaded(boxFolder);
    assert.ok(atPause < files, `all ${files} files came down before the pause took effect`);
    await sleep(1500);
    assert.equal(await downloaded(boxFolder), atPause, 'files still arrive while paused');

    // Another user's file while paused: the message arrives, nothing is fetched.
    await eventually('the box topic subscribed', () =>
      new RegExp(`Subscribed to: \\[[^\\]]*"sphere-${box}"`).test(program.output) || undefined, 15000);
    await stack.admin('POST', `/spheres/${box}/resources`, { as: 'alice', path: '/from alice.txt', content: 'while paused' });
    await eventually('the push message seen while paused', async () =>
      (await program.readLog()).includes('Synchronisation paused - the box is set to') || undefined, 10000);
    await sleep(1000);
    assert.equal(await exists(path.join(boxFolder, 'from alice.txt')), false, 'a file came down while paused');

    // A restart keeps the pause: the start-up pass does not run.
    await program.stop();
    program = await startProgram({ home: program.home });
    assert.deepEqual(await call(program, 'auth_check', {}), { signedIn: true, credentialStore: 'ok' });
    await call(program, 'sync_control_start', {});
    const restarted = await call(program, 'sync_state');
    assert.equal(restarted.paused, true);
    await sleep(2000);
    assert.equal(await downloaded(boxFolder), atPause, 'the start-up pass ran while paused');
    assert.equal(await exists(path.join(boxFolder, 'from alice.txt')), false);
    assert.equal((await call(program, 'sync_state')).boxes[box].mode, AUTO);

    assert.equal(await call(program, 'sync_resume', {}), null);
    await eventually('everything after the resume', async () => {
      const state = await call(program, 'sync_state');
      return state.boxes[box].status === SYNCED && (await downloaded(boxFolder)) === files ? state : undefined;
    }, 120000);
    assert.equal(await exists(path.join(boxFolder, 'from alice.txt')), true);
    assert.equal((await call(program, 'sync_state')).paused, false);
  });

  test('Start at login writes and removes the session\'s autostart entry', async () => {
    const entry = path.join(program.home, '.config', 'autostart', 'tessary-drive.desktop');
    // Headless mode signs in without switching it on: that default belongs to the desktop.
    assert.deepEqual(await call(program, 'autostart_get', {}), { enabled: false });
    assert.equal(await call(program, 'autostart_set', { enabled: true }), null);
    assert.deepEqual(await call(program, 'autostart_get', {}), { enabled: true });
    const text = await readFile(entry, 'utf8');
    assert.match(text, new RegExp(`^Exec=${binary.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} --hidden$`, 'm'));
    assert.match(text, /^X-GNOME-Autostart-enabled=true$/m);
    assert.equal(await call(program, 'autostart_set', { enabled: false }), null);
    assert.equal(await exists(entry), false);
    assert.deepEqual(await call(program, 'autostart_get', {}), { enabled: false });
  });
});

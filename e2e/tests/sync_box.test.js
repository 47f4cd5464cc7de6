// The real program in headless mode against the local stack: a user signs in, switches a box
// on, and the box folder follows the platform both ways.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readdir, readFile, stat, writeFile } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Stack } from './support/stack.js';
import { startProgram, call } from './support/program.js';

const box = 'labs_projects';
const SYNCED = 2;

// Waits until the box reads SYNCED (the pass goes on after sync_start_box answered).
async function waitSynced(program, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const state = await call(program, 'sync_state');
    const entry = state.boxes[box];
    if (entry?.status === SYNCED) return state;
    if (Date.now() > deadline) throw new Error(`box not synced: ${JSON.stringify(state)}`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

const nfd = (text) => text.normalize('NFD');

// An open /events stream; resolves with it once the answer's head is in.
function openStream(program) {
  return new Promise((resolve, reject) => {
    const req = http.get(
      {
        host: '127.0.0.1',
        port: program.port,
        path: `/events?token=${program.token}`,
        headers: { Host: `127.0.0.1:${program.port}` },
      },
      (res) => {
        res.resume();
        resolve({ status: res.statusCode, close: () => req.destroy() });
      },
    );
    req.on('error', reject);
  });
}

async function localTree(folder) {
  const items = new Map();
  async function walk(dir, prefix) {
    for (const entry of await readdir(dir, { withFileTypes: true })) {
      const relative = `${prefix}/${entry.name}`;
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) {
        items.set(nfd(relative), 'folder');
        await walk(full, relative);
      } else {
        const bytes = await readFile(full);
        items.set(nfd(relative), `${bytes.length} ${createHash('sha256').update(bytes).digest('hex')}`);
      }
    }
  }
  await walk(folder, '');
  return items;
}

async function platformTree(stack) {
  const items = new Map();
  for (const item of (await stack.admin('GET', `/spheres/${box}/tree`)).items) {
    if (item.type > 3) continue; // links stay on the platform
    items.set(nfd(item.path), item.type === 1 ? 'folder' : `${item.size} ${item.sha256}`);
  }
  return items;
}

describe('a synchronised box', () => {
  let stack;
  let program;
  let boxFolder;

  before(async () => {
    stack = await Stack.start({ seed: 'demo.json' });
    program = await startProgram();
  });

  after(async () => {
    await program?.dispose();
    await stack?.stop();
  });

  test('switched on, it downloads the box; local and remote changes then travel', async () => {
    assert.deepEqual(await call(program, 'auth_sign_in', { login: 'demo', password: 'demo' }), { status: 'signed_in', credentialStore: 'ok' });
    const page = await call(program, 'get_boxes_page', { page: 1 });
    const spheres = page.data.map((entry) => ({ external_id: entry.external_id, name: entry.name }));
    assert.ok(spheres.some((sphere) => sphere.external_id === box), JSON.stringify(page.data[0]));

    await call(program, 'sync_update_boxes_state', { spheres });
    const listed = await call(program, 'sync_state');
    assert.equal(listed.boxes[box].status, 0);

    await call(program, 'sync_start_box', { externalId: box });
    await waitSynced(program);

    const drive = path.join(program.home, 'Documents', 'Tessary Drive');
    const folders = await readdir(drive);
    const name = folders.find((entry) => entry.endsWith(`(${box})`));
    assert.ok(name, folders.join(', '));
    boxFolder = path.join(drive, name);
    assert.deepEqual(await localTree(boxFolder), await platformTree(stack));

    // A file added locally reaches the platform.
    await writeFile(path.join(boxFolder, 'added here.txt'), 'written in the box folder');
    await call(program, 'sync_force_box', { externalId: box });
    const added = await stack.admin('GET', `/spheres/${box}/resource?path=${encodeURIComponent('/added here.txt')}`);
    assert.equal(added.size, 'written in the box folder'.length);

    // A file renamed on the platform by another user is renamed locally, the same local file.
    const before = await stat(path.join(boxFolder, 'added here.txt'));
    await stack.admin('PUT', `/resources/${added.id}`, { as: 'alice', name: 'renamed by alice', force: true });
    await call(program, 'sync_force_box', { externalId: box });
    const renamed = await stat(path.join(boxFolder, 'renamed by alice.txt'));
    assert.equal(renamed.ino, before.ino);
    assert.deepEqual(await localTree(boxFolder), await platformTree(stack));

    const state = await call(program, 'sync_state');
    assert.equal(state.boxes[box].status, SYNCED);
    assert.equal(state.errorCount, 0);
  });

  test('calls waiting for passes and open streams leave room for a quick call', async () => {
    // Each listing of the box waits a while: every sync_force_box call holds its connection
    // meanwhile, and so does every open event stream; together more than the server's first
    // threads.
    await stack.admin('POST', '/faults', {
      method: 'GET',
      path_prefix: `/api/spheres/${box}/boxresources`,
      delay_ms: 1500,
      count: 6,
    });
    const forced = Array.from({ length: 6 }, () => call(program, 'sync_force_box', { externalId: box }));
    const streams = await Promise.all(Array.from({ length: 30 }, () => openStream(program)));
    try {
      for (const stream of streams) assert.equal(stream.status, 200);
      const late = new Promise((_, reject) =>
        setTimeout(() => reject(new Error('the quick call got no thread')), 15000).unref(),
      );
      assert.equal(await Promise.race([call(program, 'read_env_variable', { key: 'CLIENT_ID' }), late]), 'tessarydrive');
      await Promise.all(forced);
    } finally {
      for (const stream of streams) stream.close();
      await stack.admin('DELETE', '/faults');
    }
    assert.equal((await call(program, 'sync_state')).boxes[box].status, SYNCED);
  });
});

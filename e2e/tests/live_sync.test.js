// The real program in headless mode kept live, without any sync_force_box: a change another
// user makes on the platform reaches the box folder through the push broker, a file saved in
// the box folder reaches the platform through the watcher, and both survive a broker restart.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import http from 'node:http';
import { readdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { after, before, describe, test } from 'node:test';
import { Stack } from './support/stack.js';
import { startProgram, call, eventually } from './support/program.js';

const run = promisify(execFile);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const box = 'labs_projects';
const SYNCED = 2;

async function fileText(file) {
  try {
    return await readFile(file, 'utf8');
  } catch {
    return undefined;
  }
}

async function platformItem(stack, itemPath) {
  try {
    return await stack.admin('GET', `/spheres/${box}/resource?path=${encodeURIComponent(itemPath)}`);
  } catch {
    return undefined;
  }
}

// Every event of the program's /events stream, as {event, data}.
function collectEvents(program) {
  const events = [];
  let buffer = '';
  const req = http.get(
    { host: '127.0.0.1', port: program.port, path: `/events?token=${program.token}`, headers: { Host: `127.0.0.1:${program.port}` } },
    (res) => {
      res.setEncoding('utf8');
      res.on('data', (chunk) => {
        buffer += chunk;
        let end;
        while ((end = buffer.indexOf('\n\n')) >= 0) {
          const block = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          const event = /^event: (.*)$/m.exec(block)?.[1];
          const data = /^data: (.*)$/m.exec(block)?.[1];
          if (event !== undefined && data !== undefined) events.push({ event, data: JSON.parse(data) });
        }
      });
    },
  );
  req.on('error', () => {});
  return { events, close: () => req.destroy() };
}

describe('a live box', () => {
  let stack;
  let program;

  before(async () => {
    stack = await Stack.start({ seed: 'demo.json' });
    program = await startProgram();
  });

  after(async () => {
    await program?.dispose();
    await stack?.stop();
  });

  test('changes travel both ways by themselves, also after a broker restart', async () => {
    const stream = collectEvents(program);
    assert.deepEqual(await call(program, 'auth_sign_in', { login: 'demo', password: 'demo' }), { status: 'signed_in', credentialStore: 'ok' });
    await call(program, 'sync_control_start', {});
    const page = await call(program, 'get_boxes_page', { page: 1 });
    const spheres = page.data.map((entry) => ({ external_id: entry.external_id, name: entry.name }));
    await call(program, 'sync_update_boxes_state', { spheres });
    await call(program, 'sync_subscribe_synced_boxes', {});
    await call(program, 'sync_start_box', { externalId: box });
    await eventually('the box synced', async () => {
      const state = await call(program, 'sync_state');
      return state.boxes[box]?.status === SYNCED ? state : undefined;
    }, 60000);

    const drive = path.join(program.home, 'Documents', 'Tessary Drive');
    const boxFolder = path.join(drive, (await readdir(drive)).find((entry) => entry.endsWith(`(${box})`)));

    // A push message reaches only a subscribed client: the box's topic must be in place first
    // (what was published before it is brought by the pass that follows the connection).
    await eventually('the box topic subscribed', () =>
      new RegExp(`Subscribed to: \\[[^\\]]*"sphere-${box}"`).test(program.output) || undefined, 15000);
    // Another user's new file appears within 5 s.
    await stack.admin('POST', `/spheres/${box}/resources`, { as: 'alice', path: '/from alice.txt', content: 'pushed' });
    assert.equal(await eventually('the file of alice on disk', () => fileText(path.join(boxFolder, 'from alice.txt')), 5000), 'pushed');
    // The page gets the same message as "mqtt://event": the topic, ": " and the body.
    const pushed = await eventually(
      'the push event on the page',
      () => stream.events.find((e) => e.event === 'mqtt://event' && e.data.includes('from alice')),
      5000,
    );
    assert.ok(pushed.data.startsWith(`sphere-${box}: `), pushed.data);
    const body = JSON.parse(pushed.data.slice(`sphere-${box}: `.length));
    assert.equal(body.data.event, 'addBoxResource');
    assert.equal(body.data.data.externalId, box);

    // A file written into the box folder is on the platform within 15 s.
    await writeFile(path.join(boxFolder, 'saved here.txt'), 'saved locally');
    const saved = await eventually('the saved file on the platform', () => platformItem(stack, '/saved here.txt'), 15000);
    assert.equal(saved.size, 'saved locally'.length);

    // The simulator's broker connection restarts, then the broker itself goes away and comes
    // back: later changes still arrive.
    await stack.admin('POST', '/broker/restart');
    await stack.admin('POST', `/spheres/${box}/resources`, { as: 'alice', path: '/after restart.txt', content: 'still here' });
    assert.equal(await eventually('a change after the restart', () => fileText(path.join(boxFolder, 'after restart.txt')), 5000), 'still here');

    await run(path.join(root, 'stack/broker'), ['stop', '--state', stack.state]);
    await run(path.join(root, 'stack/broker'), ['start', '--state', stack.state]);
    await stack.admin('POST', '/broker/restart');
    // Reconnected (its log says so) before the next change is published.
    await eventually('the program reconnected', async () => ((await program.readLog()).includes('Successfully reconnected') ? true : undefined), 30000);
    await stack.admin('POST', `/spheres/${box}/resources`, { as: 'alice', path: '/after broker.txt', content: 'back again' });
    assert.equal(await eventually('a change after the broker came back', () => fileText(path.join(boxFolder, 'after broker.txt')), 10000), 'back again');

    const log = await program.readLog();
    assert.match(log, /\[app::mqtt\]\[.*INFO.*\] Connecting to the MQTT broker\.\.\./);
    assert.match(log, /Subscribed to: \["sphere-labs_projects"\]/);
    assert.doesNotMatch(log, /sync_force_box/);
    stream.close();
  });
});

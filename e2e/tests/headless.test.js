import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdir, readdir, readFile, stat } from 'node:fs/promises';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { openBrowser } from './support/browser.js';
import { binary, call, startProgram } from './support/program.js';

const artifacts = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'artifacts');
const csp = "default-src blob: data: filesystem: wss: http: https: tessary: 'self'; connect-src 'self'";
const info = (message) => ({ level: 3, message });

// The file line of one page entry: UTC date and time, target, the level word in its colour.
const webviewLine = (message) =>
  new RegExp(
    String.raw`^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[webview\]\[\x1b\[32mINFO\x1b\[0m\] ` +
      message.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') +
      '$',
    'm',
  );

// Opens /events; `opened` settles with the answer's status, `next(accept)` resolves with the
// first event that `accept` takes.
function openEventStream(port, query, headers = {}) {
  const waiting = new Set();
  let buffer = '';
  let settleOpened;
  const opened = new Promise((resolve, reject) => (settleOpened = { resolve, reject }));
  const req = http.get(
    { host: '127.0.0.1', port, path: `/events${query}`, headers: { Host: `127.0.0.1:${port}`, ...headers } },
    (res) => {
      settleOpened.resolve(res.statusCode);
      res.setEncoding('utf8');
      res.on('data', (chunk) => {
        buffer += chunk;
        let end;
        while ((end = buffer.indexOf('\n\n')) >= 0) {
          const block = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          const event = /^event: (.*)$/m.exec(block)?.[1];
          const data = /^data: (.*)$/m.exec(block)?.[1];
          if (event === undefined || data === undefined) continue;
          const parsed = { event, data: JSON.parse(data) };
          for (const waiter of waiting) {
            if (waiter.accept(parsed)) {
              waiting.delete(waiter);
              waiter.resolve(parsed);
            }
          }
        }
      });
      res.on('end', () => {
        for (const waiter of waiting) waiter.reject(new Error('the event stream ended'));
      });
    },
  );
  req.on('error', (error) => {
    settleOpened.reject(error);
    for (const waiter of waiting) waiter.reject(error);
  });
  return {
    opened,
    ended: new Promise((resolve) => req.on('close', resolve)),
    next: (accept) => new Promise((resolve, reject) => waiting.add({ accept, resolve, reject })),
    close: () => req.destroy(),
  };
}

describe('headless mode', () => {
  let program;
  before(async () => {
    program = await startProgram();
  });
  after(async () => {
    await program?.dispose();
  });

  test('writes its address to the token file, readable by the user only', async () => {
    const written = JSON.parse(await readFile(program.tokenFile, 'utf8'));
    assert.deepEqual(written, { url: program.url, port: program.port, token: program.token });
    assert.match(program.token, /^[0-9a-f]{32}$/);
    assert.equal((await stat(program.tokenFile)).mode & 0o777, 0o600);
    // The token is for standard output and that file only.
    assert.ok(!(await program.readLog()).includes(program.token));
  });

  test('answers a command through /ipc exactly as invoke resolves, with the built-in value', async () => {
    const answer = await program.ipc('read_env_variable', { key: 'CLIENT_ID' });
    assert.equal(answer.status, 200);
    assert.deepEqual(answer.json, { ok: true, value: 'tessarydrive' });
  });

  test('keeps the members of a reply in the order the command gave them', async () => {
    // The raw text, not a parsed object: JSON.parse keeps the order it reads.
    const answer = await program.ipc('plugin:fs-extra-nightly|metadata', { path: program.tokenFile });
    assert.equal(answer.status, 200, answer.text);
    assert.equal(answer.json.ok, true, answer.text);
    assert.deepEqual(Object.keys(answer.json.value), [
      'accessedAtMs', 'createdAtMs', 'modifiedAtMs', 'isDir', 'isFile', 'isSymlink', 'size', 'permissions',
      'dev', 'ino', 'mode', 'nlink', 'uid', 'gid', 'rdev', 'blksize', 'blocks',
    ]);
    assert.deepEqual(Object.keys(answer.json.value.permissions), ['readonly', 'mode']);
    assert.ok(answer.text.startsWith('{"ok":true,"value":{"accessedAtMs":'), answer.text);
  });

  test('long-lived streams leave room for a quick call, however many are open', async () => {
    // More streams than the server ever had threads: each holds its connection's thread.
    const streams = Array.from({ length: 40 }, () => openEventStream(program.port, `?token=${program.token}`));
    try {
      for (const stream of streams) assert.equal(await stream.opened, 200);
      const quick = program.ipc('read_env_variable', { key: 'CLIENT_ID' });
      const late = new Promise((_, reject) =>
        setTimeout(() => reject(new Error('the quick call got no thread')), 15000).unref(),
      );
      const answer = await Promise.race([quick, late]);
      assert.deepEqual(answer.json, { ok: true, value: 'tessarydrive' });
      // Every stream still delivers.
      const message = `to every stream ${randomUUID()}`;
      const received = streams.map((s) => s.next((e) => e.event === 'log://log' && e.data.message.includes(message)));
      await program.ipc('plugin:log|log', info(message));
      await Promise.all(received);
    } finally {
      for (const stream of streams) stream.close();
    }
  });

  test('passes the dispatcher rejections through unchanged', async (t) => {
    const cases = [
      { name: 'unknown command', cmd: 'nope', args: {}, error: (e) => assert.equal(e, 'command nope not found') },
      {
        name: 'missing argument',
        cmd: 'read_env_variable',
        args: {},
        error: (e) => assert.ok(e.startsWith('invalid args `key` for command `read_env_variable`: '), e),
      },
      {
        name: 'argument of the wrong type',
        cmd: 'read_env_variable',
        args: { key: 7 },
        error: (e) => assert.ok(e.startsWith('invalid args `key` for command `read_env_variable`: '), e),
      },
      {
        name: 'no args member at all',
        cmd: 'read_env_variable',
        args: undefined,
        error: (e) => assert.ok(e.startsWith('invalid args `key` for command `read_env_variable`: '), e),
      },
    ];
    for (const c of cases) {
      await t.test(c.name, async () => {
        const answer = await program.ipc(c.cmd, c.args);
        assert.equal(answer.status, 200);
        assert.equal(answer.json.ok, false);
        assert.deepEqual(Object.keys(answer.json).sort(), ['error', 'ok']);
        c.error(answer.json.error);
      });
    }
  });

  test('answers bodies it cannot read with 400 and a JSON error', async (t) => {
    const cases = [
      ['not JSON', '{"cmd": "read_env_variable",'],
      ['empty body', ''],
      ['not an object', '["read_env_variable"]'],
      ['cmd missing', '{"args": {"key": "CLIENT_ID"}}'],
      ['cmd not a string', '{"cmd": 5}'],
      ['args not an object', '{"cmd": "read_env_variable", "args": ["CLIENT_ID"]}'],
    ];
    for (const [name, body] of cases) {
      await t.test(name, async () => {
        const answer = await program.request({
          method: 'POST',
          path: '/ipc',
          headers: { 'Content-Type': 'application/json', 'X-Tessary-Token': program.token },
          body,
        });
        assert.equal(answer.status, 400);
        assert.equal(answer.json.ok, false);
        assert.equal(typeof answer.json.error, 'string');
      });
    }
    // Still serving after all of them.
    assert.equal((await program.ipc('read_env_variable', { key: 'CLIENT_ID' })).json.value, 'tessarydrive');
  });

  test('refuses calls without the right token, host or origin, and runs none of them', async (t) => {
    const port = program.port;
    const cases = [
      ['no token', { 'X-Tessary-Token': undefined }],
      ['wrong token', { 'X-Tessary-Token': '0'.repeat(32) }],
      ['token with one character too many', { 'X-Tessary-Token': `${program.token}0` }],
      ['foreign host', { Host: `evil.example:${port}` }],
      ['our address on another port', { Host: `127.0.0.1:${port + 1}` }],
      ['host without port', { Host: '127.0.0.1' }],
      ['foreign origin', { Origin: 'http://evil.example' }],
      ['origin of another local port', { Origin: `http://127.0.0.1:${port + 1}` }],
      ['https origin', { Origin: `https://127.0.0.1:${port}` }],
      ['null origin', { Origin: 'null' }],
    ];
    const refused = [];
    for (const [name, headers] of cases) {
      await t.test(name, async () => {
        const message = `refused call ${randomUUID()}`;
        refused.push(message);
        const merged = { 'Content-Type': 'application/json', 'X-Tessary-Token': program.token, ...headers };
        for (const key of Object.keys(merged)) if (merged[key] === undefined) delete merged[key];
        const answer = await program.request({
          method: 'POST',
          path: '/ipc',
          headers: merged,
          body: { cmd: 'plugin:log|log', args: info(message) },
        });
        assert.equal(answer.status, 403);
      });
    }
    // Calls run in order on the main thread: once this one is in the log, a refused one would be too.
    const marker = `accepted call ${randomUUID()}`;
    const accepted = await program.ipc('plugin:log|log', info(marker), { Origin: `http://localhost:${port}` });
    assert.deepEqual(accepted.json, { ok: true, value: null });
    const log = await program.readLog();
    assert.match(log, webviewLine(marker));
    for (const message of refused) assert.ok(!log.includes(message), `${message} was logged`);
  });

  test('refuses a body before reading it: wrong token, too large, or not a command', async (t) => {
    const port = program.port;
    const head = (lines) => [...lines, `Host: 127.0.0.1:${port}`, 'Content-Type: application/json', '', ''].join('\r\n');
    // Only the headers are sent: a server that read the body first would wait for it and never answer.
    const cases = [
      ['no token, 64 MiB announced', ['POST /ipc HTTP/1.1', `Content-Length: ${64 * 1024 * 1024}`], 403],
      ['wrong token, 64 MiB announced', ['POST /ipc HTTP/1.1', 'X-Tessary-Token: ' + '0'.repeat(32), `Content-Length: ${64 * 1024 * 1024}`], 403],
      ['foreign origin with the token', ['POST /ipc HTTP/1.1', `X-Tessary-Token: ${program.token}`, 'Origin: http://evil.example', 'Content-Length: 1000'], 403],
      ['no token, in chunks', ['POST /ipc HTTP/1.1', 'Transfer-Encoding: chunked'], 403],
      ['no token, waiting for 100 Continue', ['POST /ipc HTTP/1.1', 'Expect: 100-continue', 'Content-Length: 5000000'], 403],
      ['the token, more than 1 MiB announced', ['POST /ipc HTTP/1.1', `X-Tessary-Token: ${program.token}`, `Content-Length: ${1024 * 1024 + 1}`], 413],
      ['the token, more than 1 MiB, waiting for 100 Continue', ['POST /ipc HTTP/1.1', `X-Tessary-Token: ${program.token}`, 'Expect: 100-continue', `Content-Length: ${2 * 1024 * 1024}`], 413],
      ['a body for the page', ['POST /index.html HTTP/1.1', `Content-Length: ${64 * 1024 * 1024}`], 404],
    ];
    for (const [name, lines, status] of cases) {
      await t.test(name, async () => {
        const answer = await rawExchange(port, head(lines));
        assert.match(answer.text, new RegExp(`^HTTP/1\\.1 ${status} `), answer.text);
        assert.ok(!answer.text.includes('100 Continue'), answer.text);
        assert.equal(JSON.parse(answer.text.slice(answer.text.indexOf('\r\n\r\n') + 4)).ok, false);
        // The connection ends: the body that may follow is never taken for a request.
        assert.ok(answer.ended, `the connection stayed open after: ${answer.text}`);
      });
    }
    await t.test('a client that sends its body anyway is answered and cut off', async () => {
      const answer = await rawExchange(port, head(['POST /ipc HTTP/1.1', `Content-Length: ${32 * 1024 * 1024}`]), {
        body: Buffer.alloc(32 * 1024 * 1024, 'x'),
      });
      // The answer comes first; the reset that ends the connection under the rest of the
      // body may still overtake it on the client's side, so only its status is checked if read.
      if (answer.text) assert.match(answer.text, /^HTTP\/1\.1 403 /, answer.text);
      assert.ok(answer.ended);
      assert.ok(answer.sent < 32 * 1024 * 1024, 'the server took the whole body');
    });
    await t.test('a command of 1 MiB is still read', async () => {
      const message = `large call ${randomUUID()}`;
      const body = JSON.stringify({ cmd: 'plugin:log|log', args: { ...info(message), padding: 'p'.repeat(1024 * 1024 - 200) } });
      assert.ok(body.length <= 1024 * 1024 && body.length > 1024 * 1024 - 100);
      const answer = await program.request({
        method: 'POST',
        path: '/ipc',
        headers: { 'Content-Type': 'application/json', 'X-Tessary-Token': program.token },
        body,
      });
      assert.deepEqual(answer.json, { ok: true, value: null });
    });
    // Still serving.
    assert.equal((await program.ipc('read_env_variable', { key: 'CLIENT_ID' })).json.value, 'tessarydrive');
  });

  test('serves the embedded page with the security policy, the bridge first in <head>', async (t) => {
    const cases = [
      { path: '/', status: 200, type: /^text\/html/, page: true },
      { path: '/index.html', status: 200, type: /^text\/html/, page: true },
      // A route of the page reloaded in the browser.
      { path: '/boxes/settings', status: 200, type: /^text\/html/, page: true },
      { path: '/__tessary/bridge-headless.js', status: 200, type: /javascript/ },
      { path: '/locales/fr/translation.json', status: 200, type: /json/ },
      { path: '/assets/missing.js', status: 404 },
    ];
    for (const c of cases) {
      await t.test(c.path, async () => {
        const answer = await program.request({ path: c.path });
        assert.equal(answer.status, c.status);
        assert.equal(answer.headers['content-security-policy'], csp);
        // The page's address holds the token until the bridge takes it off.
        assert.equal(answer.headers['referrer-policy'], 'no-referrer');
        if (c.type) assert.match(answer.headers['content-type'], c.type);
        if (c.page) {
          assert.match(answer.text, /<head>\s*<script src="\/__tessary\/bridge-headless\.js"><\/script>\s*</);
          assert.ok(!/<script(?![^>]*\bsrc=)[^>]*>/.test(answer.text), 'no inline script');
        }
      });
    }
    const forbidden = await program.request({ path: '/', headers: { Host: `attacker.example:${program.port}` } });
    assert.equal(forbidden.status, 403);
  });

  test('streams a "log://log" event for a page log entry, only with the token', async (t) => {
    for (const [name, query] of [
      ['no token', ''],
      ['wrong token', '?token=0123'],
    ]) {
      await t.test(`refused: ${name}`, async () => {
        const stream = openEventStream(program.port, query);
        assert.equal(await stream.opened, 403);
        stream.close();
      });
    }
    for (const [name, query, headers] of [
      ['token in the query', `?token=${program.token}`, {}],
      ['token in the header', '', { 'X-Tessary-Token': program.token }],
    ]) {
      await t.test(name, async () => {
        const message = `event ${randomUUID()}`;
        const stream = openEventStream(program.port, query, headers);
        try {
          assert.equal(await stream.opened, 200);
          const received = stream.next((e) => e.event === 'log://log' && e.data.message.includes(message));
          assert.deepEqual((await program.ipc('plugin:log|log', info(message))).json, { ok: true, value: null });
          const { data } = await received;
          assert.deepEqual(Object.keys(data).sort(), ['level', 'message']);
          assert.equal(data.level, 3);
          assert.match(data.message, webviewLine(message));
        } finally {
          stream.close();
        }
      });
    }
  });

  test('a client that never reads its stream holds up neither commands nor other streams', async () => {
    // Connected and subscribed, but never read: its socket buffers fill up, then its queue.
    const stuck = net.connect(program.port, '127.0.0.1');
    await new Promise((resolve) => stuck.once('connect', resolve));
    stuck.write(`GET /events?token=${program.token} HTTP/1.1\r\nHost: 127.0.0.1:${program.port}\r\n\r\n`);
    stuck.pause();
    try {
      const big = "x".repeat(256 * 1024);
      for (let i = 0; i < 40; i++) {
        const answer = await program.ipc('plugin:log|log', info(`${i} ${big}`));
        assert.equal(answer.json.ok, true);
      }
      const message = `after the flood ${randomUUID()}`;
      const stream = openEventStream(program.port, `?token=${program.token}`);
      try {
        assert.equal(await stream.opened, 200);
        const received = stream.next((e) => e.data.message.includes(message));
        await program.ipc('plugin:log|log', info(message));
        assert.match((await received).data.message, webviewLine(message));
      } finally {
        stream.close();
      }
    } finally {
      stuck.destroy();
    }
  });

  describe('in Chromium', () => {
    let browser;
    let page;
    before(async () => {
      browser = await openBrowser();
      page = await browser.context.newPage();
      await page.goto(program.url);
    });
    after(async () => {
      await browser?.close();
    });

    test('shows the login screen with no one signed in, and takes the token off the address bar', async () => {
      await page.getByRole('button', { name: 'Log in' }).waitFor();
      assert.equal(page.url(), `http://127.0.0.1:${program.port}/login`);
      await mkdir(artifacts, { recursive: true });
      await page.screenshot({ path: path.join(artifacts, 'headless-start-page.png'), fullPage: true });
    });

    test('lets the page connect to its own origin only', async () => {
      const outcome = await page.evaluate(async () => {
        const violation = new Promise((resolve) => {
          document.addEventListener('securitypolicyviolation', (e) => resolve(e.effectiveDirective), { once: true });
          setTimeout(() => resolve(null), 5000);
        });
        const fetched = await fetch('http://localhost:9/').then(
          () => 'answered',
          () => 'refused',
        );
        return { fetched, violated: await violation };
      });
      assert.deepEqual(outcome, { fetched: 'refused', violated: 'connect-src' });
      // Its own origin still answers.
      const own = await page.evaluate(() => fetch('/locales/en/translation.json').then((r) => r.status));
      assert.equal(own, 200);
    });

    test('carries page log entries to the log file and events back to the page', async () => {
      const message = `from the page ${randomUUID()}`;
      await page.evaluate((text) => {
        window.received = new Promise((resolve) => {
          const unlisten = window.__TESSARY__.listen('log://log', (payload) => {
            if (!payload.message.includes(text)) return;
            unlisten();
            resolve(payload);
          });
        });
      }, message);
      // The page listens from its start, so its event stream is open or opening: send the entry
      // until it comes back.
      const event = await page.evaluate(async (text) => {
        for (let i = 0; i < 100; ++i) {
          await window.__TESSARY__.invoke('plugin:log|log', { level: 3, message: text });
          const got = await Promise.race([window.received, new Promise((r) => setTimeout(() => r(null), 200))]);
          if (got) return got;
        }
        return null;
      }, message);
      assert.ok(event, 'no "log://log" event came back');
      assert.equal(event.level, 3);
      assert.match(event.message, webviewLine(message));
      assert.match(await program.readLog(), webviewLine(message));
    });

    test('rejects a failed command in the page with the dispatcher text', async () => {
      const error = await page.evaluate(() => window.__TESSARY__.invoke('nope', {}).then(() => null, (e) => e));
      assert.equal(error, 'command nope not found');
    });
  });
});

// One exchange on a raw connection: writes `head` (and `body`, until the server stops taking
// it), then collects what comes back until the server ends the connection or 10 s pass.
function rawExchange(port, head, { body } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    const chunks = [];
    let settled = false;
    let offset = 0;
    const settle = (ended) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      socket.destroy();
      resolve({ text: Buffer.concat(chunks).toString('utf8'), ended, sent: offset });
    };
    const timer = setTimeout(() => settle(false), 10000);
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('end', () => settle(true));
    // A reset (the server closed with the body unread) also ends the connection.
    socket.on('error', (error) =>
      ['EPIPE', 'ECONNRESET'].includes(error.code) ? settle(true) : settled || reject(error));
    socket.on('close', () => settle(true));
    socket.write(head);
    // The body in pieces, each once the last one was taken, as a client uploading would.
    const more = () => {
      if (settled || socket.destroyed || !body || offset >= body.length) return;
      const piece = body.subarray(offset, offset + 64 * 1024);
      offset += piece.length;
      socket.write(piece, () => setImmediate(more));
    };
    more();
  });
}

// A port nobody listens on right now.
async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// The failure of a start that must not get as far as listening.
async function failedStart(args) {
  let program;
  try {
    program = await startProgram({ args });
  } catch (error) {
    return error;
  }
  await program.dispose();
  assert.fail(`tessary-drive ${args.join(' ')} started`);
}

describe('command line', () => {
  test('--port N listens on that port', async () => {
    const port = await freePort();
    const program = await startProgram({ args: ['--port', String(port)] });
    try {
      assert.equal(program.port, port);
      assert.equal((await program.ipc('read_env_variable', { key: 'CLIENT_ID' })).json.value, 'tessarydrive');
      // A second start on the same port cannot listen: it says so and ends with 1.
      const error = await failedStart(['--port', String(port)]);
      assert.match(error.message, /ended \(1\)/);
      assert.match(error.message, new RegExp(`cannot listen on 127\\.0\\.0\\.1:${port}`));
    } finally {
      await program.dispose();
    }
  });

  test('rejects unknown options and bad values with status 2 and its usage', async (t) => {
    for (const args of [['--port', 'http'], ['--port', '70000'], ['--port'], ['--verbose']]) {
      await t.test(args.join(' '), async () => {
        const error = await failedStart(args);
        assert.match(error.message, /ended \(2\)/);
        assert.match(error.message, /usage: tessary-drive --headless/);
      });
    }
  });
});

describe('stopping', () => {
  for (const signal of ['SIGTERM', 'SIGINT']) {
    test(`${signal} ends the program with status 0`, async () => {
      const program = await startProgram();
      try {
        // An open event stream must not keep it from ending.
        const stream = openEventStream(program.port, `?token=${program.token}`);
        assert.equal(await stream.opened, 200);
        assert.deepEqual(await program.stop(signal), { code: 0, signal: null });
        await stream.ended;
      } finally {
        await program.dispose();
      }
    });
  }
});

describe('one program per user', () => {
  // Starts the program once more in the home of `program`, as the user would, and resolves with
  // how it ended and what it wrote.
  async function startAgain(program, args) {
    const home = program.home;
    const env = {
      PATH: process.env.PATH,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, '.config'),
      XDG_DATA_HOME: path.join(home, '.local/share'),
      XDG_STATE_HOME: path.join(home, '.local/state'),
      XDG_CACHE_HOME: path.join(home, '.cache'),
    };
    for (const keep of ['DBUS_SESSION_BUS_ADDRESS', 'XDG_RUNTIME_DIR', 'GNOME_KEYRING_CONTROL']) {
      if (process.env[keep]) env[keep] = process.env[keep];
    }
    const child = spawn(binary, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (chunk) => (output += chunk));
    child.stderr.on('data', (chunk) => (output += chunk));
    const timer = setTimeout(() => child.kill('SIGKILL'), 60000);
    const [code, signal] = await once(child, 'exit');
    clearTimeout(timer);
    return { code, signal, output };
  }

  // Name, size and modification time of every file of the application folder.
  async function appFolderFiles(home) {
    const folder = path.join(home, '.config/com.tessary.drive');
    const names = (await readdir(folder)).sort();
    return Promise.all(names.map(async (name) => {
      const info = await stat(path.join(folder, name));
      return { name, size: info.size, mtimeMs: info.mtimeMs };
    }));
  }

  const listening = (log) => log.split('\n').filter((line) => line.includes('Headless mode listening')).length;

  test('a second start in the same home starts nothing and says why', async (t) => {
    const first = await startProgram();
    try {
      // Something of the user's kept in the application folder, as a running program has.
      await call(first, 'store_set', { store: '.ui', key: 'language', value: 'en' });
      const filesBefore = await appFolderFiles(first.home);
      const cases = [
        {
          name: 'headless',
          args: ['--headless', '--token-file', path.join(first.home, 'second.json')],
          code: 1,
          output: new RegExp(`^tessary-drive: Tessary Drive already runs for this user \\(process ${first.child.pid}\\); a second program is not started\\n$`),
        },
        {
          name: 'desktop',
          args: [],
          code: 1,
          output: new RegExp(`^tessary-drive: Tessary Drive already runs headless for this user \\(process ${first.child.pid}\\): it has no window to show\\n$`),
        },
        { name: 'desktop started hidden', args: ['--hidden'], code: 0, output: /^$/ },
      ];
      for (const c of cases) {
        await t.test(c.name, async () => {
          const second = await startAgain(first, c.args);
          assert.deepEqual({ code: second.code, signal: second.signal }, { code: c.code, signal: null }, second.output);
          assert.match(second.output, c.output);
        });
      }
      // None of them listened, wrote a token, opened the log or touched the user's files.
      await assert.rejects(stat(path.join(first.home, 'second.json')));
      assert.equal(listening(await first.readLog()), 1);
      assert.deepEqual(await appFolderFiles(first.home), filesBefore);
      // The first one goes on as before.
      assert.equal((await first.ipc('read_env_variable', { key: 'CLIENT_ID' })).json.value, 'tessarydrive');
    } finally {
      await first.dispose();
    }
  });

  test('a program that was killed keeps no one out: the next start runs', async () => {
    const first = await startProgram();
    await first.stop('SIGKILL');
    const next = await startProgram({ home: first.home });
    try {
      assert.equal((await next.ipc('read_env_variable', { key: 'CLIENT_ID' })).json.value, 'tessarydrive');
      // And it is the one a further start now finds.
      const further = await startAgain(next, ['--headless']);
      assert.equal(further.code, 1);
      assert.match(further.output, new RegExp(`\\(process ${next.child.pid}\\)`));
    } finally {
      await next.dispose();
    }
  });
});

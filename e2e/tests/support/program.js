// Starts the real tessary-drive in headless mode in a throwaway home and talks to it.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtemp, mkdir, readFile, rm } from 'node:fs/promises';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';

export const binary = process.env.TESSARY_DRIVE_BIN;
if (!binary) {
  throw new Error('TESSARY_DRIVE_BIN must name the built tessary-drive (ctest sets it)');
}

const urlLine = /^Tessary Drive UI: (http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]+))$/m;

export class Program {
  constructor(child, home, tokenFile) {
    this.child = child;
    this.home = home;
    this.tokenFile = tokenFile;
    // Everything the program wrote on standard output and error so far.
    this.output = '';
    this.exited = once(child, 'exit').then(([code, signal]) => ({ code, signal }));
  }

  // Keeps the end of the output for failure messages; the log file has all of it.
  keep(chunk) {
    this.output = (this.output + chunk.toString('utf8')).slice(-65536);
  }

  get logFile() {
    return path.join(this.home, '.local/state/com.tessary.drive/Tessary Drive.log');
  }

  async readLog() {
    return readFile(this.logFile, 'utf8');
  }

  // One HTTP exchange on 127.0.0.1 with full control of the headers (Host included).
  request({ method = 'GET', path: target = '/', headers = {}, body } = {}) {
    return new Promise((resolve, reject) => {
      const req = http.request(
        { host: '127.0.0.1', port: this.port, method, path: target, headers: { Host: `127.0.0.1:${this.port}`, ...headers } },
        (res) => {
          const chunks = [];
          res.on('data', (c) => chunks.push(c));
          res.on('end', () => {
            const text = Buffer.concat(chunks).toString('utf8');
            let json;
            try {
              json = JSON.parse(text);
            } catch {
              json = undefined;
            }
            resolve({ status: res.statusCode, headers: res.headers, text, json });
          });
          res.on('error', reject);
        },
      );
      req.on('error', reject);
      if (body !== undefined) req.write(typeof body === 'string' ? body : JSON.stringify(body));
      req.end();
    });
  }

  // A call through /ipc with the right token, as the page makes it.
  ipc(cmd, args, headers = {}) {
    return this.request({
      method: 'POST',
      path: '/ipc',
      headers: { 'Content-Type': 'application/json', 'X-Tessary-Token': this.token, ...headers },
      body: args === undefined ? { cmd } : { cmd, args },
    });
  }

  async stop(signal = 'SIGTERM') {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill(signal);
    return this.exited;
  }

  async dispose() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill('SIGKILL');
      await this.exited;
    }
    await rm(this.home, { recursive: true, force: true });
  }
}

// Starts the program with its own HOME and XDG folders and variables it must overwrite, and
// resolves once it printed its address. With `home`, the program starts again in the home of
// an earlier run (its files and settings as that run left them).
export async function startProgram({ args = [], home: reused } = {}) {
  const home = reused ?? (await mkdtemp(path.join(tmpdir(), 'tessary-e2e-')));
  const dirs = {
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_STATE_HOME: path.join(home, '.local/state'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
  };
  await Promise.all(Object.values(dirs).map((d) => mkdir(d, { recursive: true })));
  await mkdir(path.join(home, 'Documents'), { recursive: true });
  const tokenFile = path.join(home, 'ui.json');
  const env = {
    PATH: process.env.PATH,
    HOME: home,
    ...dirs,
    // The program writes its own values over these.
    CLIENT_ID: 'other',
    API_BASE_URL: 'https://evil.example/api',
  };
  for (const keep of ['DBUS_SESSION_BUS_ADDRESS', 'XDG_RUNTIME_DIR', 'GNOME_KEYRING_CONTROL']) {
    if (process.env[keep]) env[keep] = process.env[keep];
  }
  const child = spawn(binary, ['--headless', '--token-file', tokenFile, ...args], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const program = new Program(child, home, tokenFile);
  const ready = new Promise((resolve, reject) => {
    const onData = (chunk) => {
      program.keep(chunk);
      if (program.url !== undefined) return;
      const match = urlLine.exec(program.output);
      if (match) {
        program.url = match[1];
        program.port = Number(match[2]);
        program.token = match[3];
        resolve(program);
      }
    };
    // Both pipes are drained for the program's whole life: a full pipe would stall its log.
    child.stdout.on('data', onData);
    child.stderr.on('data', (chunk) => program.keep(chunk));
    program.exited.then(({ code, signal }) =>
      reject(new Error(`tessary-drive ended (${code ?? signal}) before it listened:\n${program.output}`)),
    );
    child.on('error', reject);
    // A bound, not a measurement: a program that never announces itself fails the test
    // instead of holding it until the runner's own limit.
    const timer = setTimeout(
      () => reject(new Error(`tessary-drive did not announce its address in 60 s:\n${program.output}`)),
      60000,
    );
    timer.unref();
    program.exited.then(() => clearTimeout(timer));
  });
  try {
    return await ready;
  } catch (error) {
    await program.dispose();
    throw error;
  }
}

// A command through the bridge that must succeed: its value, or a failure naming it.
export async function call(program, cmd, args) {
  const answer = await program.ipc(cmd, args);
  assert.equal(answer.status, 200, answer.text);
  if (!answer.json.ok) throw new Error(`${cmd}: ${answer.json.error}`);
  return answer.json.value;
}

// Polls `check` until it gives a value other than undefined; bounds, not measurements.
export async function eventually(what, check, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value !== undefined) return value;
    if (Date.now() > deadline) throw new Error(`not within ${timeoutMs} ms: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

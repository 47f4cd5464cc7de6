// The local platform stack for a suite: started in a state folder of its own (the stack's
// ports are fixed, so the machine-wide lock is held for the suite's whole life), stopped after.
import { spawn, execFile } from 'node:child_process';
import { once } from 'node:events';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';

const run = promisify(execFile);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const lockFile = path.join(process.env.TMPDIR || '/tmp', 'tessary-local-stack.lock');

export class Stack {
  static async start({ seed = 'demo.json' } = {}) {
    const build = process.env.TESSARY_BUILD_DIR;
    if (!build) throw new Error('TESSARY_BUILD_DIR must name the build folder (ctest sets it)');
    // flock holds the lock as long as it lives (its own group: stopping ends the group).
    const holder = spawn('flock', ['-x', '-o', lockFile, 'sh', '-c', 'echo locked; exec sleep 100000'], {
      stdio: ['ignore', 'pipe', 'inherit'],
      detached: true,
    });
    await new Promise((resolve, reject) => {
      holder.stdout.once('data', resolve);
      holder.once('exit', () => reject(new Error('could not take the stack lock')));
    });
    const state = await mkdtemp(path.join(tmpdir(), 'tessary-e2e-stack-'));
    const stack = new Stack(holder, state);
    try {
      await run(path.join(root, 'stack/start'), ['--state', state, '--build', build, '--seed', path.join(root, 'platform-sim/seeds', seed)]);
      const env = await readFile(path.join(state, 'stack.env'), 'utf8');
      for (const line of env.split('\n')) {
        const match = /^(TESSARY_STACK_[A-Z_]+)=(.*)$/.exec(line);
        if (match) stack.env[match[1]] = match[2].replace(/^'(.*)'$/, '$1');
      }
    } catch (error) {
      await stack.stop();
      throw error;
    }
    return stack;
  }

  constructor(holder, state) {
    this.holder = holder;
    this.state = state;
    this.env = {};
  }

  // One call of the stand-in platform's admin API; gives the answer's `result`.
  async admin(method, target, body) {
    const response = await fetch(this.env.TESSARY_STACK_ADMIN_BASE_URL + target, {
      method,
      headers: { 'X-Admin-Token': this.env.TESSARY_STACK_ADMIN_TOKEN, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (response.status !== 200) throw new Error(`admin ${method} ${target}: ${response.status} ${JSON.stringify(answer)}`);
    return answer.result;
  }

  async stop() {
    try {
      await run(path.join(root, 'stack/stop'), ['--state', this.state]);
    } catch {
      // stopping what did not start
    }
    if (this.holder.exitCode === null) {
      const exited = once(this.holder, 'exit');
      process.kill(-this.holder.pid, 'SIGKILL');
      await exited;
    }
    await rm(this.state, { recursive: true, force: true });
  }
}

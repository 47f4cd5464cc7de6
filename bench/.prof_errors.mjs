import path from 'node:path';
import { writeFileSync } from 'node:fs';
const root = '/work/main';
process.env.TESSARY_DRIVE_BIN = path.join(root, 'build/host/tessary-drive');
process.env.TESSARY_BUILD_DIR ??= path.join(root, 'build');
const support = path.join(root, 'e2e/tests/support');
const { startProgram, call, eventually } = await import(path.join(support, 'program.js'));
const { openBrowser } = await import(path.join(support, 'browser.js'));
const { Stack } = await import(path.join(support, 'stack.js'));
const { dropProject } = await import(path.join(support, 'project.js'));
function instrument() {
  window.__bench = { longTasks: [] };
  new PerformanceObserver((list) => { for (const e of list.getEntries()) window.__bench.longTasks.push({ start: e.startTime, duration: e.duration }); }).observe({ type: 'longtask', buffered: true });
}
const stack = await Stack.start({ seed: 'demo.json' });
let browser, program;
try {
  program = await startProgram();
  await program.ipc('delete_auth_data', {});
  await call(program, 'auth_sign_in', { login: 'demo', password: 'demo' });
  await call(program, 'sync_control_start');
  await call(program, 'sync_update_boxes_state', { spheres: [{ external_id: 'family_photos', name: 'Family' }] });
  await call(program, 'sync_start_box', { externalId: 'family_photos' });
  await eventually('synced', async () => ((await call(program, 'sync_state')).boxes.family_photos?.status === 2 ? true : undefined), 180000);
  const folder = path.join(program.home, 'Documents', 'Tessary Drive', 'Family (family_photos)');
  const written = await dropProject(folder);
  await eventually('errors', async () => ((await call(program, 'sync_state')).errorCount >= written ? true : undefined), 600000);
  browser = await openBrowser({ locale: 'en-GB', viewport: { width: 650, height: 600 } });
  for (let run = 0; run < 3; ++run) {
    const page = await browser.context.newPage();
    await page.addInitScript(instrument);
    await page.goto(program.url);
    const link = page.getByRole('link', { name: /synchronization errors/ });
    await link.waitFor({ timeout: 120000 });
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
    await cdp.send('Profiler.start');
    const clickedAt = await page.evaluate(() => performance.now());
    await link.click();
    await page.waitForFunction(() => document.querySelector('.error-row') !== null, null, { timeout: 120000, polling: 'raf' });
    await page.waitForTimeout(800);
    const { profile } = await cdp.send('Profiler.stop');
    writeFileSync(`/tmp/errors-${run}.cpuprofile`, JSON.stringify(profile));
    const { longTasks } = await page.evaluate(() => window.__bench);
    console.log('run', run, 'long tasks', JSON.stringify(longTasks.filter((t) => t.start >= clickedAt).map((t) => Math.round(t.duration))));
    await page.close();
  }
} finally {
  await browser?.close();
  await program?.dispose();
  await stack.stop();
}

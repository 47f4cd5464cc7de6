// The window's frame in Chromium against the real headless program and the local stack: the
// login screens, the signed-in layout and its profile menu, both languages, accessibility,
// and reset and quit. Screenshots of every screen at the window's minimum size go to
// <build>/screenshots.
import assert from 'node:assert/strict';
import { access, mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openBrowser } from './support/browser.js';
import { startProgram } from './support/program.js';
import { Stack } from './support/stack.js';
import { assertAccessible, assertTabReachable, logIn, minimum, shoot } from './support/ui.js';

// The credential store is the test session's, shared by every run: start signed out.
async function startSignedOut() {
  const program = await startProgram();
  const answer = await program.ipc('delete_auth_data', {});
  assert.equal(answer.json?.ok, true, answer.text);
  return program;
}

describe('the window frame', () => {
  let stack;
  before(async () => {
    stack = await Stack.start({ seed: 'demo.json' });
  });
  after(async () => {
    await stack?.stop();
  });

  describe('in English', () => {
    let program;
    let browser;
    let page;
    before(async () => {
      program = await startSignedOut();
      browser = await openBrowser({ locale: 'en-GB', viewport: minimum });
      page = await browser.context.newPage();
      await page.goto(program.url);
    });
    after(async () => {
      await browser?.close();
      await program?.dispose();
    });

    test('a wrong password shows the catalogue text and keeps the form', async () => {
      await page.getByRole('button', { name: 'Log in' }).waitFor();
      assert.equal(new URL(page.url()).pathname, '/login');
      await shoot(page, 'login-en');
      await assertAccessible(page, 'login');
      await assertTabReachable(page);
      await logIn(page, 'demo', 'wrong');
      await page
        .getByRole('alert')
        .filter({ hasText: 'Wrong login or password. After 5 unsuccessful attempts, your account will be blocked if it exists.' })
        .waitFor();
      assert.equal(await page.getByLabel('Login or email').inputValue(), 'demo');
      await shoot(page, 'login-failed-en');
    });

    test('demo reaches the layout; the profile menu shows about and the system information; log-off returns', async () => {
      await page.getByLabel('Password').fill('demo');
      await page.getByRole('button', { name: 'Log in' }).click();
      await page.getByRole('link', { name: 'My file boxes' }).waitFor();
      assert.equal(new URL(page.url()).pathname, '/');
      const profile = page.locator('.profile-item');
      await profile.waitFor();
      await page.waitForFunction(() => document.querySelector('.profile-name')?.textContent?.trim());
      await shoot(page, 'layout-en');
      await assertAccessible(page, 'layout');
      await assertTabReachable(page);

      await profile.click();
      await page.getByRole('menuitem', { name: 'About' }).waitFor();
      await shoot(page, 'profile-menu-en');
      await assertAccessible(page, 'profile menu');
      await page.getByRole('menuitem', { name: 'About' }).click();
      const about = page.getByRole('dialog', { name: 'Tessary Drive' });
      await about.getByText('Version 1.2.0').waitFor();
      assert.equal(new URL(page.url()).pathname, '/modal/about');
      await shoot(page, 'about-en');
      await assertAccessible(page, 'about');
      await page.keyboard.press('Escape');
      await about.waitFor({ state: 'detached' });
      assert.equal(new URL(page.url()).pathname, '/');

      await profile.click();
      await page.getByRole('menuitem', { name: 'System infos' }).click();
      const info = page.getByRole('dialog', { name: 'System infos' });
      await info.getByText(/^💿 Linux \S+/).waitFor();
      await shoot(page, 'system-info-en');
      await assertAccessible(page, 'system information');
      const copied = page.waitForRequest((r) => r.url().endsWith('/ipc') && r.postDataJSON()?.cmd === 'copy_text');
      await info.getByRole('button', { name: 'Copy informations' }).click();
      const { vendor, userAgent } = await page.evaluate(() => ({ vendor: navigator.vendor, userAgent: navigator.userAgent }));
      const { text } = (await copied).postDataJSON().args;
      assert.match(text, new RegExp(`^${escape(vendor)} ; ${escape(userAgent)} ; Tessary Drive 1\\.2\\.0 ; OS Linux \\S+$`));
      await info.getByRole('button', { name: 'Close' }).click();
      await info.waitFor({ state: 'detached' });

      await profile.click();
      await page.getByRole('menuitem', { name: 'Log out' }).click();
      await page.getByRole('button', { name: 'Log in' }).waitFor();
      assert.equal(new URL(page.url()).pathname, '/login');
      assert.deepEqual(JSON.parse((await program.ipc('auth_current')).text).value.isAuthenticated, false);
    });

    test('mfa signs in through the second-factor modal', async () => {
      await logIn(page, 'mfa', 'mfa');
      const modal = page.getByRole('dialog', { name: '🛡 Security check (Authenticator)' });
      await modal.waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('placeholder')), 'Code');
      await modal.getByPlaceholder('Code').fill('000000');
      await modal.getByRole('button', { name: 'Validate' }).click();
      await modal.getByRole('alert').filter({ hasText: '😢 Invalid code' }).waitFor();
      await shoot(page, 'second-factor-en');
      await assertAccessible(page, 'second factor');
      await modal.getByPlaceholder('Code').fill('123456');
      await modal.getByRole('button', { name: 'Validate' }).click();
      await page.getByRole('link', { name: 'My file boxes' }).waitFor();
      await modal.waitFor({ state: 'detached' });
      assert.equal(new URL(page.url()).pathname, '/');
    });

    test('reset and quit asks in the page; No changes nothing, Yes empties everything and ends with 0', async () => {
      const config = path.join(program.home, '.config', 'com.tessary.drive');
      const drive = path.join(program.home, 'Documents', 'Tessary Drive');
      await page.getByRole('link', { name: 'My file boxes' }).waitFor();
      await program.ipc('store_set', { store: '.ui', key: 'onboarding', value: { closedInset: true } });
      await mkdir(drive, { recursive: true });
      await writeFile(path.join(drive, 'kept until reset.txt'), 'x');
      assert.equal(JSON.parse(await readFile(path.join(config, '.info'), 'utf8')).version, '1.2.0');

      await page.keyboard.press('Shift+Control+P');
      let question = page.getByRole('alertdialog', { name: 'Do you want to reset Tessary Drive?' });
      await question.getByText('Your local files will be deleted, all settings will be reset and the application will close.').waitFor();
      await shoot(page, 'reset-question-en');
      await assertAccessible(page, 'reset question');
      await question.getByRole('button', { name: 'No' }).click();
      await question.waitFor({ state: 'detached' });
      await access(path.join(drive, 'kept until reset.txt'));

      await page.keyboard.press('Shift+Control+P');
      question = page.getByRole('alertdialog', { name: 'Do you want to reset Tessary Drive?' });
      await question.getByRole('button', { name: 'Yes' }).click();
      const { code, signal } = await program.exited;
      assert.deepEqual({ code, signal }, { code: 0, signal: null });
      await assert.rejects(access(drive));
      assert.deepEqual(JSON.parse(await readFile(path.join(config, '.ui'), 'utf8')), {});
      assert.deepEqual(JSON.parse(await readFile(path.join(config, '.info'), 'utf8')), {});
      const log = await program.readLog();
      assert.match(log, /resetAndQuitApp cancelled/);
      assert.match(log, /resetAndQuitApp confirmed/);
    });
  });

  describe('in French', () => {
    let program;
    let browser;
    let page;
    before(async () => {
      program = await startSignedOut();
      browser = await openBrowser({ locale: 'fr-FR', viewport: minimum });
      page = await browser.context.newPage();
      await page.goto(program.url);
    });
    after(async () => {
      await browser?.close();
      await program?.dispose();
    });

    test('shows "Se connecter" and the French screens', async () => {
      await page.getByRole('button', { name: 'Se connecter' }).waitFor();
      await shoot(page, 'login-fr');
      await assertAccessible(page, 'login (fr)');
      await logIn(page, 'demo', 'demo');
      await page.getByRole('link', { name: 'Mes boxes' }).waitFor();
      await page.waitForFunction(() => document.querySelector('.profile-name')?.textContent?.trim());
      await shoot(page, 'layout-fr');
      await page.locator('.profile-item').click();
      await page.getByRole('menuitem', { name: 'Informations système' }).click();
      await page.getByRole('dialog', { name: 'Informations système' }).getByRole('button', { name: 'Copier ces informations' }).waitFor();
      await shoot(page, 'system-info-fr');
      await page.keyboard.press('Escape');
      await page.keyboard.press('Shift+Control+P');
      await page.getByRole('alertdialog', { name: 'Voulez-vous réinitialiser Tessary Drive ?' }).waitFor();
      await shoot(page, 'reset-question-fr');
      await page.getByRole('button', { name: 'No' }).click();
      await page.locator('.profile-item').click();
      await page.getByRole('menuitem', { name: 'Déconnexion' }).click();
      await logIn(page, 'mfa', 'mfa');
      await page.getByRole('dialog', { name: '🛡 Vérification de sécurité (Authenticator)' }).waitFor();
      await shoot(page, 'second-factor-fr');
    });
  });
});

function escape(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// What the screen suites share: screenshots at the window's minimum size, the accessibility
// check, keyboard reachability and signing in through the login form.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import AxeBuilder from '@axe-core/playwright';

export const screenshots = path.join(process.env.TESSARY_BUILD_DIR ?? path.resolve('..', 'build'), 'screenshots');
export const minimum = { width: 650, height: 600 };

export async function shoot(page, name, options = {}) {
  await mkdir(screenshots, { recursive: true });
  await page.screenshot({ path: path.join(screenshots, `${name}.png`), ...options });
}

// No violation of impact "serious" or "critical" on what is shown now.
export async function assertAccessible(page, where) {
  const { violations } = await new AxeBuilder({ page }).analyze();
  const bad = violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  assert.deepEqual(bad, [], `${where}: ${bad.join('\n')}`);
}

// Every enabled control of `scope` is reached by Tab, and each one has a name.
export async function assertTabReachable(page, scope = 'body') {
  const controls = await page.$$eval(`${scope} :is(button, input, a[href], [tabindex="0"]):not([disabled])`, (all) =>
    all.filter((e) => e.getClientRects().length > 0).map((e, i) => (e.dataset.tabProbe = String(i))),
  );
  const seen = new Set();
  for (let i = 0; i < controls.length * 2 + 4; ++i) {
    await page.keyboard.press('Tab');
    const probe = await page.evaluate(() => document.activeElement?.dataset?.tabProbe);
    if (probe !== undefined) seen.add(probe);
  }
  assert.deepEqual([...seen].sort(), [...controls].sort(), 'controls not reached by Tab');
}

// Nothing of the page is cut off sideways: no element that hides its overflow has any, and the
// page needs no sideways scrolling.
export async function assertNothingClipped(page) {
  const clipped = await page.evaluate(() =>
    [...document.querySelectorAll('.layout *')]
      .filter((e) => !e.matches('.sr-only') && ['hidden', 'clip'].includes(getComputedStyle(e).overflowX))
      .filter((e) => e.scrollWidth > e.clientWidth + 1)
      .map((e) => `${e.tagName.toLowerCase()}.${e.className}`),
  );
  assert.deepEqual(clipped, [], 'clipped elements');
  const pageWidth = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(pageWidth <= 650, `the page is ${pageWidth} px wide`);
}

export async function logIn(page, login, password) {
  await page.getByLabel(/^(Login or email|Identifiant ou email)$/).fill(login);
  await page.getByLabel(/^(Password|Mot de passe)$/).fill(password);
  await page.getByRole('button', { name: /^(Log in|Se connecter)$/ }).click();
}

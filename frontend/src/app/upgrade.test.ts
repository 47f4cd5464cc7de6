import { afterEach, describe, expect, it } from 'vitest';
import { installFakeBridge } from '../testing/fakeBridge';
import { runUpgradeCheck, stepsBetween, type UpgradeStep } from './upgrade';

afterEach(() => {
  delete window.__TESSARY__;
});

const step = (version: string, ran: string[], fail = false): UpgradeStep => ({
  version,
  run: async () => {
    ran.push(version);
    if (fail) throw new Error(`step ${version} broke`);
  },
});

describe('upgrade check', () => {
  it('stores the running version on a first start and runs no step', async () => {
    const ran: string[] = [];
    const bridge = installFakeBridge({ store_get: () => null });
    await runUpgradeCheck([step('1.0.0', ran)]);
    expect(bridge.called('store_set')).toEqual([{ store: '.info', key: 'version', value: '1.2.0' }]);
    expect(ran).toEqual([]);
  });

  it('writes nothing when the version is the same', async () => {
    const bridge = installFakeBridge({ store_get: () => '1.2.0' });
    await runUpgradeCheck();
    expect(bridge.called('store_set')).toEqual([]);
  });

  it('runs the steps between the two versions in order; a failing step does not stop the next', async () => {
    const ran: string[] = [];
    const bridge = installFakeBridge({ store_get: () => '1.0.0' });
    await runUpgradeCheck([step('1.2.0', ran), step('0.9.0', ran), step('1.1.0', ran, true), step('1.3.0', ran)]);
    expect(ran).toEqual(['1.1.0', '1.2.0']);
    expect(bridge.called('plugin:log|log').map((a) => a.message)).toEqual([
      'upgradeByVersion : Upgrade Tessary Drive to 1.1.0',
      'upgradeByVersion : Upgrade Tessary Drive to 1.2.0',
    ]);
  });

  it('never fails the start', async () => {
    installFakeBridge({
      store_get: () => {
        throw 'No such file or directory (os error 2)';
      },
    });
    await expect(runUpgradeCheck()).resolves.toBeUndefined();
  });

  it('ignores versions it cannot read', () => {
    expect(stepsBetween('garbage', '1.2.0', [step('1.1.0', [])])).toEqual([]);
  });
});
